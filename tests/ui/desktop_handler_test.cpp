// What a help file that is no CHM file may be handed to the desktop as: a
// document, never something the desktop would run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "help/open_help.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

TEST(DesktopHandler, TakesDocumentsAndRefusesWhatWouldRun) {
  test::TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    bool accepted;
    bool executable = false;
  };
  const std::string pe("MZ\x90\0\3\0\0\0", 8);
  const std::vector<Case> cases = {
      {"Help.txt", "plain help\r\n", true},
      {"Help.html", "<html><body>help</body></html>", true},
      {"Help.htm", "<html><body>help</body></html>", true},
      {"Help.pdf", "%PDF-1.4\n", true},
      {"Help.rtf", "{\\rtf1 help}", true},
      {"Picture.png", "\x89PNG\r\n\x1A\n", true},
      {"Help", "plain help without a name's end\n", true},
      // Launchers, scripts and programs, by name or by contents.
      {"Help.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c id\n", false},
      {"Help.sh", "#!/bin/sh\nid\n", false},
      {"Help.py", "import os\n", false},
      {"HelpScript", "#!/bin/sh\nid\n", false},
      {"HelpProgram", std::string("\x7F" "ELF\2\1\1\0", 8), false},
      {"Help.exe", pe, false},
      {"Help.com", pe, false},
      {"Help.scr", pe, false},
      {"Help.msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), false},
      {"Help.bat", "@echo off\r\ndel *.*\r\n", false},
      {"Help.cmd", "@echo off\r\n", false},
      {"Help.vbs", "MsgBox 1\r\n", false},
      {"Help.js", "WScript.Echo(1)\r\n", false},
      {"Help.ps1", "Remove-Item *\r\n", false},
      {"Help.reg", "REGEDIT4\r\n", false},
      {"Help.url", "[InternetShortcut]\r\nURL=file:///C:/x.exe\r\n", false},
      {"Help.lnk", std::string("L\0\0\0", 4), false},
      {"Help.jnlp", "<jnlp></jnlp>", false},
      {"HELP.BAT", "@echo off\r\n", false},
      {"Help.txt.cmd", "@echo off\r\n", false},
      // WinHelp files run the macros they hold.
      {"Help.hlp", std::string("\x3F\x5F\3\0", 4), false},
      // A document marked executable is run by some desktops.
      {"Marked.txt", "plain help\r\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.write(c.name, c.bytes);
    if (c.executable) ::chmod(file.c_str(), 0755);
    EXPECT_EQ(SafeForDesktopHandler(file.string()), c.accepted);
  }
  // Only files: no folder, nothing missing.
  fs::create_directory(dir.path() / "Folder.txt");
  EXPECT_FALSE(SafeForDesktopHandler((dir.path() / "Folder.txt").string()));
  EXPECT_FALSE(SafeForDesktopHandler((dir.path() / "Missing.txt").string()));
}

}  // namespace
}  // namespace kestrel

/*
 * Answers the help and version options itself and hands every other command line to the window
 * program, whose result becomes the exit code.
 */
#include <chrono>
#include <cstring>
#include <iostream>

#include "app/manager.h"
#include "common/version.h"
#include "record/recording.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrel-manager [FOLDER | FILE | jaPBe HANDLE X]\n"
    "\n"
    "Manages the user libraries of the PureBasic compiler in a window.\n"
    "\n"
    "  (nothing)        find the compiler through the registry\n"
    "  FOLDER           use the compiler in FOLDER, taken as given: it should end\n"
    "                   with a separator\n"
    "  FILE             find the compiler through the registry, then install the\n"
    "                   library in FILE, a ZIP archive or installer\n"
    "  jaPBe HANDLE X   launched by the jaPBe IDE with its window handle\n"
    "\n"
    "  -h, --help       show this text\n"
    "  --version        show the version\n";

}  // namespace

// Only the first parameter is compared, so "FOLDER --help" starts the program as usual.
int main(int argc, char** argv) {
  // Answered before any window exists, so they work without a display. A
  // folder of such a name is still reached as ./--help.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "kestrel-manager " << kestrel::kProgramVersion << "\n";
    return 0;
  }
  // Supplies the clock for the records before RunManager can change anything.
  kestrel::KeepRecords([] { return std::chrono::system_clock::now(); });
  // Gives 2 when there is no display or the option is unknown, and 0 once the event loop has
  // ended.
  return kestrel::RunManager(argc, argv);
}

// The program's command line: nothing, a compiler folder, or "jaPBe"
// followed by the IDE's window handle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"

namespace kestrel {

enum class StartMode { Discovery, Folder, Ide };

// The command line as read once at start; everything after it takes these
// rather than asking the disk about the parameters again.
struct StartOptions {
  StartMode mode = StartMode::Discovery;
  std::string folder;     // folder mode: the parameter, unchanged
  int64_t ideWindow = 0;  // IDE mode: the window handle
  // The first parameter when it names an existing file, not a folder: an
  // archive to install once the program has started, as a file manager's
  // "Open with" passes it. The mode is discovery then.
  std::string archive;
  // The first parameter when it reads as an option ("-x", "--x") and names
  // nothing on disk: a mistyped option, which would otherwise start the
  // program as if it had no parameter.
  std::string unknownOption;
  // What these were read from.
  std::vector<std::string> parameters;
};

// Parameters after the program name, as the host delivered them. The disk
// is asked once, about the first parameter.
StartOptions ParseCommandLine(const std::vector<std::string>& parameters, FileSystem& fs);

// A decimal number the way the IDE's handle is read: leading blanks skipped,
// an optional sign, digits up to the first other character; 0 without digits.
int64_t ParseDecimal(std::string_view text);

// CompilerHome for the options: the folder, the IDE's answer, or discovery
// when neither gives one.
std::string DetermineCompilerHome(const StartOptions& options, const std::function<std::string()>& requestIdeFolder,
                                  const std::function<std::string()>& discover);

}  // namespace kestrel

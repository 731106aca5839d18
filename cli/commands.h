// The commands of kestrel, a row each: its name and arguments, whether
// --json and --yes go with it, its help, and what runs it. A new command is
// a new row and a function that runs it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "cli/console.h"
#include "cli/shown_paths.h"
#include "common/installation.h"
#include "platform/files/files.h"

namespace kestrel {

// What a command takes after its name.
enum class Operand {
  None,
  LibraryName,
  FunctionName,
  LibraryNames,  // none or more
  Archive,
  Settlement,  // put-back, finish or nothing
  ExportFile,  // an export to import, with --from
  ChangeNumber,  // a recorded change's number, or nothing
};

// Whether --yes goes with a command: never, always, or only with its operand.
enum class TakesYes { No, Always, WithOperand };

// What a command works on, made ready before it runs: the installation
// found, and what an earlier run left settled unless the command does so
// itself.
class Session {
 public:
  Session(FileSystem& files, ConsoleInteraction& console, ShownPaths& shown, Installation installation, bool archive)
      : files(files), console(console), shown(shown), installation(std::move(installation)), archive_(archive) {}

  FileSystem& files;
  ConsoleInteraction& console;
  ShownPaths& shown;
  const Installation installation;
  bool json = false;
  bool yes = false;
  // What follows the command's name, when anything does.
  std::optional<std::string> operand;
  // Everything after the command's name.
  std::vector<std::string> operands;
  // import: the folder its archives are taken from.
  std::optional<std::string> from;

  // The installed libraries, read at the first call; what an archive would
  // replace is judged against them, and without an installation there are
  // none.
  Catalogue& catalogue();
  // Taken over from a reading of its own.
  void setCatalogue(Catalogue catalogue);

 private:
  bool archive_;
  std::optional<Catalogue> catalogue_;
};

struct Command {
  const char* name;
  const char* arguments;  // after the name
  Operand operand;
  bool json;              // takes --json
  TakesYes yes;
  // What an earlier run left half done is settled before it runs.
  bool settlesFirst;
  const char* listed;     // its lines in the list of commands
  const char* text;       // what it does, for its own help
  const char* exitCodes;  // 0 and 1; 2 is the same for all
  // The exit code; nothing for help, which is answered before any session.
  int (*run)(Session& session);
};

std::span<const Command> Commands();
const Command* FindCommand(std::string_view name);

}  // namespace kestrel

/*
 * Builds the JSON documents for the commands' results, and PrintJson writes one to standard
 * output. The builders share LibraryJson and LibrariesJson for describing libraries. Conflicts,
 * problems and lists of providers name libraries by index into catalogue.entries, so they must
 * come with the very catalogue they were worked out from. InfoJson also reads the library files
 * themselves, through the file system it is given.
 */
#include "cli/json_output.h"

#include <ctime>
#include <map>
#include <algorithm>

#include <cstdio>
#include <iostream>
#include <optional>

#include "catalogue/library_file.h"
#include "platform/files/windows_path.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// The tags follow the order of kSubsystems, and a subsystem counted twice gives its tag twice.
Json SubsystemTagsJson(const SubsystemSet& subsystems) {
  Json tags = Json::array();
  for (Subsystem subsystem : kSubsystems)
    for (int place = 0; place < subsystems.count(subsystem); ++place) tags.push_back(SubsystemTag(subsystem));
  return tags;
}

// A catalogue entry's own facts, as list shows them.
Json LibraryJson(ShownPaths& shown, const LibraryEntry& entry) {
  return {{"name", FileNamePart(entry.path)},
          {"path", shown.listed(entry.path)},
          {"status", StatusText(entry.status)},
          {"pbVersion", entry.pbVersion},
          {"subsystems", SubsystemTagsJson(entry.subsystems)}};
}

// The indices are used unchecked, so each must be within catalogue.entries. The output keeps their
// order.
Json LibrariesJson(ShownPaths& shown, const Catalogue& catalogue, const std::vector<size_t>& entries) {
  Json libraries = Json::array();
  for (size_t entry : entries) {
    const LibraryEntry& library = catalogue.entries[entry];
    libraries.push_back({{"name", FileNamePart(library.path)},
                         {"path", shown.listed(library.path)},
                         {"status", StatusText(library.status)}});
  }
  return libraries;
}

// There is no default case, so a compiler can warn when a new kind lacks a name here. The empty
// string is left for values outside the enum.
const char* InstallKindName(InstallKind kind) {
  switch (kind) {
    case InstallKind::Library: return "Library";
    case InstallKind::Resident: return "Resident";
    case InstallKind::Help: return "Help";
    case InstallKind::Example: return "Example";
  }
  return "";
}

}  // namespace

void PrintJson(const Json& object) {
  // Names from files need not be valid UTF-8. With the replace handler such bytes become U+FFFD,
  // where the default handler would throw. Valid characters beyond ASCII stay as they are instead
  // of being escaped.
  const std::string document = object.dump(4, ' ', false, Json::error_handler_t::replace) + "\n";
  std::string out;
  out.reserve(document.size());
  char escape[8];
  for (size_t i = 0; i < document.size(); ++i) {
    const auto c = static_cast<unsigned char>(document[i]);
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && i + 1 < document.size() && static_cast<unsigned char>(document[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(document[i + 1]) <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(document[++i]));
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  std::cout << out;
}

// A folder that belongs to no subsystem has an empty tag, so the key is there for every folder.
Json WhereJson(ShownPaths& shown, const Installation& installation) {
  Json folders = Json::array();
  for (const LibraryFolder& folder : installation.libraryFolders())
    folders.push_back({{"path", shown(folder.path)}, {"tag", folder.subsystem ? SubsystemTag(*folder.subsystem) : ""}});
  return {{"compilerHome", shown(installation.home())},
          {"libraryFolders", folders},
          {"residentsFolder", shown(installation.residents())},
          {"examplesFolder", shown(installation.examples())},
          {"helpFolder", shown(installation.help())}};
}

// The name must match exactly, case included. Several folders may hold a library of that name:
// each copy gets its own entry in libraries, while their functions go into one common list.
// Without a match both arrays are empty.
Json InfoJson(FileSystem& fs, Interaction& ui, ShownPaths& shown, const Catalogue& catalogue, const std::string& name) {
  Json libraries = Json::array();
  Json functions = Json::array();
  for (const LibraryEntry& entry : catalogue.entries) {
    if (FileNamePart(entry.path) != name) continue;
    Json library = LibraryJson(shown, entry);
    // Each name apart: one may hold a comma.
    const std::optional<UsedNames> used = ReadUsedNames(fs, entry.path);
    // When the used names can't be read, both keys still appear, as empty arrays.
    library["usedDlls"] = used ? Json(used->dlls) : Json::array();
    library["usedLibs"] = used ? Json(used->libs) : Json::array();
    library["helpFile"] = entry.helpFile;
    libraries.push_back(std::move(library));
    FunctionTable table;
    // The library is already in the list by now, so a file that fails to read loses only its
    // functions.
    if (!ReadLibraryFile(fs, ui, entry.path, &table)) continue;
    for (const LibraryFunction& function : table.functions)
      functions.push_back({{"name", table.name(function)},
                           {"parameters", table.parameters(function)},
                           {"description", table.description(function)}});
  }
  return {{"name", name}, {"libraries", libraries}, {"functions", functions}};
}

Json PlanJson(ShownPaths& shown, const Catalogue& catalogue, const InstallPlan& plan, const std::string& archive,
              const std::vector<InstallConflict>& conflicts, const InstallComparison& comparison) {
  Json items = Json::array();
  for (size_t i = 0; i < plan.items.size(); ++i) {
    const InstallItem& item = plan.items[i];
    // comparison.actions runs parallel to plan.items: action i belongs to item i, so it must hold
    // at least as many.
    items.push_back({{"archiveName", item.ArchiveName},
                     {"fileName", item.FileName},
                     {"kind", InstallKindName(item.Kind)},
                     {"destination", item.Destination},
                     {"action", ItemActionName(comparison.actions[i])}});
  }
  Json updates = Json::array();
  for (const LibraryUpdate& update : comparison.updates)
    updates.push_back({{"name", update.name},
                       {"installedName", update.installedName},
                       {"installedPbVersion", update.installedVersion},
                       {"newPbVersion", update.newVersion},
                       {"added", update.added},
                       {"removed", update.removed}});
  Json clashes = Json::array();
  for (const InstallConflict& conflict : conflicts)
    clashes.push_back({{"function", conflict.function},
                       {"library", conflict.library},
                       {"declaredBy", LibrariesJson(shown, catalogue, conflict.entries)}});
  return {{"archive", shown(archive)}, {"items", items}, {"conflicts", clashes}, {"replaces", updates}};
}

Json ListJson(ShownPaths& shown, const Catalogue& catalogue) {
  Json libraries = Json::array();
  for (const LibraryEntry& entry : catalogue.entries) libraries.push_back(LibraryJson(shown, entry));
  return {{"libraries", libraries}};
}

Json ConflictsJson(ShownPaths& shown, const Catalogue& catalogue, const std::vector<FunctionConflict>& conflicts) {
  Json list = Json::array();
  for (const FunctionConflict& conflict : conflicts)
    list.push_back({{"function", conflict.name}, {"libraries", LibrariesJson(shown, catalogue, conflict.entries)}});
  return {{"conflicts", list}};
}

Json ProvidesJson(ShownPaths& shown, const Catalogue& catalogue, const std::vector<size_t>& entries) {
  return {{"libraries", LibrariesJson(shown, catalogue, entries)}};
}

// name, path and status describe the library that has the problem, and uses names the one it
// needs. Every kind other than Missing is shown as "disabled".
Json ProblemsJson(ShownPaths& shown, const Catalogue& catalogue, const std::vector<LibraryProblem>& problems) {
  Json list = Json::array();
  for (const LibraryProblem& problem : problems) {
    const LibraryEntry& entry = catalogue.entries[problem.entry];
    list.push_back({{"name", FileNamePart(entry.path)},
                    {"path", shown.listed(entry.path)},
                    {"status", StatusText(entry.status)},
                    {"uses", problem.library},
                    {"problem", problem.kind == ProblemKind::Missing ? "missing" : "disabled"}});
  }
  return {{"problems", list}};
}

// Recorded paths are relative to home and joined without a separator, so one of the two has to
// bring it: "X/" and "a/b" give "X/a/b". Paths not recorded are taken as they stand.
Json FilesJson(ShownPaths& shown, const std::string& home, const std::string& name, bool recorded,
               const std::vector<std::string>& paths) {
  Json files = Json::array();
  for (const std::string& path : paths) files.push_back(shown(recorded ? home + path : path));
  return {{"name", name}, {"recorded", recorded}, {"files", files}};
}

// The paths in found are relative to home and are joined to it, while notRecorded goes out
// unchanged.
Json VerifyJson(ShownPaths& shown, const std::string& home, const std::vector<std::pair<std::string, std::string>>& found,
                const std::vector<std::string>& notRecorded) {
  Json files = Json::array();
  for (const auto& [path, state] : found) files.push_back({{"path", shown(home + path)}, {"state", state}});
  return {{"files", files}, {"notRecorded", notRecorded}};
}

namespace {

const char* KeptText(KeptState kept) {
  switch (kept) {
    case KeptState::None: return "none";
    case KeptState::Incomplete: return "incomplete";
    case KeptState::Whole: return "whole";
    case KeptState::Pruned: return "pruned";
  }
  return "none";
}

}  // namespace

Json HistoryJson(const std::vector<RecordedChange>& changes) {
  Json list = Json::array();
  for (const RecordedChange& change : changes) {
    char when[32] = "";
    const time_t seconds = static_cast<time_t>(change.time);
    struct tm utc {};
    // The time is given in UTC, so 86400 becomes 1970-01-02T00:00:00Z. If gmtime_r can't convert
    // the value, when stays the empty string it began as.
    if (gmtime_r(&seconds, &utc)) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // undoneBy and undoes are null when there is no such change, rather than left out.
    list.push_back({{"number", change.number},
                    {"time", when},
                    {"action", ActionText(change.action)},
                    {"names", change.names},
                    {"archive", change.archive},
                    {"sha256", change.sha256},
                    {"undone", change.undoneBy.has_value()},
                    {"undoneBy", change.undoneBy ? Json(*change.undoneBy) : Json()},
                    {"undoes", change.undoes ? Json(*change.undoes) : Json()},
                    {"kept", KeptText(change.kept)}});
  }
  return {{"changes", list}};
}

// Joins the installed libraries with what the recorded changes say of their files. Names are
// compared through FoldCase, both to skip repeats and to look up records, so the keys of recorded
// must be folded the same way.
Json ExportJson(const Catalogue& catalogue, const std::vector<RecordedChange>& changes) {
  const std::map<std::string, RecordedLibrary> recorded = RecordedLibraries(changes);
  Json libraries = Json::array();
  std::vector<std::string> seen;
  for (const LibraryEntry& entry : catalogue.entries) {
    const std::string name = FileNamePart(entry.path);
    // A library in several folders is one library of the set.
    if (std::find(seen.begin(), seen.end(), FoldCase(name)) != seen.end()) continue;
    // The first entry of a name in catalogue order supplies the status and version for all its
    // copies.
    seen.push_back(FoldCase(name));
    Json library = {{"name", name}, {"status", StatusText(entry.status)}, {"pbVersion", entry.pbVersion}};
    const auto at = recorded.find(FoldCase(name));
    // A record without files counts as none.
    const bool known = at != recorded.end() && !at->second.files.empty();
    library["recorded"] = known;
    // The archive of the latest install that put one of its files in place.
    const OwnedFile* source = nullptr;
    Json files = Json::array();
    if (known)
      for (const OwnedFile& file : at->second.files) {
        char crc[9];
        // Padded to eight digits, so 0x1a2b becomes "00001a2b"; with the terminator that fills crc
        // exactly.
        std::snprintf(crc, sizeof crc, "%08x", file.crc);
        files.push_back({{"path", file.path}, {"size", file.size}, {"crc32", crc}});
        // Files without an archive are passed over. Of changes 3, 7 and 5 the file of change 7
        // wins, and on a tie the earlier file stays. source points into recorded, which outlives
        // the loop.
        if (!file.archive.empty() && (!source || file.change > source->change)) source = &file;
      }
    // Without a source both archive and sha256 are empty strings, so the keys are the same for
    // every library.
    library["archive"] = source ? source->archive : "";
    library["sha256"] = source ? source->sha256 : "";
    library["files"] = files;
    libraries.push_back(library);
  }
  return {{"libraries", libraries}};
}

}  // namespace kestrel

/*
 * Tells which library names an installation can supply and turns the gaps into messages.
 * LibraryPresence merges a directory walk and the catalogue into one sorted table of folded names;
 * its problem() answers from that table, either for the present state or as if one change had been
 * made. FindLibraryProblems asks it about the names that UsedLibraryNames splits out of each
 * entry, and HarmWarnings asks it twice, before and after a change. The table holds indices into
 * the catalogue, which must therefore outlive it and keep its order.
 */
#include "catalogue/health.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/files/windows_path.h"

namespace kestrel {

// The names are views into entry.usedLibs, so they last only as long as that string stays
// unchanged. Blank pieces are dropped: "Foo, ,Bar" gives "Foo" and "Bar".
std::vector<std::string_view> UsedLibraryNames(const LibraryEntry& entry) {
  std::vector<std::string_view> names;
  std::string_view rest = entry.usedLibs;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) names.push_back(name);
    // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return names;
}

LibraryPresence::LibraryPresence(FileSystem& fs, const Installation& installation, const Catalogue& catalogue)
    : catalogue_(catalogue) {
  std::vector<std::pair<std::string, size_t>> names;  // folded name, catalogue entry or npos
  // The compiler's libraries have no extension, as the user libraries.
  for (const std::string& path : ScanDirectory(fs, installation.home() + "PureLibraries\\", "*."))
    names.emplace_back(AsciiLower(FileNamePart(path)), std::string::npos);
  for (size_t i = 0; i < catalogue.entries.size(); ++i)
    names.emplace_back(AsciiLower(FileNamePart(catalogue.entries[i].path)), i);
  // Brings equal names together for the merge below and leaves counts_ in the order that the
  // binary search in find() needs.
  std::sort(names.begin(), names.end());
  for (auto& [name, entry] : names) {
    if (counts_.empty() || counts_.back().first != name) counts_.emplace_back(name, Count{});
    Count& count = counts_.back().second;
    if (entry == std::string::npos) {
      ++count.files;
    } else {
      ++count.catalogued;
      count.entries.push_back(entry);
    }
  }
}

// Folds name as the constructor did, since the table holds only folded names. Null means that
// neither the walk nor the catalogue has it.
const LibraryPresence::Count* LibraryPresence::find(std::string_view name) const {
  const std::string folded = AsciiLower(name);
  const auto at = std::lower_bound(counts_.begin(), counts_.end(), folded,
                                   [](const auto& count, const std::string& key) { return count.first < key; });
  return at != counts_.end() && at->first == folded ? &at->second : nullptr;
}

std::optional<ProblemKind> LibraryPresence::problem(std::string_view name, std::string_view changed,
                                                    Change change) const {
  const Count* count = find(name);
  if (!count) return ProblemKind::Missing;
  // A file that is no user library of the catalogue is one of the compiler's
  // (or one it cannot tell from them): found, and never disabled. The walk
  // below PureLibraries met the catalogued ones too, unless a link hid them.
  if (count->files > count->catalogued) return std::nullopt;
  bool present = false;
  for (size_t entry : count->entries) {
    const LibraryEntry& library = catalogue_.entries[entry];
    const bool changing = change != Change::None && FileNamePart(library.path) == changed;
    if (changing && change == Change::Remove) continue;
    present = true;
    // An entry being disabled has already set present but cannot end the search here, so the
    // result is Disabled unless another entry is enabled.
    if (!changing && IsEnabled(library)) return std::nullopt;
  }
  return present ? ProblemKind::Disabled : ProblemKind::Missing;
}

std::vector<LibraryProblem> FindLibraryProblems(FileSystem& fs, const Installation& installation,
                                                const Catalogue& catalogue) {
  const LibraryPresence presence(fs, installation, catalogue);
  std::vector<LibraryProblem> problems;
  for (size_t i = 0; i < catalogue.entries.size(); ++i) {
    const std::string self = FileNamePart(catalogue.entries[i].path);
    const std::vector<std::string_view> used = UsedLibraryNames(catalogue.entries[i]);
    for (size_t u = 0; u < used.size(); ++u) {
      if (EqualsIgnoringAsciiCase(used[u], self)) continue;
      // Reports a name once per entry, in its first spelling: "Foo, FOO" gives one problem, for
      // "Foo".
      const bool named = std::any_of(used.begin(), used.begin() + static_cast<ptrdiff_t>(u),
                                     [&](std::string_view before) { return EqualsIgnoringAsciiCase(before, used[u]); });
      if (named) continue;
      if (const auto kind = presence.problem(used[u])) problems.push_back({i, std::string(used[u]), *kind});
    }
  }
  return problems;
}

std::string LibraryProblemText(const LibraryProblem& problem) {
  return "uses " + problem.library +
         (problem.kind == ProblemKind::Missing ? ", which is not installed" : ", which is disabled");
}

std::string LibraryProblemDetail(const Catalogue& catalogue, const LibraryProblem& problem) {
  const LibraryEntry& library = catalogue.entries[problem.entry];
  std::string text = LibraryProblemText(problem);
  if (!IsEnabled(library)) text += " (" + FileNamePart(library.path) + " is disabled)";
  return text;
}

std::vector<std::string> HarmWarnings(FileSystem& fs, const Installation& installation, const Catalogue& catalogue,
                                      const std::string& name, bool remove) {
  const LibraryPresence presence(fs, installation, catalogue);
  const auto change = remove ? LibraryPresence::Change::Remove : LibraryPresence::Change::Disable;
  std::vector<std::string> warnings;
  for (const LibraryEntry& entry : catalogue.entries) {
    const std::string user = FileNamePart(entry.path);
    if (!IsEnabled(entry) || user == name) continue;
    for (std::string_view used : UsedLibraryNames(entry)) {
      // A name that already has a problem is passed over, as the change would not be what causes
      // it.
      if (!EqualsIgnoringAsciiCase(used, name) || presence.problem(used)) continue;
      const auto after = presence.problem(used, name, change);
      // Another enabled library can still answer to the name, such as "foo" when "Foo" is the one
      // changed: the change matches exact spelling, the lookup ignores case.
      if (!after) continue;
      warnings.push_back(user + " uses " + std::string(used) +
                         (*after == ProblemKind::Disabled ? ", which will be disabled"
                                                          : ", which will no longer be installed"));
      // One warning per using library is enough, even if it lists the name again in another case.
      break;
    }
  }
  return warnings;
}

}  // namespace kestrel

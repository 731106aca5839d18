#include "installer/install_conflicts.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "catalogue/conflicts.h"
#include "catalogue/library_file.h"
#include "installer/install_plan.h"
#include "installer/zip_access.h"
#include "platform/ascii.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// Which of the archive's libraries, by name, a file is; names.size() when none.
size_t OwnerOf(const std::vector<std::string>& names, const std::string& fileName) {
  return static_cast<size_t>(
      std::find_if(names.begin(), names.end(), [&](const std::string& name) { return NamesEqualNoCase(name, fileName); }) -
      names.begin());
}

// Every function of each of the archive's libraries (names), its copies
// together, read as the installation takes them.
// walked is told how far the archive's directory is walked; walkedEntries
// is set to its entries.
std::vector<FunctionTable> ArchiveTables(FileSystem& fs, const std::string& archive, const InstallItems& items,
                                         const std::vector<std::string>& names, const CountProgress& walked,
                                         size_t& walkedEntries) {
  std::vector<FunctionTable> tables(names.size());
  auto directory = ZipDirectory::Open(fs, archive, walked);
  walkedEntries = directory ? directory->size() : 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items.kind(i) != InstallKind::Library || !directory) continue;
    const int position = directory->find(items.archiveName(i));
    const auto info = directory->info(position);
    if (!info || info->uncompressedSize > kMaxLibraryFileSize) continue;
    MemorySink data(kMaxLibraryFileSize);
    if (directory->extract(position, data) != ZipResult::Ok) continue;
    const std::string fileName = items.fileName(i);
    const size_t owner = OwnerOf(names, fileName);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.bytes.data());
    try {
      // Hidden functions in their place among the others: the compiler sees them.
      ParseLibraryData(bytes, data.bytes.size(), fileName, &tables[owner], &tables[owner]);
    } catch (const std::bad_alloc&) {
      // A library too large to hold warns of nothing.
    } catch (const LimitExceeded&) {
    }
  }
  return tables;
}

}  // namespace

std::vector<InstallConflict> FindInstallConflicts(FileSystem& fs, const Catalogue& catalogue, const InstallPlan& plan,
                                                 const std::string& archive, const CountProgress& progress) {
  // The archive's libraries by name: a subsystem copy is the same library.
  std::vector<std::string> names;
  auto ownerOf = [&names](const std::string& fileName) { return OwnerOf(names, fileName); };
  const InstallItems& items = plan.items;
  for (size_t i = 0; i < items.size(); ++i)
    if (items.kind(i) == InstallKind::Library)
      if (std::string fileName = items.fileName(i); ownerOf(fileName) == names.size()) names.push_back(std::move(fileName));

  // The installed libraries that stay; with none, the archive is not read again.
  const size_t entries = catalogue.entries.size();
  std::vector<bool> replaced(entries);
  bool anyStays = false;
  for (size_t i = 0; i < entries; ++i) {
    replaced[i] = ownerOf(FileNamePart(catalogue.entries[i].path)) < names.size();
    anyStays = anyStays || !replaced[i];
  }
  if (names.empty() || !anyStays) return {};

  // The walk of the archive, then the installed libraries one by one.
  CountProgress walked;
  if (progress) walked = [&](size_t done, size_t total) { progress(done, total + entries); };
  size_t walk = 0;
  const std::vector<FunctionTable> tables = ArchiveTables(fs, archive, items, names, walked, walk);

  // The archive's names, each once, in the order the archive declares them,
  // with the libraries that declare it there.
  struct Declared {
    std::string spelling;  // as the first library declaring it spells it
    std::vector<size_t> owners;
    std::vector<size_t> installed;
  };
  std::vector<Declared> declared;
  std::unordered_map<std::string, size_t> byName;  // folded
  for (size_t owner = 0; owner < names.size(); ++owner) {
    for (const LibraryFunction& function : tables[owner].functions) {
      const std::string_view name = tables[owner].name(function);
      auto [it, fresh] = byName.emplace(AsciiLower(name), declared.size());
      if (fresh) declared.push_back({std::string(name), {}, {}});
      std::vector<size_t>& owners = declared[it->second].owners;
      if (owners.empty() || owners.back() != owner) owners.push_back(owner);
    }
  }
  if (declared.empty()) return {};

  // The installed libraries that stay, read one by one for their names.
  for (size_t i = 0; i < entries; ++i) {
    if (progress) progress(walk + i, walk + entries);
    if (replaced[i]) continue;
    ForEachFunctionName(fs, catalogue.entries[i].path, [&](std::string_view name, bool) {
      auto hit = byName.find(AsciiLower(name));
      if (hit == byName.end()) return;
      std::vector<size_t>& installed = declared[hit->second].installed;
      if (installed.empty() || installed.back() != i) installed.push_back(i);
    });
  }

  std::vector<InstallConflict> conflicts;
  for (const Declared& name : declared) {
    if (name.installed.empty()) continue;
    for (size_t owner : name.owners) conflicts.push_back({name.spelling, names[owner], name.installed});
  }
  return conflicts;
}

std::string InstallConflictText(const Catalogue& catalogue, const InstallConflict& conflict) {
  return "Function " + conflict.function + " of " + conflict.library + " is already declared by " +
         ConflictLibraries(catalogue, conflict.entries);
}

}  // namespace kestrel

#include "installer/install_conflicts.h"

#include <algorithm>
#include <cstring>

#include "catalogue/conflicts.h"
#include "catalogue/library_file.h"
#include "installer/install_plan.h"
#include "installer/zip_access.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// An entry's bytes in memory, no more than a library file can have.
class MemoryFile : public File {
 public:
  std::string bytes;

  int64_t size() override { return static_cast<int64_t>(bytes.size()); }
  bool seek(int64_t) override { return false; }
  int64_t read(void*, size_t) override { return -1; }
  int64_t readAt(int64_t, void*, size_t) override { return -1; }
  int64_t write(const void* data, size_t count) override {
    if (count > kMaxLibraryFileSize - bytes.size()) return -1;
    bytes.append(static_cast<const char*>(data), count);
    return static_cast<int64_t>(count);
  }
  bool setLastWriteTime(std::chrono::system_clock::time_point) override { return true; }
  bool sync() override { return true; }
};

}  // namespace

std::vector<InstallConflict> FindInstallConflicts(FileSystem& fs, const Catalogue& catalogue, const InstallPlan& plan,
                                                 const std::string& archive) {
  // The archive's libraries by name: a subsystem copy is the same library.
  std::vector<std::string> names;
  auto ownerOf = [&names](const std::string& fileName) {
    return static_cast<size_t>(std::find_if(names.begin(), names.end(),
                                            [&](const std::string& name) { return NamesEqualNoCase(name, fileName); }) -
                               names.begin());
  };
  for (const InstallItem& item : plan.items)
    if (item.Kind == static_cast<int32_t>(InstallKind::Library) && ownerOf(item.FileName) == names.size())
      names.push_back(item.FileName);

  // The installed libraries that stay; with none, the archive is not read again.
  const size_t entries =
      std::min({catalogue.entries.size(), catalogue.functionRuns.size(), catalogue.hiddenRuns.size()});
  std::vector<bool> replaced(entries);
  bool anyStays = false;
  for (size_t i = 0; i < entries; ++i) {
    replaced[i] = ownerOf(FileNamePart(catalogue.entries[i].path)) < names.size();
    anyStays = anyStays || !replaced[i];
  }
  if (names.empty() || !anyStays) return {};

  // Every function of each library's copies, read as the installation takes them.
  std::vector<FunctionTable> tables(names.size());
  auto directory = ZipDirectory::Open(fs, archive);
  for (const InstallItem& item : plan.items) {
    if (item.Kind != static_cast<int32_t>(InstallKind::Library) || !directory) continue;
    const int position = directory->find(item.ArchiveName);
    const ZipEntryInfo* info = directory->info(position);
    if (!info || info->uncompressedSize > kMaxLibraryFileSize) continue;
    MemoryFile data;
    if (directory->extract(position, data) != ZipResult::Ok) continue;
    FunctionTable& table = tables[ownerOf(item.FileName)];
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.bytes.data());
    try {
      ParseLibraryData(bytes, data.bytes.size(), item.FileName, &table, &table);
    } catch (const std::bad_alloc&) {
      // A library too large to hold warns of nothing.
    }
  }

  // The archive's libraries are the owners 0 to n-1, the installed ones that
  // stay follow.
  size_t expected = catalogue.functions.functions.size() + catalogue.hiddenFunctions.functions.size();
  for (const FunctionTable& table : tables) expected += table.functions.size();
  auto declared = [&](const NameSink& sink) {
    for (size_t owner = 0; owner < tables.size(); ++owner)
      for (const LibraryFunction& function : tables[owner].functions)
        sink(tables[owner].name(function), static_cast<uint32_t>(owner));
    for (size_t i = 0; i < entries; ++i) {
      if (replaced[i]) continue;
      const auto owner = static_cast<uint32_t>(names.size() + i);
      for (const auto& [table, run] : {std::pair{&catalogue.functions, catalogue.functionRuns[i]},
                                       std::pair{&catalogue.hiddenFunctions, catalogue.hiddenRuns[i]}}) {
        const size_t end = std::min(run.first + run.second, table->functions.size());
        for (size_t k = run.first; k < end; ++k) sink(table->name(table->functions[k]), owner);
      }
    }
  };

  std::vector<InstallConflict> conflicts;
  for (const NameClash& clash : FindNameClashes(declared, expected)) {
    // The archive's owners come first.
    const auto installed = std::find_if(clash.owners.begin(), clash.owners.end(),
                                        [&](uint32_t owner) { return owner >= names.size(); });
    if (installed == clash.owners.begin() || installed == clash.owners.end()) continue;
    std::vector<size_t> declaring;
    for (auto it = installed; it != clash.owners.end(); ++it) declaring.push_back(*it - names.size());
    // Spelt as the first of the archive's libraries spells it.
    for (auto it = clash.owners.begin(); it != installed; ++it)
      conflicts.push_back({std::string(clash.name), names[*it], declaring});
  }
  return conflicts;
}

std::string InstallConflictText(const Catalogue& catalogue, const InstallConflict& conflict) {
  return "Function " + conflict.function + " of " + conflict.library + " is already declared by " +
         ConflictLibraries(catalogue, conflict.entries);
}

}  // namespace kestrel

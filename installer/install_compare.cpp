/*
 * Works out what installing an archive would change: whether each file is new, replaces another or
 * is there already, and how a library's version and public functions differ. CompareWithInstalled
 * goes through the plan's items, and CompareFile unpacks an entry into a sink that stops at the
 * first difference. A library that is not the same is parsed on both sides, and the sorted name
 * lists are compared in both directions. No error is returned: what cannot be read leaves a
 * plainer answer.
 */
#include "installer/install_compare.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "catalogue/library_file.h"
#include "installer/zip_access.h"
#include "platform/ascii.h"
#include "platform/files/windows_path.h"

namespace kestrel {

namespace {

// Fails the first write that differs from the installed file, so that a
// large example is not read whole once it is known to differ.
class ComparingFile : public ExtractSink {
 public:
  // Only a reference is kept, so the installed file must stay open while the entry is unpacked.
  explicit ComparingFile(File& installed) : installed_(installed) {}
  Result<size_t> write(const void* data, size_t count) override {
    if (buffer_.size() < count) buffer_.resize(count);
    const auto got = installed_.readAt(offset_, buffer_.data(), count);
    if (!got) return got.error();
    // A short read means that the installed file ended early and counts as a difference. It is
    // tested first, so that memcmp never looks at bytes that were not read.
    if (*got != count || std::memcmp(buffer_.data(), data, count) != 0) return Error::Because("the files differ");
    offset_ += static_cast<int64_t>(count);
    return count;
  }

 private:
  File& installed_;
  std::vector<char> buffer_;
  int64_t offset_ = 0;
};

// Anything at the path that is not a file gives New. Whatever cannot be read gives Replace, so
// Same is said only after a full comparison.
ItemAction CompareFile(FileSystem& fs, ZipDirectory& zip, int position, const std::string& path) {
  if (fs.kind(path) != PathKind::File) return ItemAction::New;
  const std::optional<ZipEntryInfo> info = zip.info(position);
  const auto installed = fs.openRead(path);
  if (!info || !installed) return ItemAction::Replace;
  const auto size = (*installed)->size();
  // Besides saving work, this catches a longer installed file, which the sink would not notice:
  // "abc" in the archive matches the first three bytes of "abcd".
  if (!size || *size != static_cast<int64_t>(info->uncompressedSize)) return ItemAction::Replace;
  ComparingFile comparing(**installed);
  return zip.extract(position, comparing) == ZipResult::Ok ? ItemAction::Same : ItemAction::Replace;
}

// Public function names, folded, with one spelling each.
std::vector<std::pair<std::string, std::string>> FunctionNames(const FunctionTable& table) {
  std::vector<std::pair<std::string, std::string>> names;
  for (const LibraryFunction& function : table.functions)
    names.emplace_back(AsciiLower(table.name(function)), std::string(table.name(function)));
  // Puts equal folded names side by side, as unique needs, and gives the order Lacking relies on.
  // Of "Draw" and "DRAW" the latter stays, as capitals sort first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              names.end());
  return names;
}

// Names of from that to lacks, in from's spelling.
std::vector<std::string> Lacking(const std::vector<std::pair<std::string, std::string>>& from,
                                 const std::vector<std::pair<std::string, std::string>>& to) {
  // Walks both sorted lists once, side by side. From a, c, d against b, c it gives a and d: b is
  // passed over on the way to c, and d finds the list at its end.
  std::vector<std::string> lacking;
  auto other = to.begin();
  for (const auto& [folded, name] : from) {
    while (other != to.end() && other->first < folded) ++other;
    if (other == to.end() || other->first != folded) lacking.push_back(name);
  }
  return lacking;
}

}  // namespace

const char* ItemActionName(ItemAction action) {
  switch (action) {
    case ItemAction::New: return "new";
    case ItemAction::Replace: return "replace";
    case ItemAction::Same: return "same";
  }
  return "";
}

InstallComparison CompareWithInstalled(FileSystem& fs, Interaction& ui, const Installation& installation,
                                       const Catalogue& catalogue, const InstallPlan& plan,
                                       const std::string& archive, const CountProgress& progress) {
  InstallComparison comparison;
  // This is also the answer when the installation is empty or the archive cannot be opened.
  comparison.actions.assign(plan.items.size(), ItemAction::New);
  if (installation.empty()) return comparison;
  // The walk of the directory is the first half, the items the second.
  CountProgress walked;
  // With 100 entries and 20 items both halves report out of 120, and the items go on from 100.
  if (progress) walked = [&](size_t done, size_t total) { progress(done, total + plan.items.size()); };
  const std::unique_ptr<ZipDirectory> zip = ZipDirectory::Open(fs, archive, walked);
  if (!zip) return comparison;
  for (size_t i = 0; i < plan.items.size(); ++i) {
    if (progress) progress(zip->size() + i, zip->size() + plan.items.size());
    const InstallItem& item = plan.items[i];
    const int position = zip->find(item.ArchiveName);
    const std::string destination = installation.home() + item.Destination + item.FileName;
    // An item that the archive lacks is called Replace without a look at the disk.
    comparison.actions[i] = position < 0 ? ItemAction::Replace : CompareFile(fs, *zip, position, destination);
    if (item.Kind != InstallKind::Library || position < 0 ||
        comparison.actions[i] == ItemAction::Same)
      continue;

    // The installed library of that name as the compiler finds it: the one
    // at the destination, else the first of the list.
    const LibraryEntry* entry = nullptr;
    for (const LibraryEntry& candidate : catalogue.entries) {
      if (!EqualsIgnoringAsciiCase(FileNamePart(candidate.path), item.FileName)) continue;
      if (!entry || EqualsIgnoringAsciiCase(candidate.path, destination)) entry = &candidate;
    }
    // New only says that no file is at the destination; a library of that name may be installed in
    // another folder, and then that one is compared.
    if (comparison.actions[i] == ItemAction::New && !entry) continue;
    const std::string installedPath = comparison.actions[i] == ItemAction::New ? entry->path : destination;
    const std::string installedName = entry ? FileNamePart(entry->path) : item.FileName;
    FunctionTable installedTable;
    const auto installed = ReadLibraryFile(fs, ui, installedPath, &installedTable);
    // A library that cannot be read or parsed, on either side, gets no update entry, but its
    // action stands.
    if (!installed) continue;
    MemorySink data;
    if (zip->extract(position, data) != ZipResult::Ok) continue;
    FunctionTable newTable;
    const auto incoming = ParseLibraryData(reinterpret_cast<const unsigned char*>(data.bytes.data()), data.bytes.size(),
                                           destination, &newTable);
    if (!incoming) continue;
    const auto before = FunctionNames(installedTable), after = FunctionNames(newTable);
    // Names only in the new library are added, names only in the old one removed; a renamed
    // function appears in both.
    comparison.updates.push_back({item.FileName, installedName, installed->pbVersion, incoming->pbVersion, Lacking(after, before),
                                  Lacking(before, after)});
  }
  return comparison;
}

// Only the added count sets the plural: "1 function added, 2 removed".
std::string LibraryUpdateText(const LibraryUpdate& update) {
  return update.name + " replaces the installed " + update.installedName + ": PB version \"" + update.installedVersion +
         "\" -> \"" + update.newVersion + "\", " + std::to_string(update.added.size()) + " function" +
         (update.added.size() == 1 ? "" : "s") + " added, " + std::to_string(update.removed.size()) + " removed";
}

}  // namespace kestrel

// The installation scheme: which entries of an archive are installed, and
// into which folder below the compiler folder each one goes.
#pragma once

#include <cstdint>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"
#include "platform/interaction.h"
#include "platform/packed_texts.h"
#include "platform/result.h"

namespace kestrel {

// What an entry of the archive is, by the folder it goes into.
enum class InstallKind : int32_t {
  Library = 0,
  Resident = 1,
  Help = 2,
  Example = 3,
};

// One entry of the archive to install and where it goes.
struct InstallItem {
  std::string ArchiveName;  // the entry's normalised name in the archive
  std::string FileName;     // the file it becomes, as Windows stores the name
  InstallKind Kind = InstallKind::Library;
  std::string Destination;  // the folder below the compiler folder, "\" at the end
};

// The items of a plan. An archive may bring a hundred thousand files, so an
// item is kept as a small record: the file part of its name among the others
// in one text, its archive folder and its destination each held once for all
// the items that share them. Items are made whole when asked for; the
// accessors give their parts without making them.
class InstallItems {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = InstallItem;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = InstallItem;

    iterator(const InstallItems* items, size_t at) : items_(items), at_(at) {}
    InstallItem operator*() const { return (*items_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const InstallItems* items_;
    size_t at_;
  };

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  InstallItem operator[](size_t i) const;
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, items_.size()}; }

  std::string archiveName(size_t i) const;
  // The last part of the archive name, of which the file name is made.
  std::string_view archiveFilePart(size_t i) const;
  std::string fileName(size_t i) const;
  InstallKind kind(size_t i) const { return items_[i].kind; }
  const std::string& destination(size_t i) const { return destinations_[items_[i].destination]; }

  // An item at the end: name as the archive's directory has it (normalised).
  void add(std::string_view archiveName, InstallKind kind, std::string_view destination);
  // Every item bound for from goes to to instead.
  void redirect(std::string_view from, const std::string& to);
  // Gives back what the items were made with and do not use.
  void shrinkToFit();
  // The bytes of the items' file parts, all together.
  size_t fileNameBytes() const { return names_.bytes(); }

 private:
  struct Item {
    uint32_t folder;       // in folders_
    uint32_t destination;  // in destinations_
    InstallKind kind;
  };

  std::vector<Item> items_;  // item i has file part i
  PackedTexts names_;
  std::vector<std::string> folders_, destinations_;
};

// The items in the order of the archive's directory.
struct InstallPlan {
  InstallItems items;
  uint64_t bytes = 0;  // the items' sizes once extracted, as the archive declares them
};

// The scheme of the archive, or why there is none: the archive could not be
// read (the system's error, "not a ZIP archive", "the archive is
// truncated"), an entry that may be a library could not ("NAME: the entry
// is encrypted"), or, with an empty reason, it holds no user library.
// progress is told how far the reading has come; a stop asked for
// (InterruptRequested) ends it early, with no scheme.
Result<InstallPlan> AnalyseArchive(FileSystem& fs, const std::string& archive, const CountProgress& progress = {});

// The destination of a user library stored under name (its whole path in the
// archive); empty when the folder it names would lead outside the compiler
// folder.
std::string LibraryDestination(const std::string& name);

// The line the scheme shows for an item: "FileName -> Destination".
std::string InstallPlanRow(const InstallItem& item);

}  // namespace kestrel

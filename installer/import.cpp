/*
 * Reads an export's JSON into libraries, works out which archives in a folder supply them, and
 * puts those archives in place as one change. ReadExport rejects the whole document at its first
 * fault. PlanImport then gives each library a state and each archive the items to place.
 * ImportArchives carries out that plan and ties each placement of the change back to its archive
 * by index ranges, which are filled in while staging. Lines refer to archives by their index, so
 * the order of the plan's archives must not change once they are in it.
 */
#include "installer/import.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "change/file_change.h"
#include "common/installation_lock.h"
#include "installer/staging_run.h"
#include "installer/zip_access.h"
#include "platform/ascii.h"
#include "platform/files/windows_path.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "record/record.h"
#include "record/record_reading.h"
#include "record/recording.h"
#include "record/sha256.h"

namespace kestrel {

namespace {

using Json = nlohmann::json;

// An export is read whole; one of a hundred thousand files is a few MiB.
constexpr size_t kLargestExport = size_t{256} << 20;

Error NotAnExport(const std::string& why) { return Error::Because("it is not an export of kestrel: " + why); }

// A bare file name: nothing that could lead into another folder.
bool PlainFileName(std::string_view name) {
  // The length 4 is given so that the NUL is one of the characters looked for; as a plain C string
  // the set would end after the colon. The colon keeps out drive prefixes such as "C:".
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

// Both cases pass, so a caller that compares the digits as text has to fold them first.
bool HexDigits(std::string_view text, size_t count) {
  return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The index at counts from 0 but messages count from 1: the first item is "library 1". Once the
// name has been read, messages use it instead.
Result<ExportedLibrary> ReadLibrary(const Json& item, size_t at) {
  const std::string where = "library " + std::to_string(at + 1);
  if (!item.is_object()) return NotAnExport(where + " is not an object");
  // An optional key that is absent gives an empty text, while one that is present with another
  // type, null included, is still an error.
  const auto text = [&](const char* key, bool required) -> Result<std::string> {
    const auto found = item.find(key);
    if (found == item.end()) {
      if (required) return NotAnExport(where + " has no \"" + key + "\"");
      return std::string();
    }
    if (!found->is_string()) return NotAnExport(where + ": \"" + key + "\" is not a text");
    return found->get<std::string>();
  };
  ExportedLibrary library;
  auto name = text("name", true);
  if (!name) return name.error();
  if (!PlainFileName(*name)) return NotAnExport(where + ": \"" + *name + "\" is no library name");
  library.name = *name;
  auto status = text("status", true);
  if (!status) return status.error();
  if (*status == StatusText(LibraryStatus::Enabled)) library.status = LibraryStatus::Enabled;
  else if (*status == StatusText(LibraryStatus::Disabled)) library.status = LibraryStatus::Disabled;
  else return NotAnExport(library.name + ": no status \"" + *status + "\"");
  auto version = text("pbVersion", false);
  if (!version) return version.error();
  library.pbVersion = *version;
  const auto recorded = item.find("recorded");
  if (recorded == item.end() || !recorded->is_boolean()) return NotAnExport(library.name + ": \"recorded\" is missing");
  library.recorded = recorded->get<bool>();
  auto archive = text("archive", false);
  if (!archive) return archive.error();
  library.archive = *archive;
  auto sha = text("sha256", false);
  if (!sha) return sha.error();
  if (!sha->empty() && !HexDigits(*sha, 64)) return NotAnExport(library.name + ": \"sha256\" is not 64 hex digits");
  // One hash spelled in either case becomes the same text here. PlanImport uses it as a map key,
  // where two spellings would list one archive twice.
  library.sha256 = AsciiLower(*sha);
  const auto files = item.find("files");
  if (files == item.end() || !files->is_array()) return NotAnExport(library.name + ": \"files\" is not a list");
  for (const Json& file : *files) {
    if (!file.is_object()) return NotAnExport(library.name + ": a file is not an object");
    const auto path = file.find("path");
    const auto size = file.find("size");
    const auto crc = file.find("crc32");
    // The size has to be a JSON integer without a sign: 12 passes, -1 and 12.0 do not. The CRC is
    // a text of exactly 8 digits, which the conversion below relies on.
    if (path == file.end() || !path->is_string() || size == file.end() || !size->is_number_unsigned() ||
        crc == file.end() || !crc->is_string() || !HexDigits(crc->get<std::string>(), 8))
      return NotAnExport(library.name + ": a file lacks its path, size or CRC-32");
    ExportedFile read;
    read.path = path->get<std::string>();
    // Compared with files here: it must name one inside the installation.
    if (!InsideInstallation(read.path)) return NotAnExport(library.name + ": a path outside the installation: " + read.path);
    read.size = size->get<uint64_t>();
    // Eight hex digits are at most ffffffff, so stoul neither throws nor gives more than 32 bits.
    // "0000001a" becomes 26.
    read.crc = static_cast<uint32_t>(std::stoul(crc->get<std::string>(), nullptr, 16));
    library.files.push_back(std::move(read));
  }
  return library;
}

// A link is left out even where it leads to a file, so the search stays with files that lie in the
// folder themselves.
bool IsRegular(const DirEntry& entry) { return entry.kind == PathKind::File && !entry.link; }

// The archives in one folder by their SHA-256, each file read once at most.
class ArchiveFinder {
 public:
  // A function rather than a public constructor, because listing the folder can fail. The names
  // are gathered once, so a file added later is not found.
  static Result<ArchiveFinder> In(FileSystem& fs, const std::string& folder) {
    if (fs.kind(folder) != PathKind::Folder) return Error::Because(folder + ": no such folder");
    auto entries = fs.list(folder, "*");
    if (!entries) return Error::Because(folder + ": " + entries.error().reason);
    ArchiveFinder finder(fs, folder);
    for (const DirEntry& entry : *entries)
      if (IsRegular(entry)) finder.names_.push_back(entry.name);
    return finder;
  }

  // The file name in the folder that holds sha256, trying hint first.
  Result<std::optional<std::string>> find(const std::string& sha256, const std::string& hint) {
    // The hint comes from the export, so it counts only if it equals a listed name exactly. A
    // wrong hint costs one hash at most, and that is kept for the loop below.
    if (PlainFileName(hint) && std::find(names_.begin(), names_.end(), hint) != names_.end()) {
      auto hashed = hash(hint);
      if (!hashed) return hashed.error();
      if (*hashed == sha256) return std::optional<std::string>(hint);
    }
    for (const std::string& name : names_) {
      auto hashed = hash(name);
      // An unreadable file ends the search even if a later one might match. Going on could end
      // with an archive called missing when it is the file that could not be read.
      if (!hashed) return hashed.error();
      if (*hashed == sha256) return std::optional<std::string>(name);
    }
    return std::optional<std::string>();
  }

  std::string path(const std::string& name) const { return JoinPath(folder_, name); }

 private:
  ArchiveFinder(FileSystem& fs, std::string folder) : fs_(&fs), folder_(std::move(folder)) {}

  // The cache fills only as far as find needs it: if the second of three files matches, the third
  // is not read until another hash is looked for.
  Result<std::string> hash(const std::string& name) {
    if (auto known = hashes_.find(name); known != hashes_.end()) return known->second;
    auto hashed = Sha256OfFile(*fs_, path(name));
    if (!hashed) return Error::Because(path(name) + ": " + hashed.error().reason);
    return hashes_[name] = *hashed;
  }

  // Borrowed: the file system must outlive the finder.
  FileSystem* fs_;
  std::string folder_;
  // In the order of the listing, which decides between two copies of one archive when the hint
  // matches neither.
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::string> hashes_;
};

// Whether the library is here already with the exported files and status.
Result<bool> AlreadyHere(Folder& home, const Catalogue& catalogue, const ExportedLibrary& library) {
  const std::vector<std::string> spellings = catalogue.spellings(library.name);
  // Without files there would be nothing to compare, and same below would stay true for a library
  // nobody had checked.
  if (spellings.size() != 1 || library.files.empty()) return false;
  // The spelling was given by this same catalogue, which is why find is taken to succeed.
  const LibraryEntry& entry = catalogue.entries[*catalogue.find(spellings[0])];
  if (entry.status != library.status) return false;
  std::vector<OwnedFile> files;
  for (const ExportedFile& file : library.files) {
    OwnedFile owned;
    owned.path = file.path;
    owned.size = file.size;
    owned.crc = file.crc;
    // The export keeps the CRC a file had as installed; the status is
    // compared above.
    owned.switched = true;
    files.push_back(std::move(owned));
  }
  bool same = true;
  // One reported file is enough, whatever its FileCheck says. A check that could not be carried
  // out goes to the caller as an error and does not count as a difference.
  const Status checked = CheckOwnedFiles(home, files, [&same](const OwnedFile&, FileCheck) { same = false; });
  if (!checked) return checked.error();
  return same;
}

// Whether item (of a library installed disabled) carries that library's
// state tag: its copies, and its residents as a disable finds them.
bool SwitchedWith(const InstallItems& items, size_t i, const std::string& library) {
  const std::string name = FoldCase(items.fileName(i));
  const std::string folded = FoldCase(library);
  if (items.kind(i) == InstallKind::Library) return name == folded;
  if (items.kind(i) != InstallKind::Resident) return false;
  // The length test keeps prefix and suffix from overlapping, and size() - 4 from wrapping around
  // on a very short name. For the library "Draw", "DrawEx.res" passes with 10 characters against
  // the 8 needed; "Dra.res" has only 7.
  return name.size() >= folded.size() + 4 && name.compare(0, folded.size(), folded) == 0 &&
         name.compare(name.size() - 4, 4, FoldCase(".res")) == 0;
}

}  // namespace

Result<std::vector<ExportedLibrary>> ReadExport(std::string_view text) {
  // The last argument turns exceptions off: broken JSON comes back as a discarded value, tested
  // next.
  const Json document = Json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded()) return NotAnExport("the file is not JSON");
  if (!document.is_object()) return NotAnExport("the document is not an object");
  const auto list = document.find("libraries");
  // An empty list is accepted and gives no libraries; other members of the document are ignored.
  if (list == document.end() || !list->is_array()) return NotAnExport("it has no list of libraries");
  std::vector<ExportedLibrary> libraries;
  for (size_t i = 0; i < list->size(); ++i) {
    auto library = ReadLibrary((*list)[i], i);
    if (!library) return library.error();
    // Names are compared folded, so "Draw" and "draw" count as one library. SwitchedWith matches
    // without regard to case too and could not tell them apart.
    const std::string folded = FoldCase(library->name);
    if (std::any_of(libraries.begin(), libraries.end(),
                    [&folded](const ExportedLibrary& had) { return FoldCase(had.name) == folded; }))
      return NotAnExport(library->name + " is listed twice");
    libraries.push_back(std::move(*library));
  }
  return libraries;
}

Result<std::vector<ExportedLibrary>> ReadExportFile(FileSystem& fs, const std::string& path) {
  ByteBuffer bytes;
  switch (ReadWholeFile(fs, path, bytes, kLargestExport)) {
    case ReadStatus::Ok: break;
    case ReadStatus::TooLarge: return Error::Because(path + ": it is too large for an export");
    default: {
      // The status carries no reason, so the file is opened once more just to get one. If that
      // succeeds, a general text stands in.
      auto opened = fs.openRead(path);
      return Error::Because(path + ": " + (opened ? std::string("it cannot be read") : opened.error().reason));
    }
  }
  // The view points into bytes, which lives until the return; the libraries own their strings, so
  // nothing refers to the buffer afterwards.
  auto read = ReadExport(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!read) return Error::Because(path + ": " + read.error().reason);
  return read;
}

// Lines that are Here count as settled just like those to install, and a plan without lines is
// complete as well.
bool ImportPlan::complete() const {
  return clashes.empty() && std::none_of(lines.begin(), lines.end(), [](const ImportLine& line) {
           return line.state == ImportLine::State::Missing || line.state == ImportLine::State::NotRecorded;
         });
}

// Clashes need no test: lines that are all Here bring in no archives, and clashes come only from
// those. An empty plan needs nothing either.
bool ImportPlan::needsNothing() const {
  return std::all_of(lines.begin(), lines.end(),
                     [](const ImportLine& line) { return line.state == ImportLine::State::Here; });
}

// Works in two passes. The first settles every line and collects the archives; the second picks
// each archive's items, which has to wait because several lines may share one archive. Missing
// archives and clashes go into the plan, so that the caller can show them all. Only a folder, an
// archive or an installed file that cannot be read or checked ends the planning with an error.
Result<ImportPlan> PlanImport(FileSystem& fs, const Installation& installation, const Catalogue& catalogue,
                              const std::vector<ExportedLibrary>& libraries, const std::string& from) {
  auto finder = ArchiveFinder::In(fs, from);
  if (!finder) return finder.error();
  auto home = fs.openFolder(installation.home());
  if (!home) return Error::Because(installation.home() + ": " + home.error().reason);
  ImportPlan plan;
  // From SHA-256 to the index in plan.archives. Two libraries with the same hash both get, say,
  // index 0, and the archive is listed once with both names.
  std::map<std::string, size_t> archiveBySha;
  for (const ExportedLibrary& library : libraries) {
    ImportLine line;
    line.library = library;
    auto here = AlreadyHere(**home, catalogue, library);
    if (!here) return here.error();
    // Tested before the archive is thought of, so a library the export ties to no archive still
    // counts as settled when it is here with the same files.
    if (*here) {
      line.state = ImportLine::State::Here;
    } else if (!library.recorded || library.sha256.empty() || library.files.empty()) {
      line.state = ImportLine::State::NotRecorded;
    } else if (const auto known = archiveBySha.find(library.sha256); known != archiveBySha.end()) {
      line.archive = known->second;
    } else {
      auto found = finder->find(library.sha256, library.archive);
      if (!found) return found.error();
      if (!*found) {
        line.state = ImportLine::State::Missing;
      } else {
        // The size is taken before the push_back below, so it is the index this archive is about
        // to get: 0 for the first one.
        line.archive = archiveBySha[library.sha256] = plan.archives.size();
        ImportArchive archive;
        archive.fileName = **found;
        archive.path = finder->path(**found);
        archive.sha256 = library.sha256;
        plan.archives.push_back(std::move(archive));
      }
    }
    // The state has to be tested, because lines in other states keep the default index 0 and would
    // add their names to the first archive.
    if (line.state == ImportLine::State::Install) plan.archives[line.archive].names.push_back(library.name);
    plan.lines.push_back(std::move(line));
  }

  // What each archive puts where, across archives: the archive and what its
  // entry holds (size, CRC, written disabled).
  struct Placed {
    size_t archive;
    uint64_t size;
    uint32_t crc;
    bool disabled;
  };
  // Keyed by the folded path, so that spellings that differ only in case are one place.
  std::unordered_map<std::string, Placed> placed;
  // Archives go in the order in which the lines first needed them, so an earlier archive keeps a
  // disputed place and is the first of a clash.
  for (size_t a = 0; a < plan.archives.size(); ++a) {
    ImportArchive& archive = plan.archives[a];
    auto scheme = AnalyseArchive(fs, archive.path);
    if (!scheme) {
      // An empty reason is taken to mean that the archive was read but has nothing to install.
      const std::string why = scheme.error().reason.empty() ? "it holds no user library" : scheme.error().reason;
      return Error::Because(archive.path + ": " + why);
    }
    auto directory = ZipDirectory::OpenOrSayWhy(fs, archive.path);
    if (!directory) return Error::Because(archive.path + ": " + directory.error().reason);
    // The exported files of its libraries, and whose they are.
    std::unordered_map<std::string, const ExportedLibrary*> wanted;
    // Built anew for each archive: a path wanted from another archive must not let this one place
    // its own file there.
    for (const ImportLine& line : plan.lines)
      if (line.state == ImportLine::State::Install && line.archive == a)
        for (const ExportedFile& file : line.library.files) wanted.emplace(FoldCase(file.path), &line.library);
    const InstallItems& items = scheme->items;
    for (size_t i = 0; i < items.size(); ++i) {
      // The parts are joined without a separator, so a destination that names a folder has to end
      // in one.
      const std::string path = items.destination(i) + items.fileName(i);
      const auto owner = wanted.find(FoldCase(path));
      if (owner == wanted.end()) continue;
      // One disabled library that claims the item is enough, whichever library lists the file.
      // With "Draw" disabled and "DrawEx" enabled, both from this archive, "DrawEx.res" is written
      // disabled.
      bool disabled = false;
      for (const ImportLine& line : plan.lines)
        if (line.state == ImportLine::State::Install && line.archive == a &&
            line.library.status == LibraryStatus::Disabled && SwitchedWith(items, i, line.library.name))
          disabled = true;
      const std::optional<ZipEntryInfo> info = (*directory)->info((*directory)->find(items.archiveName(i)));
      if (!info) return Error::Because(archive.path + ": " + items.archiveName(i) + ": " + ZipResultText(ZipResult::NoEntry));
      const Placed here{a, info->uncompressedSize, info->crc, disabled};
      // An earlier record is left as it is and handed back, with fresh false. Say archive 0 has
      // placed a file of size 10: if archive 1 brings the same size, CRC and state, its item is
      // skipped; if it brings size 12, the clash is noted and the item is skipped too.
      auto [at, fresh] = placed.try_emplace(FoldCase(path), here);
      if (!fresh && at->second.archive != a) {
        // The same file from two archives goes in once; different ones clash.
        if (at->second.size != here.size || at->second.crc != here.crc || at->second.disabled != here.disabled)
          plan.clashes.push_back({path, plan.archives[at->second.archive].fileName, archive.fileName});
        continue;
      }
      // Also reached when this archive names the path a second time; the later item then stands
      // for the place in comparisons with other archives.
      at->second = here;
      // The items and the disabled flags must grow together, as a flag belongs to the item at the
      // same index. A missing flag would shift those of later items.
      archive.plan.items.add(items.archiveName(i), items.kind(i), items.destination(i));
      archive.plan.bytes += info->uncompressedSize;
      archive.disabled.push_back(disabled);
    }
  }
  return plan;
}

// Stages every archive before anything is committed, so a failure in the last one can still take
// back the others. The caller passes a plan for which complete() holds, since missing lines and
// clashes are not looked at here. The runs point into the plan, which must stay unchanged during
// the call.
Extraction ImportArchives(FileSystem& fs, const Installation& installation, Interaction& ui, const ImportPlan& plan) {
  InterruptGuard guard;
  auto lock = TakeInstallationLock(fs, installation.home(), ui);
  if (!lock) {
    // Waiting for the lock can end by an interrupt, which is not a failure and gets an outcome of
    // its own.
    if (!InterruptRequested()) return {Extraction::Outcome::Failed, lock.error()};
    ui.notice("Stopped while waiting for another program: nothing was imported.");
    return {Extraction::Outcome::Interrupted, {}};
  }
  auto change = FileChange::Begin(**lock, ChangeKind::Install);
  if (!change) return {Extraction::Outcome::Failed, change.error()};

  // Each archive's staging, and the placements it made: [first, end).
  struct Run {
    const ImportArchive* archive;
    std::unique_ptr<StagingRun> staging;
    // Equal until the archive is staged, so the range is empty and matches no placement.
    size_t first = 0, end = 0;
  };
  std::vector<Run> runs;
  for (const ImportArchive& archive : plan.archives) {
    // An archive can be left without items when earlier ones supply all its files; it has nothing
    // to stage.
    if (archive.plan.items.empty()) continue;
    Run run{&archive, std::make_unique<StagingRun>(fs, ui, archive.plan.items, **change, archive.path)};
    run.staging->writeDisabled(archive.disabled);
    runs.push_back(std::move(run));
  }
  // The ranges are half open. If two archives make 3 and 2 placements in an empty change, they get
  // [0, 3) and [3, 5), and placement 3 is the second one's.
  const auto runOf = [&runs](size_t placement) -> const Run* {
    for (const Run& run : runs)
      if (placement >= run.first && placement < run.end) return &run;
    return nullptr;
  };
  if (RecordsKept()) {
    ChangeDetails details;
    details.action = RecordedAction::Import;
    // Taken from all archives, not from the runs: the libraries of an archive without a run are
    // imported too, with files that another archive places.
    for (const ImportArchive& archive : plan.archives)
      details.names.insert(details.names.end(), archive.names.begin(), archive.names.end());
    // With several archives no single one can stand for the change, so both fields are left alone
    // and archiveOf answers for each placement.
    if (runs.size() == 1) {
      details.archive = runs[0].archive->fileName;
      details.sha256 = runs[0].archive->sha256;
    }
    // The copy of runOf still refers to runs itself. The answers therefore follow the ranges as
    // staging sets them, and runs must be alive whenever the callback is asked.
    details.libraryOf = [runOf](size_t placement) {
      const Run* run = runOf(placement);
      const auto item = run ? run->staging->itemOf(placement) : std::nullopt;
      if (!item) return std::string();
      const InstallItems& items = run->archive->plan.items;
      if (items.kind(*item) == InstallKind::Library) return items.fileName(*item);
      // A file of an archive of one library is that library's.
      return run->archive->names.size() == 1 ? run->archive->names[0] : std::string();
    };
    const ArchiveOf archiveOf = [runOf](size_t placement) {
      const Run* run = runOf(placement);
      return run ? std::pair(run->archive->fileName, run->archive->sha256) : std::pair<std::string, std::string>();
    };
    // Comes before staging, so if the record cannot be made the import ends with no archive
    // unpacked.
    if (Status recorded = RecordChange(**lock, **change, std::move(details), archiveOf); !recorded)
      return {Extraction::Outcome::Failed, recorded.error()};
  }
  bool staged = true;
  for (Run& run : runs) {
    run.first = (*change)->size();
    // The call stands before the &&, so later archives are staged, and their failures come up,
    // even after one has failed. The other way round, the first failure would skip the rest.
    staged = run.staging->stageAll() && staged;
    // Set before the interrupt is tested, so that a run stopped halfway still owns the placements
    // it made.
    run.end = (*change)->size();
    if (InterruptRequested()) break;
  }
  // An interrupt after the last archive still takes everything back, as nothing has been committed
  // yet.
  if (InterruptRequested() || !staged) return TakeBackStaged(**change, ui, "Undoing the import ...");
  // The result tells whether a message was given: false if the placement leads to no item and so
  // has no file name to report.
  return CommitStaged(**change, [&](size_t placement, const Error& why) {
    const Run* run = runOf(placement);
    const auto item = run ? run->staging->itemOf(placement) : std::nullopt;
    if (item) ItemFailed(ui, run->archive->plan.items, *item, why);
    return item.has_value();
  });
}

}  // namespace kestrel

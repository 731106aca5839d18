/*
 * Turns the records of a change into lines of text, and such lines back into records. On the way
 * out each record is joined with tabs and closed by Sealed; on the way in Unsealed checks and
 * splits a line, and Take sorts its fields into a JournalContent. The order of the fields is thus
 * agreed between a record's writer and its reader, and has to change in both. ReadJournal also
 * adds up the length and CRC of the whole lines it meets; ReadCommit compares the commit with
 * these, so the journal is read first.
 */
#include "change/journal.h"


#include <charconv>
#include <cstdio>

namespace kestrel {

namespace {

// Compared whole as the first field of the first line: it may hold spaces but no tab, and a
// journal with another text here reads as damaged.
constexpr std::string_view kHeader = "kestrel change 2";

std::string IdText(const FileIdentity& id) { return std::to_string(id.device) + ":" + std::to_string(id.inode); }

// "7:1234" gives device 7 and inode 1234. Each half must be used up to its end, so "7:12x" is
// refused.
std::optional<FileIdentity> ParseId(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  FileIdentity id;
  const char* end = text.data() + colon;
  if (std::from_chars(text.data(), end, id.device).ptr != end) return std::nullopt;
  end = text.data() + text.size();
  if (std::from_chars(text.data() + colon + 1, end, id.inode).ptr != end) return std::nullopt;
  return id;
}

// The whole text has to be digits of the base: "12x" stops short of the end and gives nothing, as
// does an empty text.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base = 10) {
  T value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || std::from_chars(text.data(), end, value, base).ptr != end) return std::nullopt;
  return value;
}

std::string HexWord(uint32_t word) {
  // Eight digits and the closing zero. The width is fixed, 255 being "000000ff", because Unsealed
  // compares CRCs as text.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", word);
  return text;
}

// Empty fields are kept, and even an empty line gives one field, so Take may look at f[0] unasked.
// The views point into line and last no longer than its text.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Closes a record: its CRC, then the line end.
std::string Sealed(std::string text) {
  // Taken before the tab is added: the CRC covers neither that tab nor the line end, just as
  // Unsealed computes it.
  const uint32_t crc = Crc32(0, text);
  text += '\t';
  text += CrcText(crc);
  text += '\n';
  return text;
}

// The fields of a sealed line whose CRC holds; nothing when it does not.
std::optional<std::vector<std::string_view>> Unsealed(std::string_view line) {
  // The last tab, as the fields before it are split by tabs too.
  const size_t tab = line.rfind('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view text = line.substr(0, tab);
  if (line.substr(tab + 1) != CrcText(Crc32(0, text))) return std::nullopt;
  return Fields(text);
}

// These words are stored in journals, and KindNamed reads them back through this same function. A
// new kind needs a case here and a place in KindNamed's list.
const char* KindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Install:
      return "install";
    case ChangeKind::Uninstall:
      return "uninstall";
    case ChangeKind::Switch:
      return "switch";
  }
  return "";
}

std::optional<ChangeKind> KindNamed(std::string_view name) {
  for (ChangeKind kind : {ChangeKind::Install, ChangeKind::Uninstall, ChangeKind::Switch})
    if (name == KindName(kind)) return kind;
  return std::nullopt;
}

// Takes one record into content; false when it is not one of ours.
bool Take(JournalContent& content, const std::vector<std::string_view>& f) {
  if (f[0] == "folder" && f.size() == 2) {
    content.folders.emplace_back(f[1]);
    return true;
  }
  // In order: slot, staged identity, length, CRC in hex, identity of the file replaced or "-",
  // folder, name.
  if (f[0] == "place" && f.size() == 8) {
    const auto slot = ParseNumber<size_t>(f[1]);
    const auto staged = ParseId(f[2]);
    const auto size = ParseNumber<uint64_t>(f[3]);
    const auto crc = ParseNumber<uint32_t>(f[4], 16);
    if (!slot || !staged || !size || !crc) return false;
    std::optional<FileIdentity> old;
    // "-" means that there was nothing to replace and leaves old empty; anything else must parse
    // as an identity.
    if (f[5] != "-" && !(old = ParseId(f[5]))) return false;
    const auto placement = content.placements.add(f[6], f[7], *slot, *staged, *size, *crc);
    if (!placement) return false;
    if (old) {
      content.placements.setReplaces(*placement, true);
      if (!content.placements.setOld(*placement, *old)) return false;
    }
    return true;
  }
  // Both kinds of removal share one layout; the first word alone tells a folder from a file.
  if ((f[0] == "delete" || f[0] == "rmdir") && f.size() == 4) {
    Removal r;
    r.folder = f[0] == "rmdir";
    const auto slot = ParseNumber<size_t>(f[1]);
    if (!slot) return false;
    r.slot = *slot;
    if (f[2] != "-" && !(r.identity = ParseId(f[2]))) return false;
    r.relative = std::string(f[3]);
    content.removals.push_back(std::move(r));
    return true;
  }
  if (f[0] == "switch" && f.size() == 5) {
    const auto id = ParseId(f[1]);
    const auto from = ParseNumber<uint32_t>(f[2], 16);
    const auto to = ParseNumber<uint32_t>(f[3], 16);
    if (!id || !from || !to) return false;
    content.switches.push_back({std::string(f[4]), *id, *from, *to});
    return true;
  }
  return false;
}

}  // namespace

std::string CrcText(uint32_t crc) { return HexWord(crc); }

std::optional<size_t> Placements::add(std::string_view folder, std::string_view name, size_t slot,
                                      const FileIdentity& staged, uint64_t size, uint32_t crc) {
  // Zeroed, so a new placement replaces nothing until setReplaces and setOld say otherwise.
  Record r{};
  const auto device = deviceIndex(staged.device);
  if (!device) return std::nullopt;
  r.stagedDevice = *device;
  r.stagedInode = staged.inode;
  r.size = size;
  r.crc = crc;
  // Files come in runs into one folder.
  r.folder = InternRecent(folders_, folder);
  if (slot > kMaxSlot) return std::nullopt;
  r.slot = static_cast<uint32_t>(slot);
  // Name and record are added together, after the last refusal: one without the other would shift
  // the names of all later placements.
  names_.add(name);
  records_.push_back(r);
  return records_.size() - 1;
}

// Points a placement at another staged file; its folder, name and what it replaces stay. Both
// checks come before the first write, so a refusal leaves the record as it was.
bool Placements::restage(size_t i, size_t slot, const FileIdentity& staged, uint64_t size, uint32_t crc) {
  const auto device = deviceIndex(staged.device);
  if (!device || slot > kMaxSlot) return false;
  records_[i].slot = static_cast<uint32_t>(slot);
  records_[i].stagedDevice = *device;
  records_[i].stagedInode = staged.inode;
  records_[i].size = size;
  records_[i].crc = crc;
  return true;
}

// Does not mark the placement as replacing something; the caller does that with setReplaces, as
// Take does.
bool Placements::setOld(size_t i, const FileIdentity& old) {
  const auto device = deviceIndex(old.device);
  if (!device) return false;
  records_[i].oldDevice = *device;
  records_[i].oldInode = old.inode;
  return true;
}

std::optional<uint16_t> Placements::deviceIndex(uint64_t device) {
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i] == device) return static_cast<uint16_t>(i);
  // Indexes are 16 bits wide: 65536 devices fill 0 to 65535, and one more would wrap round to the
  // first.
  if (devices_.size() > UINT16_MAX) return std::nullopt;
  devices_.push_back(device);
  return static_cast<uint16_t>(devices_.size() - 1);
}

std::string SlotName(size_t slot) { return std::to_string(slot); }
std::string KeptName(size_t slot) { return std::to_string(slot) + ".old"; }
// With 64 slots to a shard, slots 0 to 63 lie in "0" and slot 130 in "2".
std::string ShardName(size_t slot) { return std::to_string(slot / kShardSize); }

// "12.old" gives 12 with kept set, "12" gives 12 without. kept is written even when the name is
// refused.
std::optional<size_t> SlotOfName(std::string_view name, bool& kept) {
  kept = name.size() > 4 && name.substr(name.size() - 4) == ".old";
  if (kept) name.remove_suffix(4);
  // Only the names we give: digits, without leading zeros.
  if (name.empty() || (name.size() > 1 && name[0] == '0')) return std::nullopt;
  return ParseNumber<size_t>(name);
}

// To be asked before a name goes into a record, as the record functions do not check. A tab in a
// name would add a field, and Take would refuse the line though its CRC holds.
bool Recordable(std::string_view text) { return text.find_first_of("\t\n") == std::string_view::npos; }

std::string HeaderRecord(ChangeKind kind, const FileIdentity& home) {
  return Sealed(std::string(kHeader) + "\t" + KindName(kind) + "\t" + IdText(home));
}

std::string FolderRecord(const std::string& relative) { return Sealed("folder\t" + relative); }

// Adds to out rather than returning a line, so that many records can be gathered in one text.
void AppendPlacementRecord(std::string& out, const Placements& placements, size_t i) {
  std::string line = "place\t" + SlotName(placements.slot(i)) + "\t" + IdText(placements.staged(i)) + "\t" +
                     std::to_string(placements.bytes(i)) + "\t" + HexWord(placements.crc(i)) + "\t" +
                     (placements.replaces(i) ? IdText(placements.old(i)) : "-") + "\t";
  line += placements.folder(i);
  line += '\t';
  line += placements.name(i);
  out += Sealed(std::move(line));
}

std::string RemovalRecord(const Removal& r) {
  return Sealed(std::string(r.folder ? "rmdir\t" : "delete\t") + SlotName(r.slot) + "\t" +
                (r.identity ? IdText(*r.identity) : "-") + "\t" + r.relative);
}

std::string SwitchRecord(const TagSwitch& s) {
  return Sealed("switch\t" + IdText(s.identity) + "\t" + HexWord(s.from) + "\t" + HexWord(s.to) + "\t" + s.relative);
}

JournalReading ReadJournal(Folder& staging) {
  JournalReading reading;
  auto file = staging.openRead(kJournalName);
  if (!file) {
    // Only a file that is not there counts as no journal; any other failure to open it is damage.
    if (file.error().missing()) return reading;
    reading.state = JournalReading::State::Damaged;
    reading.damage = "the journal cannot be opened: " + file.error().reason;
    return reading;
  }
  reading.state = JournalReading::State::Empty;
  bool first = true;
  size_t lineNumber = 0;
  // Keeps the first reason: later lines often fail as a consequence.
  const auto damaged = [&reading](std::string why) {
    if (reading.state == JournalReading::State::Damaged) return;
    reading.state = JournalReading::State::Damaged;
    reading.damage = std::move(why);
  };
  const auto take = [&](std::string_view line) {
    ++lineNumber;
    // Every whole line counts, sound or not, and its line end is added by itself because line
    // comes without it. The sums must match the bytes in the file, or no commit would fit.
    reading.crc = Crc32(reading.crc, line);
    reading.crc = Crc32(reading.crc, "\n");
    reading.length += line.size() + 1;
    const auto fields = Unsealed(line);
    if (first) {
      first = false;
      std::optional<ChangeKind> kind;
      std::optional<FileIdentity> home;
      if (fields && fields->size() == 3 && (*fields)[0] == kHeader) {
        kind = KindNamed((*fields)[1]);
        home = ParseId((*fields)[2]);
      }
      if (!kind || !home) return damaged("the journal's first line is not of this program's journals");
      if (reading.state != JournalReading::State::Damaged) reading.state = JournalReading::State::Readable;
      reading.content.kind = *kind;
      reading.content.home = *home;
      return;
    }
    // A bad line does not end the reading: the sound records after it are still taken.
    if (!fields || !Take(reading.content, *fields))
      damaged("line " + std::to_string(lineNumber) + " of the journal fails its check");
  };
  // Read in pieces: the journal of a large change runs to megabytes.
  std::string pending;
  // pending carries the unfinished end of one piece into the next: "ab\ncd" and then "e\n" give
  // the lines "ab" and "cde".
  const Status read = ReadPieces(**file, [&](std::string_view piece) {
    pending.append(piece);
    size_t start = 0;
    for (size_t end = pending.find('\n'); end != std::string::npos; start = end + 1, end = pending.find('\n', start))
      take(std::string_view(pending).substr(start, end - start));
    // Once a piece, after its lines are taken: the views handed to take point into pending and end
    // here.
    pending.erase(0, start);
    return true;
  });
  if (!read) {
    reading.state = JournalReading::State::Damaged;
    reading.damage = "the journal cannot be read: " + read.error().reason;
    return reading;
  }
  // Only the last line can be cut short, by a crash while it was written.
  if (!pending.empty()) {
    // The cut line is in neither length nor crc. An empty file never gets here and stays Empty.
    reading.torn = true;
    if (first) damaged("the journal's first line is cut short");
  }
  return reading;
}

// Takes the length and CRC of all the journal's lines with their line ends, as ReadJournal counts
// them.
std::string CommitRecord(uint64_t journalLength, uint32_t journalCrc) {
  return Sealed("commit\t" + std::to_string(journalLength) + "\t" + HexWord(journalCrc));
}

CommitReading ReadCommit(Folder& staging, const JournalReading& journal) {
  CommitReading reading;
  auto file = staging.openRead(kCommitName);
  if (!file) {
    if (file.error().missing()) return reading;
    reading.state = CommitReading::State::Damaged;
    reading.damage = "the commit cannot be opened: " + file.error().reason;
    return reading;
  }
  // A commit is one short line: what lies past its first few kilobytes is
  // not read.
  constexpr size_t kMostRead = 4352;
  std::string text;
  const Status read = ReadPieces(**file, [&text](std::string_view piece) {
    // Clipped to the room left: with 4000 bytes held, at most 352 more are taken, so the
    // subtraction cannot go below zero.
    text.append(piece.substr(0, kMostRead - text.size()));
    return text.size() < kMostRead;
  });
  if (!read) {
    reading.state = CommitReading::State::Damaged;
    reading.damage = "the commit cannot be read: " + read.error().reason;
    return reading;
  }
  // The commit is made by one write: one cut short never counted, and
  // nothing went in place after it.
  if (text.empty() || text.back() != '\n') {
    reading.state = CommitReading::State::Torn;
    return reading;
  }
  // Unsealed expects a line without its end.
  text.pop_back();
  const auto fields = Unsealed(text);
  if (!fields || fields->size() != 3 || (*fields)[0] != "commit") {
    reading.state = CommitReading::State::Damaged;
    reading.damage = "the commit fails its check";
    return reading;
  }
  const auto length = ParseNumber<uint64_t>((*fields)[1]);
  const auto crc = ParseNumber<uint32_t>((*fields)[2], 16);
  // torn is asked for separately: length and crc leave out a cut last line, so they could match
  // although the file holds more than was committed.
  if (!length || !crc || *length != journal.length || *crc != journal.crc || journal.torn) {
    reading.state = CommitReading::State::Damaged;
    reading.damage = "the journal is not the one its commit vouches for";
    return reading;
  }
  reading.state = CommitReading::State::Valid;
  return reading;
}

}  // namespace kestrel

/*
 * Supplies the cells, headers, colours and fonts of four read-only Qt tables: libraries,
 * information lines, function conflicts and library problems. A setter swaps in new data between
 * the begin and end of a model reset, and the views then ask for it cell by cell and role by role.
 * Three of the models share ownership of the catalogue and keep indexes into its entries, so the
 * catalogue and what was derived from it have to be replaced together. The information lines
 * instead carry their own text in one buffer with end offsets.
 */
#include "ui/list_models.h"

#include <QFont>
#include <algorithm>

#include "platform/files/windows_path.h"
#include "ui/colours.h"
#include "ui/fonts.h"

namespace kestrel::ui {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Rows 1, 3, 5 and so on are coloured; for the others the empty variant leaves the view's own
// background.
QVariant StripedBackground(int row) { return row % 2 == 1 ? QVariant(kPaleYellow) : QVariant(); }

// Answers with nothing for row headers, other roles and sections out of range, so the models can
// end their headerData with it unchecked.
QVariant HeaderTitle(std::initializer_list<const char*> titles, int section, Qt::Orientation orientation, int role) {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(titles.size()))
    return {};
  return QString::fromLatin1(titles.begin()[section]);
}

// The hidden row header of a list names its row for a screen reader, which
// says it beside the column's header as it moves from row to row.
bool IsRowName(Qt::Orientation orientation, int role) {
  return orientation == Qt::Vertical && role == Qt::AccessibleTextRole;
}

// Selectable rows, nothing to edit, drag or check.
constexpr Qt::ItemFlags kRowFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;

}  // namespace

// Accepts a null catalogue, which gives an empty table.
void LibraryListModel::setCatalogue(std::shared_ptr<const Catalogue> catalogue) {
  beginResetModel();
  catalogue_ = std::move(catalogue);
  // A notice left in place would hide the libraries, since rowCount and data look at it first.
  notice_.clear();
  // Rebuilds the rows for the new entries with the sort column and order kept from before.
  order();
  endResetModel();
}

void LibraryListModel::showNotice(const QString& text) {
  beginResetModel();
  // Without a catalogue, entry() finds no library for the notice's row, so the row cannot be taken
  // for one.
  catalogue_.reset();
  rows_.clear();
  notice_ = text;
  endResetModel();
}

void LibraryListModel::sort(int column, Qt::SortOrder order) {
  // A negative column passes and restores the catalogue's order.
  if (column >= ColumnCount) return;
  // Has to precede the reading of the persistent indexes, because views and selections may create
  // theirs in answer to this signal.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<size_t> entries;
  // Notes which library each index stands for while the rows still have their old order.
  for (const QModelIndex& index : before) entries.push_back(rows_[index.row()]);
  sortColumn_ = column;
  sortOrder_ = order;
  // The parameter of the same name hides the method, hence the explicit this.
  this->order();
  // The inverse of rows_: if an index stood for entry 2 and the new rows are {1, 2, 0}, rowOf[2]
  // is 1 and the index moves to row 1. This keeps a selection on its library.
  std::vector<int> rowOf(rows_.size());
  for (size_t row = 0; row < rows_.size(); ++row) rowOf[rows_[row]] = static_cast<int>(row);
  QModelIndexList after;
  for (qsizetype i = 0; i < before.size(); ++i)
    after.push_back(index(rowOf[entries[static_cast<size_t>(i)]], before[i].column()));
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Starts from the catalogue's order rather than the previous one, so equal texts do not depend on
// earlier sorts.
void LibraryListModel::order() {
  const size_t count = catalogue_ ? catalogue_->entries.size() : 0;
  rows_.resize(count);
  for (size_t i = 0; i < count; ++i) rows_[i] = i;
  if (sortColumn_ < 0 || count == 0) return;
  const auto& entries = catalogue_->entries;
  const auto key = [&](size_t entry) -> QString {
    const LibraryEntry& library = entries[entry];
    switch (sortColumn_) {
      case NameColumn: return Text(FileNamePart(library.path));
      case StatusColumn: return Text(StatusText(library.status));
      case VersionColumn: return Text(library.pbVersion);
      default: return Text(SubsystemTags(library.subsystems));
    }
  };
  // Converted once per entry, as the comparison runs many times. Keys are numbered by catalogue
  // entry, not by row.
  std::vector<QString> keys(count);
  for (size_t i = 0; i < count; ++i) keys[i] = key(i);
  // Names as Windows compares them, the other texts as they are shown.
  const Qt::CaseSensitivity cases = sortColumn_ == NameColumn ? Qt::CaseInsensitive : Qt::CaseSensitive;
  const bool descending = sortOrder_ == Qt::DescendingOrder;
  // Descending turns the comparison round instead of reversing the result, so ties keep catalogue
  // order: entries B, a, A sorted by name give a, A, B ascending and B, a, A descending.
  std::stable_sort(rows_.begin(), rows_.end(), [&](size_t a, size_t b) {
    const int compared = QString::compare(keys[a], keys[b], cases);
    return descending ? compared > 0 : compared < 0;
  });
}

// The check for other methods too: -1, a row past the end and a notice give nullptr. The pointer
// is into the catalogue, so do not keep it across a change of the model's data.
const LibraryEntry* LibraryListModel::entry(int row) const {
  if (!catalogue_ || row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return &catalogue_->entries[rows_[row]];
}

std::string LibraryListModel::name(int row) const {
  const LibraryEntry* library = entry(row);
  return library ? FileNamePart(library->path) : std::string();
}

std::string LibraryListModel::status(int row) const {
  const LibraryEntry* library = entry(row);
  return library ? StatusText(library->status) : std::string();
}

// Searches in displayed order and compares exactly, with regard to case, unlike the sorting by
// name.
int LibraryListModel::find(std::string_view name) const {
  if (!catalogue_) return -1;
  for (size_t row = 0; row < rows_.size(); ++row)
    if (FileNamePart(catalogue_->entries[rows_[row]].path) == name) return static_cast<int>(row);
  return -1;
}

int LibraryListModel::rowCount(const QModelIndex& parent) const {
  // A table has no rows below a cell, so a valid parent yields 0.
  if (parent.isValid()) return 0;
  if (!notice_.isEmpty()) return 1;
  return static_cast<int>(rows_.size());
}

int LibraryListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant LibraryListModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  // While a notice shows, its first cell answers with the text and the other cells and roles stay
  // empty, without colours or stripes.
  if (!notice_.isEmpty()) return role == Qt::DisplayRole && row == 0 && index.column() == NameColumn ? notice_ : QVariant();
  const LibraryEntry* library = entry(row);
  if (library == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case NameColumn: return Text(FileNamePart(library->path));
        case StatusColumn: return Text(StatusText(library->status));
        case VersionColumn: return Text(library->pbVersion);
        case SubsystemsColumn: return Text(SubsystemTags(library->subsystems));
        default: return {};
      }
    case Qt::ForegroundRole:
      if (index.column() != StatusColumn) return {};
      return IsEnabled(*library) ? kGreen : kRed;
    case Qt::BackgroundRole:
      return StripedBackground(row);
    case Qt::AccessibleDescriptionRole:
      // The row's status with its name, so that it is heard without moving to it.
      return index.column() == NameColumn ? QVariant("Status: " + Text(StatusText(library->status))) : QVariant();
    default:
      return {};
  }
}

QVariant LibraryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // No range check is needed here: name() is empty for a section without a library.
  if (IsRowName(orientation, role)) return Text(name(section));
  return HeaderTitle({"Name", "Status", "PB version", "Subsystems"}, section, orientation, role);
}

Qt::ItemFlags LibraryListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? kRowFlags : Qt::NoItemFlags;
}

InfoLines InfoLines::Of(FileSystem& fs, Interaction& ui, const Catalogue& catalogue, const std::string& name) {
  InfoLines lines;
  ForEachLibraryInfoLine(fs, ui, catalogue, name,
                         [&lines](std::string_view text, InfoLineKind kind) { lines.add(text, kind); });
  return lines;
}

InfoLines InfoLines::Notice(std::string_view text) {
  InfoLines lines;
  lines.add(text, InfoLineKind::Plain);
  return lines;
}

void InfoLines::add(std::string_view text, InfoLineKind kind) {
  text_.append(text);
  // Offsets rather than pointers, since the buffer may move as it grows. The lines "ab", "" and
  // "cde" store the ends 2, 2 and 5.
  ends_.push_back(text_.size());
  kinds_.push_back(kind);
}

std::string_view InfoLines::text(int line) const {
  const size_t start = line == 0 ? 0 : ends_[line - 1];
  return std::string_view(text_).substr(start, ends_[line] - start);
}

void InfoLinesModel::setLines(InfoLines lines) {
  beginResetModel();
  lines_ = std::move(lines);
  endResetModel();
}

int InfoLinesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : lines_.size(); }

int InfoLinesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant InfoLinesModel::data(const QModelIndex& index, int role) const {
  const int line = index.row();
  // Guards the unchecked lookups in InfoLines below.
  if (line < 0 || line >= lines_.size() || index.column() != 0) return {};
  const InfoLineKind kind = lines_.kind(line);
  switch (role) {
    case Qt::DisplayRole:
      return Text(lines_.text(line));
    case Qt::ForegroundRole:
      switch (kind) {
        case InfoLineKind::Heading: return kBlue;
        case InfoLineKind::EnabledStatus: return kGreen;
        case InfoLineKind::DisabledStatus: return kRed;
        default: return {};
      }
    case Qt::FontRole:
      switch (kind) {
        case InfoLineKind::Heading: return Font(LineFont::Heading);
        case InfoLineKind::Function: return Font(LineFont::Bold);
        case InfoLineKind::Description: return Font(LineFont::Italic);
        case InfoLineKind::Plain: return Font(LineFont::Regular);
        default: return {};
      }
    case Qt::AccessibleTextRole:
      // A blank line has no text to read out, so it is given words of its own.
      return lines_.text(line).empty() ? QStringLiteral("Blank line") : Text(lines_.text(line));
    case Qt::AccessibleDescriptionRole:
      // What the face and colour of the line show.
      switch (kind) {
        case InfoLineKind::Heading: return QStringLiteral("Heading");
        case InfoLineKind::Function: return QStringLiteral("Function; Enter opens its help page");
        case InfoLineKind::Description: return QStringLiteral("Description of the function above");
        default: return {};
      }
    default:
      return {};
  }
}

QVariant InfoLinesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The column has no title on screen; a screen reader still names it.
  if (orientation == Qt::Horizontal && role == Qt::AccessibleTextRole && section == 0) return QStringLiteral("Line");
  // Sections count from 0 and spoken lines from 1.
  if (IsRowName(orientation, role)) return QStringLiteral("Line %1").arg(section + 1);
  return HeaderTitle({""}, section, orientation, role);
}

Qt::ItemFlags InfoLinesModel::flags(const QModelIndex& index) const {
  return index.isValid() ? kRowFlags : Qt::NoItemFlags;
}

void ConflictListModel::setCatalogue(FileSystem& fs, std::shared_ptr<const Catalogue> catalogue) {
  beginResetModel();
  catalogue_ = std::move(catalogue);
  // The argument has been moved from by now, so the search uses the member. The conflicts refer to
  // entries of this very catalogue.
  conflicts_ = catalogue_ ? FindFunctionConflicts(fs, *catalogue_) : std::vector<FunctionConflict>();
  endResetModel();
}

int ConflictListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(conflicts_.size());
}

int ConflictListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant ConflictListModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  // Also covers a missing catalogue: there are then no conflicts, so catalogue_ is not
  // dereferenced below.
  if (row < 0 || row >= rowCount()) return {};
  const FunctionConflict& conflict = conflicts_[row];
  switch (role) {
    case Qt::DisplayRole:
      return index.column() == 0 ? Text(conflict.name) : Text(ConflictLibraries(*catalogue_, conflict.entries));
    case Qt::BackgroundRole:
      return StripedBackground(row);
    default:
      return {};
  }
}

QVariant ConflictListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Unlike a library's name, the conflict is indexed directly, so the section is checked first; a
  // bad one falls through to HeaderTitle, which returns nothing for a row header.
  if (IsRowName(orientation, role) && section >= 0 && section < rowCount()) return Text(conflicts_[section].name);
  return HeaderTitle({"Function", "Libraries"}, section, orientation, role);
}

Qt::ItemFlags ConflictListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? kRowFlags : Qt::NoItemFlags;
}

void ProblemListModel::setCatalogue(FileSystem& fs, const Installation& installation,
                                    std::shared_ptr<const Catalogue> catalogue) {
  beginResetModel();
  catalogue_ = std::move(catalogue);
  // Searched during the reset, so views do not see the new catalogue with the old problems.
  problems_ = catalogue_ ? FindLibraryProblems(fs, installation, *catalogue_) : std::vector<LibraryProblem>();
  endResetModel();
}

std::string ProblemListModel::name(int row) const {
  // Lets callers pass the -1 of an empty selection and get an empty name.
  if (row < 0 || row >= rowCount()) return {};
  return FileNamePart(catalogue_->entries[problems_[row].entry].path);
}

int ProblemListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(problems_.size());
}

int ProblemListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant ProblemListModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  if (row < 0 || row >= rowCount()) return {};
  const LibraryProblem& problem = problems_[row];
  // The problem holds the position of its library in the catalogue, not a copy of it.
  const LibraryEntry& library = catalogue_->entries[problem.entry];
  switch (role) {
    case Qt::DisplayRole:
      return index.column() == 0 ? Text(FileNamePart(library.path)) : Text(LibraryProblemDetail(*catalogue_, problem));
    case Qt::ForegroundRole:
      // Just the detail of a missing library turns red; a disabled one keeps the view's text
      // colour.
      return index.column() == 1 && problem.kind == ProblemKind::Missing ? QVariant(kRed) : QVariant();
    case Qt::BackgroundRole:
      return StripedBackground(row);
    default:
      return {};
  }
}

QVariant ProblemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (IsRowName(orientation, role) && section >= 0 && section < rowCount())
    return Text(FileNamePart(catalogue_->entries[problems_[section].entry].path));
  return HeaderTitle({"Library", "Problem"}, section, orientation, role);
}

Qt::ItemFlags ProblemListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? kRowFlags : Qt::NoItemFlags;
}

}  // namespace kestrel::ui

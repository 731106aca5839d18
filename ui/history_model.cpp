/*
 * Reads the recorded changes of an installation and presents them as a flat, read-only table.
 * ReadHistory() fetches the changes, setChanges() sorts them into the model, and data() turns a
 * row into text through the Change...() functions, which work without the model. Row access goes
 * through change(), whose range check the other methods rely on.
 */
#include "ui/history_model.h"

#include <algorithm>
#include <ctime>

#include "ui/colours.h"

namespace kestrel::ui {
namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Two different outcomes of opening are kept apart: a failure is passed on as the error, while a
// successful open that yields no record gives an empty list, just as an empty installation does.
Result<std::vector<RecordedChange>> ReadHistory(FileSystem& fs, const Installation& installation) {
  if (installation.empty()) return std::vector<RecordedChange>();
  auto record = Record::OpenForReading(fs, installation.home());
  if (!record) return record.error();
  if (!*record) return std::vector<RecordedChange>();
  return (*record)->changes(false);
}

std::string ChangeTime(int64_t seconds) {
  // Starts empty, so a time that localtime_r cannot convert gives an empty string.
  char when[32] = "";
  const time_t at = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&at, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  return when;
}

std::string ChangeLibraries(const RecordedChange& change) {
  std::string names;
  for (const std::string& name : change.names) names += (names.empty() ? "" : ", ") + name;
  return names;
}

std::string ChangeActionText(const RecordedChange& change) {
  std::string text = ActionText(change.action);
  if (change.undoneBy) text += " (undone)";
  return text;
}

// Sorting happens inside the reset, so views never see the rows half ordered. Changes 3, 7 and 5
// become rows 7, 5, 3. Pointers handed out earlier by change() are invalid afterwards.
void HistoryListModel::setChanges(std::vector<RecordedChange> changes) {
  beginResetModel();
  changes_ = std::move(changes);
  std::stable_sort(changes_.begin(), changes_.end(),
                   [](const RecordedChange& a, const RecordedChange& b) { return a.number > b.number; });
  endResetModel();
}

const RecordedChange* HistoryListModel::change(int row) const {
  // Checked before the cast to size_t, which would turn -1 into a huge index. An invalid
  // QModelIndex has row -1, so data() gets nullptr for it and returns nothing.
  if (row < 0 || row >= rowCount()) return nullptr;
  return &changes_[static_cast<size_t>(row)];
}

int HistoryListModel::find(int64_t number) const {
  for (size_t row = 0; row < changes_.size(); ++row)
    if (changes_[row].number == number) return static_cast<int>(row);
  return -1;
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
  // A table has no children, so a valid parent must report none.
  return parent.isValid() ? 0 : static_cast<int>(changes_.size());
}

int HistoryListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
  const RecordedChange* shown = change(index.row());
  if (shown == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case DateColumn: return Text(ChangeTime(shown->time));
        case ActionColumn: return Text(ChangeActionText(*shown));
        case LibrariesColumn: return Text(ChangeLibraries(*shown));
        default: return {};
      }
    case Qt::ForegroundRole:
      return shown->undoneBy ? QVariant(kUndoneGrey) : QVariant();
    case Qt::BackgroundRole:
      // Rows count from 0, so the newest change stays plain and rows 1, 3, 5 are tinted.
      return index.row() % 2 == 1 ? QVariant(kPaleYellow) : QVariant();
    case Qt::ToolTipRole:
      // Where an install came from, which the row has no room for.
      return index.column() == LibrariesColumn && !shown->archive.empty() ? QVariant(Text("From " + shown->archive))
                                                                          : QVariant();
    default:
      return {};
  }
}

QVariant HistoryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The hidden row header names the row for a screen reader.
  if (orientation == Qt::Vertical && role == Qt::AccessibleTextRole) {
    const RecordedChange* named = change(section);
    // Uses the change's own number, not its position: with change 12 the newest, row 0 is named
    // "Change 12".
    return named ? QVariant(QStringLiteral("Change %1").arg(named->number)) : QVariant();
  }
  static const char* const kTitles[] = {"Date", "Action", "Libraries"};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) return {};
  return QString::fromLatin1(kTitles[section]);
}

Qt::ItemFlags HistoryListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

}  // namespace kestrel::ui

// The data behind the "History" tab: the changes the installation's record
// holds, newest first.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <string>
#include <vector>

#include "common/installation.h"
#include "platform/files/files.h"
#include "platform/result.h"
#include "record/record.h"

namespace kestrel::ui {

// The settled changes of the installation's record, read without making or
// changing anything; none when it has no record or there is no installation.
// A record that cannot be trusted is an error that says why.
Result<std::vector<RecordedChange>> ReadHistory(FileSystem& fs, const Installation& installation);

// When a change was made, to the minute, in the machine's time zone, as
// the command line prints it: "2026-12-18 07:20".
std::string ChangeTime(int64_t seconds);
// The libraries a change concerns, as the list shows them: "ChartLib, Gauge".
std::string ChangeLibraries(const RecordedChange& change);
// What a change did, as the list says it; one that an undo reversed says so
// in words: "disable (undone)".
std::string ChangeActionText(const RecordedChange& change);

// One row per recorded change, newest first: date, action, libraries. A
// reversed change is drawn grey besides; every second row has a pale
// background.
class HistoryListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { DateColumn, ActionColumn, LibrariesColumn, ColumnCount };

  using QAbstractTableModel::QAbstractTableModel;

  // The changes in any order; shown by their numbers, the newest first.
  void setChanges(std::vector<RecordedChange> changes);

  // The change of a row; nullptr for no such row.
  const RecordedChange* change(int row) const;
  // The row of the change of that number, or -1.
  int find(int64_t number) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<RecordedChange> changes_;
};

}  // namespace kestrel::ui

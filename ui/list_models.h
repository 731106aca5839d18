// The data behind the main window's lists: the installed libraries, the
// information lines of one library and the function conflicts. How a cell
// looks (colour, font) comes from what it shows, through the item roles,
// never from its text.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/conflicts.h"
#include "catalogue/health.h"
#include "common/installation.h"

namespace kestrel::ui {

// One row per library of the catalogue: name, status, compiler version,
// subsystems. The status is green when enabled, red when disabled; every
// second row has a pale background.
class LibraryListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { NameColumn, StatusColumn, VersionColumn, SubsystemsColumn, ColumnCount };

  using QAbstractTableModel::QAbstractTableModel;

  void setCatalogue(std::shared_ptr<const Catalogue> catalogue);
  // Instead of the libraries: one row with the text in the first column.
  void showNotice(const QString& text);

  // The library of a row; nullptr for none (no such row, or a notice).
  const LibraryEntry* entry(int row) const;
  // Its file name and status as shown; empty for no library.
  std::string name(int row) const;
  std::string status(int row) const;
  // The first row of the library of that name, or -1.
  int find(std::string_view name) const;

  // Rows ordered by the texts of a column (names without regard to case),
  // libraries with equal texts in catalogue order; kept for the catalogues
  // that follow. Column -1: the catalogue's own order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  int sortColumn() const { return sortColumn_; }
  Qt::SortOrder sortOrder() const { return sortOrder_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  void order();

  std::shared_ptr<const Catalogue> catalogue_;
  QString notice_;
  std::vector<size_t> rows_;  // the catalogue entry of each row
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

// The lines of the information view with their kinds, kept in one buffer: a
// library may declare a million functions.
class InfoLines {
 public:
  // A view of the library name in the catalogue, its functions read from
  // its file now; a file that cannot be read is reported through ui.
  static InfoLines Of(FileSystem& fs, Interaction& ui, const Catalogue& catalogue, const std::string& name);
  // One line of plain text.
  static InfoLines Notice(std::string_view text);

  void add(std::string_view text, InfoLineKind kind);
  int size() const { return static_cast<int>(kinds_.size()); }
  std::string_view text(int line) const;
  InfoLineKind kind(int line) const { return kinds_[line]; }

 private:
  std::string text_;
  std::vector<size_t> ends_;
  std::vector<InfoLineKind> kinds_;
};

// The information view: headings large, bold and blue; the status green or
// red; functions bold and their descriptions italic, in a fixed-pitch face;
// every other line in that face too, but plain. The status stays in the
// window's face.
class InfoLinesModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  void setLines(InfoLines lines);
  const InfoLines& lines() const { return lines_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  InfoLines lines_;
};

// One row per function that more than one library declares: its name and
// the libraries with their status, every second row with a pale background.
class ConflictListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // The conflicts of the catalogue, found now: its libraries are read
  // through fs.
  void setCatalogue(FileSystem& fs, std::shared_ptr<const Catalogue> catalogue);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::shared_ptr<const Catalogue> catalogue_;
  std::vector<FunctionConflict> conflicts_;
};

// One row per library that uses a library the installation lacks or holds
// only disabled: the library, and what it uses and why that fails ("uses X,
// which is not installed", red; "..., which is disabled"), with " (NAME is
// disabled)" after a library that is disabled itself.
class ProblemListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // The problems of the catalogue, found now below the installation.
  void setCatalogue(FileSystem& fs, const Installation& installation, std::shared_ptr<const Catalogue> catalogue);
  // The library a row names; empty for none.
  std::string name(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::shared_ptr<const Catalogue> catalogue_;
  std::vector<LibraryProblem> problems_;
};

}  // namespace kestrel::ui

// The item models of the viewer's panes: the table of contents as a tree
// and the keyword index as a filtered list, both read straight from the
// parsed sitemaps.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <functional>

#include "help/sitemap.h"

class QStyle;

namespace kestrel {

// The table of contents as a tree, read straight from the parsed sitemap so
// that a huge one costs only the rows in view.
class SitemapTreeModel : public QAbstractItemModel {
 public:
  SitemapTreeModel(QObject* parent, const QStyle* style) : QAbstractItemModel(parent), style_(style) {}

  // Runs change (which fills the sitemap) while views know the model is being replaced.
  void reset(const Sitemap* map, std::function<bool(const SitemapEntry&)> present,
             const std::function<void()>& change);
  const SitemapEntry* entry(const QModelIndex& index) const {
    return index.isValid() ? &map_->entries[index.internalId()] : nullptr;
  }
  QModelIndex indexOf(int entry) const {
    return createIndex(map_->entries[static_cast<size_t>(entry)].row, 0, quintptr(entry));
  }

  QModelIndex index(int row, int column, const QModelIndex& parent) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex&) const override { return 1; }
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  const std::vector<int>* childrenOf(const QModelIndex& parent) const;

  const Sitemap* map_ = nullptr;
  std::function<bool(const SitemapEntry&)> present_;
  const QStyle* style_;
  mutable QIcon book_;
  mutable QIcon page_;
};

// The keywords in file order, sub-keywords indented below theirs.
class KeywordListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void reset(const Sitemap* map, const std::function<void()>& change);
  const Sitemap* map() const { return map_; }
  int rowCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  const Sitemap* map_ = nullptr;
};

// Keywords that hold the filter text, and sub-keywords of those.
class KeywordFilter : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void setNeedle(const QString& needle);
  bool matches(const SitemapEntry& e) const { return e.name.contains(needle_, Qt::CaseInsensitive); }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex&) const override;

 private:
  QString needle_;
};

}  // namespace kestrel

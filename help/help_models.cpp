// The item models of the help viewer's contents and index panes.
#include "help/help_models.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <algorithm>

namespace kestrel {

// Serves rows straight from Sitemap vectors that the caller owns. A tree index carries its entry's
// position in the vector as internal id, and the parent, row and children stored in the entries
// give the rest. A sitemap is therefore filled or replaced through reset, as older indexes would
// point at the wrong entries. The keyword model is flat, and its filter looks up the same entries
// by source row.
void SitemapTreeModel::reset(const Sitemap* map, std::function<bool(const SitemapEntry&)> present,
                             const std::function<void()>& change) {
  beginResetModel();
  change();
  map_ = map;
  present_ = std::move(present);
  endResetModel();
}

QModelIndex SitemapTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const std::vector<int>* children = childrenOf(parent);
  if (!children || column != 0 || row < 0 || row >= static_cast<int>(children->size())) return {};
  return createIndex(row, 0, quintptr((*children)[static_cast<size_t>(row)]));
}

QModelIndex SitemapTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  const int parent = map_->entries[child.internalId()].parent;
  return parent == -1 ? QModelIndex() : indexOf(parent);
}

int SitemapTreeModel::rowCount(const QModelIndex& parent) const {
  const std::vector<int>* children = childrenOf(parent);
  return children ? static_cast<int>(children->size()) : 0;
}

QVariant SitemapTreeModel::data(const QModelIndex& index, int role) const {
  const SitemapEntry* e = entry(index);
  if (!e) return {};
  switch (role) {
    case Qt::DisplayRole:
      return e->name;
    case Qt::DecorationRole:
      // Loaded when first shown: the icon theme is slow to ask.
      if (book_.isNull()) {
        book_ = style_->standardIcon(QStyle::SP_DirClosedIcon);
        page_ = style_->standardIcon(QStyle::SP_FileIcon);
      }
      return e->children.empty() ? page_ : book_;
    // The test for topics comes first because the viewer's present_ reads topics.front(); a
    // heading without topics keeps its normal colour.
    case Qt::ForegroundRole:
      // An entry whose page is not in the file is shown, but greyed.
      if (!e->topics.empty() && present_ && !present_(*e)) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
      return {};
    default:
      return {};
  }
}

const std::vector<int>* SitemapTreeModel::childrenOf(const QModelIndex& parent) const {
  if (!map_) return nullptr;
  return parent.isValid() ? &map_->entries[parent.internalId()].children : &map_->roots;
}

void KeywordListModel::reset(const Sitemap* map, const std::function<void()>& change) {
  beginResetModel();
  change();
  map_ = map;
  endResetModel();
}

int KeywordListModel::rowCount(const QModelIndex& parent) const {
  // Only the invisible root has rows; a count under a valid parent would turn the list into a
  // tree.
  return map_ && !parent.isValid() ? static_cast<int>(map_->entries.size()) : 0;
}

QVariant KeywordListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !map_ || !index.isValid()) return {};
  const SitemapEntry& e = map_->entries[static_cast<size_t>(index.row())];
  // Four spaces a level, up to eight levels: depth 2 gives 8 spaces, depth 12 gives 32.
  return e.depth == 0 ? e.name : QString(std::min(e.depth, 8) * 4, u' ') + e.name;
}

void KeywordFilter::setNeedle(const QString& needle) {
  needle_ = needle.trimmed();
  invalidateFilter();
}

bool KeywordFilter::filterAcceptsRow(int row, const QModelIndex&) const {
  if (needle_.isEmpty()) return true;
  const Sitemap* map = static_cast<const KeywordListModel*>(sourceModel())->map();
  const SitemapEntry& e = map->entries[static_cast<size_t>(row)];
  // Only the direct parent is asked, so a keyword two levels below a match is left out unless it
  // or its own parent matches too.
  return matches(e) || (e.parent != -1 && matches(map->entries[static_cast<size_t>(e.parent)]));
}

}  // namespace kestrel

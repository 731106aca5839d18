#include "ui/anchoring.h"

#include <QEvent>
#include <QLabel>
#include <algorithm>

namespace kestrel::ui {

Anchoring::Anchoring(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

void Anchoring::anchor(QWidget* gadget, Qt::Edges edges) {
  auto it = std::find_if(anchors_.begin(), anchors_.end(), [&](const Anchor& a) { return a.gadget == gadget; });
  if (it == anchors_.end()) it = anchors_.insert(anchors_.end(), Anchor{});
  const int width = window_->width();
  const int height = window_->height();
  const QRect rect = gadget->geometry();
  *it = {gadget, edges, width - rect.x(), height - rect.y(), width - (rect.x() + rect.width()),
         height - (rect.y() + rect.height())};
}

bool Anchoring::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Resize) layOut();
  return false;
}

// Positions come from the window's current client size and the current
// positions of the edges that stay, so laying out twice changes nothing.
void Anchoring::layOut() {
  const int width = window_->width();
  const int height = window_->height();
  bool repaint = false;
  for (const Anchor& anchor : anchors_) {
    QWidget* gadget = anchor.gadget;
    if (gadget == nullptr) continue;
    QRect rect = gadget->geometry();
    if (anchor.edges & Qt::TopEdge) rect.moveTop(height - anchor.top);
    if (anchor.edges & Qt::BottomEdge) rect.setHeight(height - rect.y() - anchor.bottom);
    if (anchor.edges & Qt::LeftEdge) rect.moveLeft(width - anchor.left);
    if (anchor.edges & Qt::RightEdge) rect.setWidth(width - rect.x() - anchor.right);
    // A window made smaller than the anchored layout allows collapses the
    // gadget instead of giving it a negative size.
    gadget->setGeometry(rect.x(), rect.y(), std::max(rect.width(), 0), std::max(rect.height(), 0));
    // A static text leaves traces of its old place unless the window repaints.
    if (qobject_cast<QLabel*>(gadget) != nullptr) repaint = true;
  }
  if (repaint) window_->update();
}

}  // namespace kestrel::ui

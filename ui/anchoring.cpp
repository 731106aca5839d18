#include "ui/anchoring.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "ui/gadgets.h"

namespace kestrel::ui {
namespace {

struct AnchorRecord {
  int gadget = 0;
  QPointer<QWidget> widget;
  QPointer<QWidget> window;  // the top-level window; also the container
  int lockLeft = 0;
  int lockTop = 0;
  int lockRight = 0;
  int lockBottom = 0;
  int distanceLeft = 0;
  int distanceTop = 0;
  int distanceRight = 0;
  int distanceBottom = 0;
  int redrawContainer = 0;
};

void LayoutPass(QWidget* window);

class AnchorHooks : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      if (auto* window = qobject_cast<QWidget*>(watched); window != nullptr && window->isWindow())
        LayoutPass(window);
    }
    return false;
  }
};

struct Anchoring {
  std::vector<AnchorRecord> records;
  std::vector<QPointer<QWidget>> hooked;
  std::unique_ptr<AnchorHooks> hooks;
};

Anchoring& State() {
  static Anchoring anchoring;
  return anchoring;
}

void Hook(QWidget* window) {
  auto& hooked = State().hooked;
  hooked.erase(std::remove_if(hooked.begin(), hooked.end(), [](const QPointer<QWidget>& p) { return p.isNull(); }),
               hooked.end());
  if (std::any_of(hooked.begin(), hooked.end(), [&](const QPointer<QWidget>& p) { return p.data() == window; }))
    return;
  if (!State().hooks) State().hooks = std::make_unique<AnchorHooks>();
  window->installEventFilter(State().hooks.get());
  hooked.emplace_back(window);
}

// Positions come from the window's current client size and the current
// positions of unlocked edges only, so running a pass twice changes nothing.
void LayoutPass(QWidget* window) {
  const int W = window->width();
  const int H = window->height();
  bool repaint = false;
  for (const AnchorRecord& record : State().records) {
    QWidget* widget = record.widget;
    if (widget == nullptr || record.window.data() != window) continue;
    int x = widget->x();
    int y = widget->y();
    int width = widget->width();
    int height = widget->height();
    if (record.lockTop == 0) y = H - record.distanceTop;
    if (record.lockBottom == 1) height = H - y - record.distanceBottom;
    if (record.lockLeft == 0) x = W - record.distanceLeft;
    if (record.lockRight == 1) width = W - x - record.distanceRight;
    // A window made smaller than the anchored layout allows collapses the
    // gadget instead of giving it a negative size.
    widget->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    if (record.redrawContainer == 1) repaint = true;
  }
  if (repaint) window->update();
}

}  // namespace

void StartAnchoring() { EndAnchoring(); }

void EndAnchoring() {
  State().hooks.reset();  // removes its filters
  State().records.clear();
  State().hooked.clear();
}

int AnchorGadget(int gadget, int lockLeft, int lockTop, int lockRight, int lockBottom) {
  QWidget* widget = GadgetWidget(gadget);
  if (widget == nullptr) return 2;
  auto& records = State().records;
  auto it = std::find_if(records.begin(), records.end(), [&](const AnchorRecord& r) { return r.gadget == gadget; });
  if (it == records.end()) it = records.insert(records.end(), AnchorRecord{});
  AnchorRecord& record = *it;
  record.gadget = gadget;
  record.widget = widget;
  record.lockLeft = lockLeft;
  record.lockTop = lockTop;
  record.lockRight = lockRight;
  record.lockBottom = lockBottom;
  // Text gadgets leave traces of their old position unless the window repaints.
  if (qobject_cast<QLabel*>(widget) != nullptr) record.redrawContainer = 1;

  QWidget* window = widget->window();
  Hook(window);
  record.window = window;

  const int W = window->width();
  const int H = window->height();
  const QRect rect = widget->geometry();
  if (lockLeft == 0) record.distanceLeft = W - rect.x();
  if (lockTop == 0) record.distanceTop = H - rect.y();
  if (lockRight == 1) record.distanceRight = W - (rect.x() + rect.width());
  if (lockBottom == 1) record.distanceBottom = H - (rect.y() + rect.height());
  return 1;
}

int AnchorCount() { return static_cast<int>(State().records.size()); }

}  // namespace kestrel::ui

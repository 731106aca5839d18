/*
 * Keeps the last column of registered lists fitted to the list's width and scrolls lists home when
 * their window is maximised or restored. Registering a gadget stores a record under its number and
 * hooks the list, its viewport, its header and its window to one shared filter object. The filter
 * and the connected signals look the record up by object and then fit at once, or post a re-fit
 * that measures the columns again first. Records, hooks and the fitting flag share one state,
 * which ending the facility empties, so lists must be registered again afterwards.
 */
#include "ui/list_facility.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <memory>
#include <vector>

#include "ui/gadgets.h"
#include "ui/report_list.h"

namespace kestrel::ui {
namespace {

// The re-fit request is posted, so that it runs after the event that caused it.
const QEvent::Type kRefitEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A record outlives its widgets: when a list or window is destroyed its QPointer turns null, so
// code that uses a record tests the pointer first.
struct ManagedList {
  QPointer<QWidget> window;
  int gadget = 0;
  QPointer<ReportList> list;
  int lastColumn = 0;
  // -1 stands for a last column of zero width or for no columns; FitLastColumn takes a negative
  // value to mean sizing the column to its contents.
  int lastColumnWidth = 0;
  int columnsWidth = 0;
  int fitLastColumn = 0;
  // Set by a fit in a maximised window, so that the first fit after it goes back to the width
  // stored earlier instead of storing the stretched one.
  int fittedWhileMaximized = 0;
  // The list's width when its client area last changed size.
  int outerWidth = -1;
};

class ListHooks;

struct Facility {
  std::vector<ManagedList> records;
  std::vector<QPointer<QObject>> hooked;
  int anyFit = 0;
  std::unique_ptr<ListHooks> hooks;
  QPointer<QHeaderView> pressedHeader;
  bool dividerMoved = false;
};

Facility& State() {
  static Facility facility;
  return facility;
}

ManagedList* RecordOfGadget(int gadget) {
  for (ManagedList& record : State().records)
    if (record.gadget == gadget) return &record;
  return nullptr;
}

ManagedList* RecordOfList(const QObject* list) {
  for (ManagedList& record : State().records)
    if (record.list != nullptr && record.list.data() == list) return &record;
  return nullptr;
}

ManagedList* RecordOfViewport(const QObject* viewport) {
  for (ManagedList& record : State().records)
    if (record.list != nullptr && record.list->viewport() == viewport) return &record;
  return nullptr;
}

int ScrollBarExtent(const ReportList* list) {
  return list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list->verticalScrollBar());
}

void PostRefit(ReportList* list) {
  // The event queue takes ownership of the event and deletes it after delivery, hence the plain
  // new.
  if (list != nullptr) QCoreApplication::postEvent(list, new QEvent(kRefitEvent));
}

// Measures the columns as they are now. A re-fit runs it before FitLastColumn; a plain resize of
// the list does not, so the stored widths survive that.
void Bookkeeping(ManagedList& record) {
  ReportList* list = record.list;
  if (list == nullptr) return;
  record.lastColumn = list->columnCount() - 1;
  const int width = record.lastColumn >= 0 ? list->columnWidth(record.lastColumn) : 0;
  record.lastColumnWidth = width == 0 ? -1 : width;
  // Three columns of 100 give 301 here, plus the scroll bar's extent if the list is scrolled down.
  // FitLastColumn fills only when the list is wider than this sum.
  int total = 1;
  for (int column = 0; column < list->columnCount(); ++column) total += list->columnWidth(column);
  if (list->verticalScrollBar()->value() != 0) total += ScrollBarExtent(list);
  record.columnsWidth = total;
}

void FitLastColumn(ManagedList& record) {
  ReportList* list = record.list;
  if (list == nullptr || State().anyFit != 1 || record.fitLastColumn != 1) return;
  const int last = list->columnCount() - 1;
  if (last < 0) return;
  if (record.window != nullptr && record.window->isMaximized()) {
    list->fillLastColumn();
    record.fittedWhileMaximized = 1;
    return;
  }
  // Coming from a maximised fit, the column still has its stretched width, so the stored one is
  // kept and just the mark is cleared.
  if (record.fittedWhileMaximized == 0)
    record.lastColumnWidth = list->columnWidth(last) + 1;
  else
    record.fittedWhileMaximized = 0;
  if (list->width() > record.columnsWidth) {
    // The column then ends at the client border, so no horizontal scroll bar shows.
    list->fillLastColumn();
  } else if (record.lastColumnWidth < 0) {
    // Reached only after a maximised fit, since otherwise the stored width has just been set to at
    // least 0 + 1.
    list->sizeColumnToContents(last);
  } else {
    // Wider than the client area: the horizontal scroll bar shows.
    list->setColumnWidth(last, record.lastColumnWidth);
  }
}

// The client area also changes width without the list changing size, when
// a vertical scroll bar comes or goes with the rows. Columns that ended at
// the old border, or now end short of the new one, are fitted to it again;
// columns wider than the list are left to the horizontal scroll bar.
void RefitToClientWidth(ManagedList& record, int before, int after) {
  ReportList* list = record.list;
  if (list == nullptr) return;
  // A change that comes with the list's own resize is the fitting's business.
  const bool listResized = list->width() != record.outerWidth;
  // Stored before the early return, so that the next change is compared with this width. The
  // initial -1 makes the first change count as a resize of the list.
  record.outerWidth = list->width();
  if (listResized || State().anyFit != 1 || record.fitLastColumn != 1 || list->columnCount() == 0) return;
  int total = 0;
  for (int column = 0; column < list->columnCount(); ++column) total += list->columnWidth(column);
  // With columns totalling 350, a client width going from 350 to 333 matches the old border and
  // one going from 333 to 360 leaves a gap, so both are filled. A total of 400 against 360 is left
  // alone.
  if (total == before || total < after) list->fillLastColumn();
}

// Maximising or restoring the window brings its scrolled lists back to their
// first row and leftmost position.
void ResetHomePositions(const QWidget* window) {
  for (ManagedList& record : State().records) {
    ReportList* list = record.list;
    if (list == nullptr || record.window.data() != window) continue;
    QScrollBar* horizontal = list->horizontalScrollBar();
    QScrollBar* vertical = list->verticalScrollBar();
    if (horizontal->value() == 0 && vertical->value() == 0) continue;
    // Painting is held back while both bars move, so the list is not drawn at the halfway
    // position.
    list->setUpdatesEnabled(false);
    horizontal->setValue(0);
    vertical->setValue(0);
    list->setUpdatesEnabled(true);
  }
}

class ListHooks : public QObject {
 public:
  // Serves lists, their viewports, header viewports and windows alike, so each case first works
  // out what kind of object it was given. Apart from the re-fit request, events are passed on.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == kRefitEvent) {
      if (ManagedList* record = RecordOfList(watched)) {
        Bookkeeping(*record);
        FitLastColumn(*record);
      }
      return true;
    }
    switch (event->type()) {
      case QEvent::Resize: {
        auto* resize = static_cast<QResizeEvent*>(event);
        // A change of height alone cannot alter how the columns fit.
        if (resize->oldSize().width() == resize->size().width()) break;
        if (ManagedList* record = RecordOfViewport(watched))
          RefitToClientWidth(*record, resize->oldSize().width(), resize->size().width());
        break;
      }
      case QEvent::WindowStateChange: {
        auto* window = qobject_cast<QWidget*>(watched);
        if (window == nullptr || !window->isWindow()) break;
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        const Qt::WindowStates now = window->windowState();
        const bool maximise = now.testFlag(Qt::WindowMaximized) && !before.testFlag(Qt::WindowMaximized);
        // Leaving the minimised state for the normal one also counts as a restore; going from
        // maximised to minimised counts as neither.
        const bool restore = !now.testFlag(Qt::WindowMaximized) && !now.testFlag(Qt::WindowMinimized) &&
                             before != now;
        if (maximise || restore) ResetHomePositions(window);
        break;
      }
      case QEvent::MouseButtonPress:
        // Mouse events of a header arrive at its viewport, whose parent is the header. A press
        // among the rows has the list as parent and fails this cast.
        if (auto* header = qobject_cast<QHeaderView*>(watched->parent())) {
          State().pressedHeader = header;
          State().dividerMoved = false;
        }
        break;
      case QEvent::MouseButtonRelease:
        if (auto* header = qobject_cast<QHeaderView*>(watched->parent());
            header != nullptr && header == State().pressedHeader) {
          // The widths are measured after the drag has ended, and a click that moved no divider
          // causes no re-fit.
          if (State().dividerMoved) PostRefit(qobject_cast<ReportList*>(header->parent()));
          State().pressedHeader = nullptr;
          State().dividerMoved = false;
        }
        break;
      default:
        break;
    }
    return false;
  }
};

ListHooks* Hooks() {
  if (!State().hooks) State().hooks = std::make_unique<ListHooks>();
  return State().hooks.get();
}

// Drops the entries of destroyed objects first, so a new widget that happens to get an old address
// is not taken for a hooked one.
bool AlreadyHooked(const QObject* object) {
  auto& hooked = State().hooked;
  hooked.erase(std::remove_if(hooked.begin(), hooked.end(), [](const QPointer<QObject>& p) { return p.isNull(); }),
               hooked.end());
  return std::any_of(hooked.begin(), hooked.end(), [&](const QPointer<QObject>& p) { return p.data() == object; });
}

void HookList(ReportList* list) {
  // Registering a list twice must not connect its signals twice.
  if (AlreadyHooked(list)) return;
  State().hooked.emplace_back(list);
  ListHooks* hooks = Hooks();
  list->installEventFilter(hooks);
  list->viewport()->installEventFilter(hooks);
  // The hooks object is the context of these connections, so deleting it ends them. The captured
  // list is merely compared with the live records here, which holds even if a signal arrives after
  // the list is gone.
  QObject::connect(list, &ReportList::resized, hooks, [list] {
    if (ManagedList* record = RecordOfList(list)) FitLastColumn(*record);
  });
  QAbstractItemModel* model = list->model();
  auto columnsChanged = [list] {
    if (ManagedList* record = RecordOfList(list)) Bookkeeping(*record);
  };
  QObject::connect(model, &QAbstractItemModel::columnsInserted, hooks, columnsChanged);
  QObject::connect(model, &QAbstractItemModel::columnsRemoved, hooks, columnsChanged);

  QHeaderView* header = list->horizontalHeader();
  header->viewport()->installEventFilter(hooks);
  // Fitting resizes sections too; a resize counts as a divider drag only while this header is
  // pressed.
  QObject::connect(header, &QHeaderView::sectionResized, hooks, [header] {
    if (State().pressedHeader == header) State().dividerMoved = true;
  });
  // The view has already sized the column to its contents when this runs.
  QObject::connect(header, &QHeaderView::sectionHandleDoubleClicked, hooks, [list] { PostRefit(list); });
}

void HookWindow(QWidget* window) {
  if (window == nullptr || AlreadyHooked(window)) return;
  State().hooked.emplace_back(window);
  window->installEventFilter(Hooks());
}

}  // namespace

// Starting is the same reset as ending, so it discards earlier registrations.
void StartListFacility() { EndListFacility(); }

void EndListFacility() {
  Facility& state = State();
  state.hooks.reset();  // removes its filters and connections
  state.records.clear();
  state.hooked.clear();
  state.anyFit = 0;
  state.pressedHeader = nullptr;
  state.dividerMoved = false;
}

int RegisterListGadget(int gadget, int /*unused*/) {
  auto* list = ListGadget(gadget);
  if (list == nullptr) return 2;
  ManagedList* record = RecordOfGadget(gadget);
  if (record == nullptr) {
    // Growing the vector may move the records, so pointers to them must not be kept across a
    // registration.
    State().records.push_back(ManagedList{});
    record = &State().records.back();
  }
  HookList(list);
  HookWindow(list->window());
  record->window = list->window();
  record->gadget = gadget;
  record->list = list;
  record->lastColumn = list->columnCount() - 1;
  const int width = record->lastColumn >= 0 ? list->columnWidth(record->lastColumn) : 0;
  record->lastColumnWidth = width == 0 ? -1 : width;
  int total = 0;
  for (int column = 0; column < list->columnCount(); ++column) total += list->columnWidth(column);
  // The plain sum, without the extra 1 and scroll bar extent that Bookkeeping adds: three columns
  // of 100 give 300 until the first re-fit measures them.
  record->columnsWidth = total;
  return 1;
}

int SetLastColumnFit(int gadget, int on) {
  if (GadgetWidget(gadget) != nullptr)
    if (ManagedList* record = RecordOfGadget(gadget)) record->fitLastColumn = on;
  // Worked out afresh from the records, so switching off the last fitted list also stops the
  // fitting as a whole. A switch value other than 1 counts as off.
  State().anyFit = 0;
  for (ManagedList& record : State().records) {
    if (record.fitLastColumn == 1) {
      State().anyFit = 1;
      PostRefit(record.list);
      break;
    }
  }
  return 0;
}

int ScrollRowToTop(int gadget, int row) {
  ReportList* list = ListGadget(gadget);
  if (list == nullptr || list->rowCount() == 0) return 0;
  // Must come before the maximum is read below, as the clamp depends on it. With a maximum of 90,
  // row 95 goes to 90 and row -3 to 0.
  list->updateScrollRange();
  // One scroll step is one row; the list cannot scroll past its last page.
  QScrollBar* vertical = list->verticalScrollBar();
  vertical->setValue(std::clamp(row, 0, vertical->maximum()));
  return 0;
}

ListFitState ListFitStateOf(int gadget) {
  const ManagedList* record = RecordOfGadget(gadget);
  if (record == nullptr) return {};
  // The values are matched by position to the members of ListFitState, so the two orders must stay
  // the same.
  return {record->lastColumn, record->lastColumnWidth, record->columnsWidth, record->fitLastColumn,
          record->fittedWhileMaximized};
}

}  // namespace kestrel::ui

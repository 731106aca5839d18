#include "ui/conflicts_frame.h"

#include <QGroupBox>
#include <QTabWidget>

#include "catalogue/conflicts.h"
#include "ui/anchoring.h"
#include "ui/colouring.h"
#include "ui/gadgets.h"
#include "ui/list_facility.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel::ui {

namespace {

constexpr int kExtraTab = 2;
// The colour of the window's other frame captions.
constexpr int kCaptionGreen = Rgb(0, 111, 55);

// The list is filled when it can be seen: finding the clashes among a
// million functions costs a noticeable moment that a refresh on the other
// tabs need not pay.
struct Pending {
  FileSystem* fs = nullptr;
  const Catalogue* catalogue = nullptr;
  bool stale = false;
};
Pending& State() {
  static Pending pending;
  return pending;
}

void Fill(ReportList* list, FileSystem& fs, const Catalogue& catalogue) {
  list->setUpdatesEnabled(false);
  list->clearRows();
  for (const FunctionConflict& conflict : FindFunctionConflicts(fs, catalogue))
    list->addRow({conflict.name, ConflictLibraries(catalogue, conflict.entries)});
  for (int column = 0; column < 2; ++column) list->autoSizeColumn(column);
  list->setUpdatesEnabled(true);
}

void FillWhenStale() {
  ReportList* list = ConflictList();
  Pending& pending = State();
  if (list == nullptr || !pending.stale || pending.catalogue == nullptr) return;
  pending.stale = false;
  Fill(list, *pending.fs, *pending.catalogue);
}

bool OnExtraTab(const ReportList* list) {
  const auto* panel = qobject_cast<const QTabWidget*>(GadgetWidget(GadgetPanel));
  return panel != nullptr && panel->currentIndex() == kExtraTab && panel->isAncestorOf(list);
}

}  // namespace

void AddConflictsFrame(MainWindow* window) {
  QWidget* page = window->panel()->widget(kExtraTab);
  // Below the install frame, with the library list's margins inside.
  auto* list = new ReportList(GadgetConflictList, page);
  list->setGeometry(7, 125, 361, 131);
  list->addColumn("Function", 100);
  list->addColumn("Libraries", 100);
  for (int column = 0; column < 2; ++column) list->sizeColumnToHeader(column);
  list->setShowGrid(true);
  auto* frame = new CaptionFrame(QStringLiteral("Function conflicts"), page);
  frame->setGeometry(3, 109, 370, 151);
  // Stacked as the other frames: below the list it surrounds.
  list->lower();
  frame->lower();

  State() = {};
  QObject::connect(window->panel(), &QTabWidget::currentChanged, list, [](int tab) {
    if (tab == kExtraTab) FillWhenStale();
  });

  RegisterGadget(GadgetConflictList, list);
  RegisterGadget(GadgetConflictsFrame, frame);
  RegisterListGadget(GadgetConflictList, 0);
  SetLastColumnFit(GadgetConflictList, 1);
  SetListSelectedColour(GadgetConflictList, kWhite, kBlue);
  SetGadgetColour(GadgetConflictsFrame, kCaptionGreen, kSystemColour);
  AnchorGadget(GadgetConflictList, 1, 1, 1, 1);
  AnchorGadget(GadgetConflictsFrame, 1, 1, 1, 1);
  // Rows striped as in the library list; the window's other lists as before.
  SetCellCallback(WindowMain, [](int gadget, int row, int column, QColor& text, QColor& background, QFont& font) {
    if (gadget != GadgetConflictList) {
      CellColourCallback(gadget, row, column, text, background, font);
    } else if (row % 2 == 1) {
      background = ToQColor(kPaleYellow);
    }
  });
}

ReportList* ConflictList() { return ListGadget(GadgetConflictList); }

void ShowFunctionConflicts(FileSystem& fs, const Catalogue& catalogue) {
  ReportList* list = ConflictList();
  if (list == nullptr) return;
  State() = {&fs, &catalogue, true};
  if (OnExtraTab(list)) FillWhenStale();
}

}  // namespace kestrel::ui

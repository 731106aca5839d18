#include "ui/conflicts_frame.h"

#include <QGroupBox>
#include <QTabWidget>

#include "ui/anchoring.h"
#include "ui/colours.h"
#include "ui/gadgets.h"
#include "ui/list_facility.h"
#include "ui/list_models.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel::ui {

namespace {

constexpr int kExtraTab = 2;

// The list is filled when it can be seen: finding the clashes among a
// million functions costs a noticeable moment that a refresh on the other
// tabs need not pay.
struct Pending {
  std::shared_ptr<const Catalogue> catalogue;
};
Pending& State() {
  static Pending pending;
  return pending;
}

void FillWhenStale() {
  ReportList* list = ConflictList();
  Pending& pending = State();
  if (list == nullptr || !pending.catalogue) return;
  static_cast<ConflictListModel*>(list->model())->setCatalogue(std::move(pending.catalogue));
  pending.catalogue.reset();
  for (int column = 0; column < 2; ++column) list->autoSizeColumn(column);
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
  list->setModel(new ConflictListModel(list));
  for (int column = 0; column < 2; ++column) list->sizeColumnToHeader(column);
  list->setShowGrid(true);
  list->setSelectedRowColours(kWhite, kBlue);
  auto* frame = new CaptionFrame(QStringLiteral("Function conflicts"), page);
  frame->setGeometry(3, 109, 370, 151);
  frame->setCaptionColour(kCaptionGreen);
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
  AnchorGadget(GadgetConflictList, 1, 1, 1, 1);
  AnchorGadget(GadgetConflictsFrame, 1, 1, 1, 1);
}

ReportList* ConflictList() { return ListGadget(GadgetConflictList); }

void ShowFunctionConflicts(std::shared_ptr<const Catalogue> catalogue) {
  ReportList* list = ConflictList();
  if (list == nullptr) return;
  State() = {std::move(catalogue)};
  if (OnExtraTab(list)) FillWhenStale();
}

}  // namespace kestrel::ui

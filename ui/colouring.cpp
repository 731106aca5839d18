/*
 * Colours gadgets by number in two ways: ordinary widgets get a palette, while list cells are
 * coloured by an item delegate as each one is drawn. A setter looks the widget up, records the
 * colours in one shared table and then changes the palette or makes sure the list has the
 * delegate. The delegate reads the selected-row colours and the window's callback from that table
 * at paint time, so a new entry needs only a repaint to show.
 */
#include "ui/colouring.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QGroupBox>
#include <QPalette>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <map>

#include "ui/gadgets.h"

namespace kestrel::ui {
namespace {

// The delegate reads only selected and cellCallbacks. The gadget and button maps just answer the
// getters, since the widget's palette already carries those colours.
struct ColourState {
  std::map<int, ColourPair> gadget;
  std::map<int, ColourPair> button;
  std::map<int, ColourPair> selected;
  std::map<int, CellCallback> cellCallbacks;  // by window number
};

ColourState& State() {
  static ColourState state;
  return state;
}

// Draws every cell through the window's cell callback and the list's
// selected-row colours. The style then paints an unselected cell in exactly
// these colours, so the system highlight never shows.
class ColouringDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    auto* view = qobject_cast<const QAbstractItemView*>(option->widget);
    if (view == nullptr) return;
    // ApplyGadgetColour puts a list's colours on the viewport, so they are read back from there.
    // The Active group keeps them the same when the window is inactive.
    const QPalette& palette = view->viewport()->palette();
    QColor text = palette.color(QPalette::Active, QPalette::Text);
    QColor background = palette.color(QPalette::Active, QPalette::Base);
    QFont font = option->font;

    const int gadget = GadgetNumber(view);
    auto callback = State().cellCallbacks.find(WindowNumberOf(view));
    // A callback removed by passing an empty function is still in the map, and calling it would
    // throw.
    if (callback != State().cellCallbacks.end() && callback->second)
      callback->second(gadget, index.row(), index.column(), text, background, font);

    bool selected = option->state.testFlag(QStyle::State_Selected);
    // A view without this property keeps its selection visible; only an explicit false hides it
    // while the focus is elsewhere.
    const QVariant always = view->property("showSelectionAlways");
    if (selected && always.isValid() && !always.toBool() && !view->hasFocus()) selected = false;
    if (selected) {
      // Runs after the callback, so a selected row overrides the callback's colours but keeps its
      // font. Text and background fall back to the highlight separately.
      ColourPair colours = ListSelectedColour(gadget);
      text = colours.text != kSystemColour ? ToQColor(colours.text)
                                           : palette.color(QPalette::Active, QPalette::HighlightedText);
      background = colours.background != kSystemColour ? ToQColor(colours.background)
                                                       : palette.color(QPalette::Active, QPalette::Highlight);
    }

    option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    option->palette.setColor(QPalette::Text, text);
    option->palette.setColor(QPalette::HighlightedText, text);
    option->backgroundBrush = background;
    option->font = font;
    // The metrics must match a font the callback may have changed, or the text would be measured
    // with the old one.
    option->fontMetrics = QFontMetrics(font);
  }
};

// A view does not own its delegate, so the view is made its parent. An existing one is kept, and
// the call then only repaints.
void EnsureDelegate(QAbstractItemView* view) {
  if (dynamic_cast<ColouringDelegate*>(view->itemDelegate()) == nullptr)
    view->setItemDelegate(new ColouringDelegate(view));
  view->viewport()->update();
}

// Only the roles set here are explicit; every other role keeps following the
// application palette, which is what -1 asks for.
void ApplyPalette(QWidget* widget, QPalette::ColorRole textRole, QPalette::ColorRole backgroundRole,
                  ColourPair colours, bool fillBackground) {
  // Starting from an empty palette drops the colours of an earlier call, so passing -1 really
  // returns a role to the system colour.
  QPalette palette;
  if (colours.text != kSystemColour) {
    palette.setColor(textRole, ToQColor(colours.text));
    if (textRole == QPalette::WindowText) palette.setColor(QPalette::Text, ToQColor(colours.text));
  }
  if (colours.background != kSystemColour) palette.setColor(backgroundRole, ToQColor(colours.background));
  widget->setPalette(palette);
  if (fillBackground) widget->setAutoFillBackground(colours.background != kSystemColour);
  widget->update();
}

void ApplyGadgetColour(QWidget* widget, ColourPair colours) {
  if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
    // On the viewport only, so that header and scroll bars keep their colours.
    ApplyPalette(view->viewport(), QPalette::Text, QPalette::Base, colours, false);
    EnsureDelegate(view);
  } else if (qobject_cast<QPushButton*>(widget) != nullptr) {
    ApplyPalette(widget, QPalette::ButtonText, QPalette::Button, colours, false);
  } else {
    ApplyPalette(widget, QPalette::WindowText, QPalette::Window, colours, true);
  }
}

// Looks up without inserting; an unknown number gives -1 for both colours.
ColourPair Find(const std::map<int, ColourPair>& table, int gadget) {
  auto it = table.find(gadget);
  return it == table.end() ? ColourPair{} : it->second;
}

}  // namespace

// Red is in the lowest byte: 0x408000 gives red 0, green 128, blue 64.
QColor ToQColor(int rgb) {
  if (rgb < 0) return {};
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// Clears only the tables: palettes and delegates already installed stay on their widgets.
void StartColouring() { State() = ColourState{}; }

void EndColouring() { State() = ColourState{}; }

int SetGadgetColour(int gadget, int text, int background) {
  QWidget* widget = GadgetWidget(gadget);
  if (widget == nullptr) return 0;
  State().gadget[gadget] = {text, background};
  ApplyGadgetColour(widget, {text, background});
  return 1;
}

int SetButtonColour(int gadget, int text, int background) {
  QWidget* widget = GadgetWidget(gadget);
  if (widget == nullptr) return 0;
  State().button[gadget] = {text, background};
  // This replaces the palette SetGadgetColour may have set on the same widget, so the later call
  // decides the look while both tables keep their entries.
  ApplyPalette(widget, QPalette::ButtonText, QPalette::Button, {text, background}, false);
  return 1;
}

int SetListSelectedColour(int gadget, int text, int background) {
  auto* view = qobject_cast<QAbstractItemView*>(GadgetWidget(gadget));
  if (view == nullptr) return 0;
  State().selected[gadget] = {text, background};
  EnsureDelegate(view);
  return 1;
}

int SetCellCallback(int window, CellCallback callback) {
  QWidget* top = WindowWidget(window);
  if (top == nullptr) return 0;
  State().cellCallbacks[window] = std::move(callback);
  // Reaches the lists that exist now, at any depth; one created later needs its own EnsureDelegate
  // call.
  for (QAbstractItemView* view : top->findChildren<QAbstractItemView*>()) EnsureDelegate(view);
  return 1;
}

int RemoveGadgetColour(int gadget) {
  QWidget* widget = GadgetWidget(gadget);
  if (widget == nullptr) return 0;
  State().gadget.erase(gadget);
  State().button.erase(gadget);
  State().selected.erase(gadget);
  // The delegate stays on a list and, finding no selected colours, uses the highlight again; the
  // window's callback still applies.
  QWidget* target = widget;
  if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
    target = view->viewport();
    view->viewport()->update();
  }
  target->setPalette(QPalette());
  if (target == widget && qobject_cast<QAbstractButton*>(widget) == nullptr) widget->setAutoFillBackground(false);
  return 1;
}

ColourPair GadgetColour(int gadget) { return Find(State().gadget, gadget); }
ColourPair ButtonColour(int gadget) { return Find(State().button, gadget); }
ColourPair ListSelectedColour(int gadget) { return Find(State().selected, gadget); }

}  // namespace kestrel::ui

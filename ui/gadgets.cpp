/*
 * Keeps two separate number-to-widget tables, one for gadgets and one for windows, created on
 * first use. Registering writes a table and the lookups read it in either direction. The tables
 * hold weak pointers, so they own no widget.
 */
#include "ui/gadgets.h"

#include <QPointer>
#include <QWidget>
#include <map>

namespace kestrel::ui {
namespace {

std::map<int, QPointer<QWidget>>& Gadgets() {
  static std::map<int, QPointer<QWidget>> gadgets;
  return gadgets;
}

std::map<int, QPointer<QWidget>>& Windows() {
  static std::map<int, QPointer<QWidget>> windows;
  return windows;
}

QWidget* Lookup(const std::map<int, QPointer<QWidget>>& table, int number) {
  auto it = table.find(number);
  return it == table.end() ? nullptr : it->second.data();
}

int ReverseLookup(const std::map<int, QPointer<QWidget>>& table, const QWidget* widget) {
  // Tested first because the entry of a destroyed widget holds null and would otherwise match a
  // null argument.
  if (widget == nullptr) return -1;
  for (const auto& [number, registered] : table)
    if (registered.data() == widget) return number;
  return -1;
}

}  // namespace

void RegisterGadget(int number, QWidget* widget) { Gadgets()[number] = widget; }

QWidget* GadgetWidget(int number) { return Lookup(Gadgets(), number); }

int GadgetNumber(const QWidget* widget) { return ReverseLookup(Gadgets(), widget); }

void RegisterWindow(int number, QWidget* window) { Windows()[number] = window; }

QWidget* WindowWidget(int number) { return Lookup(Windows(), number); }

int WindowNumberOf(const QWidget* widget) {
  // A control deep inside a registered window is found through its top-level widget.
  return widget == nullptr ? -1 : ReverseLookup(Windows(), widget->window());
}

}  // namespace kestrel::ui

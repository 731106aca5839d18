#include "ui/accessibility.h"

#include <QAccessible>
#include <QWidget>

namespace kestrel::ui {

void Describe(QWidget* widget, const QString& name, const QString& description) {
  if (!name.isEmpty()) widget->setAccessibleName(name);
  if (!description.isEmpty()) widget->setAccessibleDescription(description);
}

void Announce(QWidget* widget, const QString& text) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  QAccessibleAnnouncementEvent event(widget, text);
  QAccessible::updateAccessibility(&event);
#else
  // Sends the description-changed event itself, and only on a change.
  widget->setAccessibleDescription(text);
#endif
}

}  // namespace kestrel::ui

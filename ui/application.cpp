#include "ui/application.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include "ui/fonts.h"

namespace kestrel::ui {

void ConfigureApplication() {
  QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"));
  QApplication::setStyle(style);
  QApplication::setPalette(style->standardPalette());
  QApplication::setFont(DefaultGuiFont());
}

}  // namespace kestrel::ui

#include "ui/fonts.h"

#include <array>
#include <optional>

namespace kestrel::ui {
namespace {

std::optional<std::array<QFont, 4>>& Fonts() {
  static std::optional<std::array<QFont, 4>> fonts;
  return fonts;
}

QFont Courier(int points, bool bold, bool italic) {
  QFont font(QStringLiteral("Courier New"), points, bold ? QFont::Bold : QFont::Normal, italic);
  font.setStyleHint(QFont::TypeWriter);
  return font;
}

}  // namespace

void LoadFonts() {
  if (Fonts()) return;
  Fonts() = std::array<QFont, 4>{Courier(8, false, false), Courier(8, true, false), Courier(8, false, true),
                                 Courier(10, true, false)};
}

const QFont& Font(int number) {
  static const QFont gui = DefaultGuiFont();
  if (number < 0 || number > 3) return gui;
  LoadFonts();
  return (*Fonts())[number];
}

QFont DefaultGuiFont() {
  QFont font(QStringLiteral("Arial"), 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace kestrel::ui

#include "ui/fonts.h"

#include <QFontDatabase>
#include <QStandardPaths>
#include <array>

namespace kestrel::ui {
namespace {

QFont Courier(int points, bool bold, bool italic) {
  QFont font(QStringLiteral("Courier New"), points, bold ? QFont::Bold : QFont::Normal, italic);
  font.setStyleHint(QFont::TypeWriter);
  return font;
}

// Wine's "MS Sans Serif" (Debian's fonts-wine) has the glyphs and metrics of
// the dialog font the window was laid out with; fontconfig does not list it,
// so it is loaded from its file. Its 8-point face is the 13-pixel strike.
constexpr const char* kGuiFontFile = "wine/fonts/ms_sans_serif.ttf";
constexpr int kGuiFontPixels = 13;

// The family loaded from the file, or empty when the file is missing.
QString LoadGuiFamily() {
  const QString file = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QString::fromLatin1(kGuiFontFile));
  if (file.isEmpty()) return {};
  const QStringList families = QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(file));
  return families.isEmpty() ? QString() : families.first();
}

}  // namespace

const QFont& Font(LineFont font) {
  static const std::array<QFont, 4> fonts = {Courier(8, false, false), Courier(8, true, false),
                                             Courier(8, false, true), Courier(10, true, false)};
  return fonts[static_cast<size_t>(font)];
}

QFont DefaultGuiFont() {
  static const QString family = LoadGuiFamily();
  if (family.isEmpty()) {
    // Without the file: a sans-serif face of the same point size, whose texts
    // run somewhat wider.
    QFont font(QStringLiteral("Arial"), 8);
    font.setStyleHint(QFont::SansSerif);
    return font;
  }
  QFont font(family);
  font.setPixelSize(kGuiFontPixels);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace kestrel::ui

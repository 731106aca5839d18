// The test programs see only the faces the project installs, whatever the
// machine has and prefers: every other result in these tests rests on it.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace kestrel {
namespace {

TEST(TestFonts, OnlyTheProjectsFacesAreSeen) {
  // The toolkit lists its generic names beside the faces.
  const QStringList generic = {"Monospace", "Sans Serif", "Serif"};
  for (const QString& family : QFontDatabase::families()) {
    EXPECT_TRUE(family.startsWith("Liberation ") || family == "MS Sans Serif" || generic.contains(family))
        << family.toStdString();
  }
  struct Row {
    const char* asked;
    QFont::StyleHint hint;
    const char* face;
  };
  for (const Row& row : {Row{"monospace", QFont::TypeWriter, "Liberation Mono"},
                         Row{"Courier New", QFont::TypeWriter, "Liberation Mono"},
                         Row{"sans-serif", QFont::SansSerif, "Liberation Sans"},
                         Row{"Sans Serif", QFont::SansSerif, "Liberation Sans"},
                         Row{"serif", QFont::Serif, "Liberation Serif"},
                         Row{"No Such Face", QFont::AnyStyle, "Liberation Sans"}}) {
    QFont font(row.asked);
    font.setStyleHint(row.hint);
    EXPECT_EQ(QFontInfo(font).family().toStdString(), row.face) << row.asked;
  }
  EXPECT_EQ(QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family(), "Liberation Sans");
  EXPECT_EQ(QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family(), "Liberation Mono");
}

}  // namespace
}  // namespace kestrel

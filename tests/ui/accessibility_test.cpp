// What a screen reader gets from the windows without the accessibility bus:
// a name for every control, lists read by row and column, and status in
// words. (tests/a11y walks the running program through the bus itself.)
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>

#include "tests/ui/window_test_support.h"
#include "ui/install_dialog.h"
#include "ui/list_models.h"
#include "ui/main_window.h"
#include "ui/progress_box.h"
#include "ui/report_list.h"

namespace kestrel::ui {
namespace {

QString AccessibleText(QObject* object, QAccessible::Text text) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
  return accessible ? accessible->text(text) : QString();
}

// The controls a user can reach or read (hidden ones, such as Enable before a
// library is chosen, count too) that a screen reader could not name.
std::vector<QString> Unnamed(QWidget* window) {
  std::vector<QString> unnamed;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    // A list's headers are read with its cells; its corner button is no control of the window.
    if (qobject_cast<QHeaderView*>(widget) || qobject_cast<QAbstractItemView*>(widget->parentWidget())) continue;
    const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractItemView*>(widget) ||
                         qobject_cast<QProgressBar*>(widget) || qobject_cast<QLineEdit*>(widget);
    if (control && AccessibleText(widget, QAccessible::Name).trimmed().isEmpty())
      unnamed.push_back(widget->metaObject()->className() + (" " + widget->objectName()));
  }
  return unnamed;
}

TEST(Accessibility, EveryControlOfEveryWindowIsNamed) {
  MainWindow window("1.0");
  InstallDialog dialog(&window, {"Foo -> PureLibraries\\UserLibraries\\"});
  ProgressBox box(&window, QStringLiteral("Uninstall Foo"), QStringLiteral("Deleting the files of Foo ..."));
  for (QWidget* each : std::initializer_list<QWidget*>{&window, &dialog, &box})
    EXPECT_EQ(Unnamed(each), std::vector<QString>()) << each->windowTitle().toStdString();
  EXPECT_EQ(AccessibleText(window.libraryList(), QAccessible::Name), "Installed user libraries");
  EXPECT_EQ(AccessibleText(window.infoList(), QAccessible::Name), "Library information");
  EXPECT_EQ(AccessibleText(window.conflictList(), QAccessible::Name), "Function conflicts");
  EXPECT_EQ(AccessibleText(window.problemList(), QAccessible::Name), "Problems");
  EXPECT_EQ(AccessibleText(box.bar(), QAccessible::Name), "Deleting the files of Foo ...");
}

TEST(Accessibility, ARowIsReadByItsNameWithItsStatusInWords) {
  LibraryListModel libraries;
  libraries.setCatalogue(uitest::Libraries(2));
  const auto header = [&](int section, Qt::Orientation orientation) {
    return libraries.headerData(section, orientation, Qt::AccessibleTextRole).toString();
  };
  EXPECT_EQ(header(1, Qt::Vertical), "Lib1");
  EXPECT_EQ(libraries.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Status");
  EXPECT_EQ(libraries.index(1, 0).data(Qt::AccessibleDescriptionRole).toString(), "Status: Disabled");
  EXPECT_EQ(libraries.index(0, 0).data(Qt::AccessibleDescriptionRole).toString(), "Status: Enabled");

  // The information view's one column has no title on screen, and its lines
  // say in words what their faces show.
  InfoLinesModel information;
  InfoLines lines;
  lines.add("Library Foo", InfoLineKind::Heading);
  lines.add("", InfoLineKind::Plain);
  lines.add(".Foo(a)", InfoLineKind::Function);
  information.setLines(std::move(lines));
  EXPECT_FALSE(information.headerData(0, Qt::Horizontal, Qt::AccessibleTextRole).toString().isEmpty());
  EXPECT_EQ(information.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "");
  EXPECT_EQ(information.index(0, 0).data(Qt::AccessibleDescriptionRole).toString(), "Heading");
  EXPECT_FALSE(information.index(1, 0).data(Qt::AccessibleTextRole).toString().isEmpty());
  EXPECT_TRUE(information.index(2, 0).data(Qt::AccessibleDescriptionRole).toString().startsWith("Function"));
}

}  // namespace
}  // namespace kestrel::ui

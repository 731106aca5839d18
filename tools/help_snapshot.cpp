// kestrel-help-snapshot FILE.chm TOPIC OUT.png [PANE [TEXT]]: opens a help
// file in the help viewer without a display and saves the window as a
// picture. PANE is contents, index or search; TEXT is typed into the index's
// filter, or searched for, in which case the first topic found is opened.
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <iostream>

#include "help/help_viewer.h"
#include "ui/application.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::cerr << "usage: kestrel-help-snapshot FILE.chm TOPIC OUT.png [contents|index|search [TEXT]]\n";
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kestrel::ui::ConfigureApplication();
  kestrel::HelpViewer viewer;
  if (!viewer.open(argv[1], argv[2])) {
    std::cerr << "kestrel-help-snapshot: " << argv[1] << " is no CHM file\n";
    return 1;
  }
  viewer.show();
  // The sitemaps are read once the page is up.
  QEventLoop wait;
  QObject::connect(&viewer, &kestrel::HelpViewer::panesLoaded, &wait, &QEventLoop::quit);
  QTimer::singleShot(30000, &wait, &QEventLoop::quit);
  if (!viewer.panesReady()) wait.exec();
  const QString pane = argc >= 5 ? QString::fromLocal8Bit(argv[4]) : QString();
  const QString text = argc == 6 ? QString::fromLocal8Bit(argv[5]) : QString();
  if (pane == "index") {
    viewer.panes()->setCurrentWidget(viewer.indexFilter()->parentWidget());
    viewer.indexFilter()->setText(text);
  } else if (pane == "search") {
    viewer.panes()->setCurrentWidget(viewer.searchBox()->parentWidget());
    if (!viewer.searchReady()) {
      QObject::connect(&viewer, &kestrel::HelpViewer::searchIndexed, &wait, &QEventLoop::quit);
      QTimer::singleShot(30000, &wait, &QEventLoop::quit);
      wait.exec();
    }
    viewer.searchBox()->setText(text);
    emit viewer.searchBox()->returnPressed();
    if (QListWidgetItem* first = viewer.searchResults()->item(0)) emit viewer.searchResults()->itemActivated(first);
  }
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  if (!viewer.grab().save(QString::fromLocal8Bit(argv[3]))) {
    std::cerr << "kestrel-help-snapshot: cannot write " << argv[3] << "\n";
    return 1;
  }
  std::cout << argv[3] << "\n";
  return 0;
}

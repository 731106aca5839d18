// kestrel-snapshot [OPTIONS] HOME OUT.png [TAB [ARCHIVE]]: starts the window
// program on HOME without a display and saves the main window, on tab TAB
// (0 List, 1 Information, 2 Extra, 3 History), as a picture; with ARCHIVE,
// the install dialog that shows its scheme instead (then aborted). For
// machines without a screen.
//   --size WxH       client size of the window before the picture
//   --maximise       maximise the window (the offscreen screen is 800 x 600)
//   --restore        maximise, then restore, as a user does with the box
//   --library NAME   select the library NAME in the list first
//   --scroll-end     scroll the library list to its last row
#include <QApplication>
#include <QPixmap>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/manager.h"
#include "platform/files/host_files.h"
#include "ui/application.h"
#include "ui/install_dialog.h"
#include "ui/list_models.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace {

class PrintedInteraction : public kestrel::Interaction {
 public:
  void message(const std::string& title, const std::string& text, kestrel::MessageIcon,
               const std::string&) override {
    std::cerr << title << ": " << text << "\n";
  }
  bool askYesNo(const std::string&, const std::string&, kestrel::MessageIcon) override { return false; }
  std::optional<std::string> chooseFile(const std::string&, const std::string&,
                                        const std::vector<kestrel::FileFilter>&) override {
    return std::nullopt;
  }
};

int Usage() {
  std::cerr << "usage: kestrel-snapshot [--size WxH] [--maximise] [--restore] [--library NAME] [--scroll-end]\n"
               "                        HOME OUT.png [TAB [ARCHIVE]]\n";
  return 2;
}

void Settle() {
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  QSize size;
  bool maximise = false;
  bool restore = false;
  bool scrollEnd = false;
  std::string library;
  std::vector<char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      int w = 0, h = 0;
      if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return Usage();
      size = QSize(w, h);
    } else if (arg == "--maximise") {
      maximise = true;
    } else if (arg == "--restore") {
      restore = true;
    } else if (arg == "--library" && i + 1 < argc) {
      library = argv[++i];
    } else if (arg == "--scroll-end") {
      scrollEnd = true;
    } else if (arg.rfind("--", 0) == 0) {
      return Usage();
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() < 2 || positional.size() > 4) return Usage();

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kestrel::ui::ConfigureApplication();
  kestrel::HostFileSystem files;
  PrintedInteraction interaction;
  const kestrel::Registry registry;
  kestrel::Manager manager(files, interaction, registry);
  manager.start({positional[0]});
  kestrel::ui::MainWindow* window = manager.window();
  Settle();

  if (size.isValid()) {
    window->resize(size);
    Settle();
  }
  if (maximise || restore) {
    window->showMaximized();
    Settle();
  }
  if (restore) {
    window->showNormal();
    Settle();
  }
  kestrel::ui::ReportList* list = window->libraryList();
  if (!library.empty()) {
    // As a click on the row selects it.
    if (const int row = window->libraryModel()->find(library); row != -1) {
      list->setSelectedRow(row);
      emit window->libraryChosen(row);
    }
  }
  if (scrollEnd) list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  if (positional.size() >= 3) {
    const int tab = std::atoi(positional[2]);
    window->panel()->setCurrentIndex(tab);
    // As when the tab is chosen, even the one shown already.
    if (tab == kestrel::ui::MainWindow::ListTab) list->setFocus();
  }
  Settle();
  QPixmap picture = window->grab();
  if (positional.size() == 4) {
    // The dialog runs its own loop: take its picture from inside it.
    // It opens once the archive is read.
    picture = QPixmap();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&picture, &poll] {
      auto* dialog = qobject_cast<kestrel::ui::InstallDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      poll.stop();
      Settle();
      picture = dialog->grab();
      dialog->abortButton()->click();
    });
    poll.start();
    manager.installLibrary(positional[3]);
  }
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(positional[1]))) {
    std::cerr << "kestrel-snapshot: cannot write " << positional[1] << "\n";
    return 1;
  }
  std::cout << positional[1] << "\n";
  return 0;
}

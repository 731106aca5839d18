// kestrel-snapshot HOME OUT.png [TAB [ARCHIVE]]: starts the window program on
// HOME without a display and saves the main window, on tab TAB (0 List,
// 1 Information, 2 Extra), as a picture; with ARCHIVE, the install dialog
// that shows its scheme instead (then aborted). For machines without a screen.
#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <iostream>

#include "app/manager.h"
#include "platform/host_files.h"
#include "ui/application.h"
#include "ui/gadgets.h"
#include "ui/install_dialog.h"
#include "ui/main_window.h"

namespace {

class PrintedInteraction : public kestrel::Interaction {
 public:
  void message(const std::string& title, const std::string& text, kestrel::MessageIcon) override {
    std::cerr << title << ": " << text << "\n";
  }
  bool askYesNo(const std::string&, const std::string&, kestrel::MessageIcon) override { return false; }
  std::optional<std::string> chooseFile(const std::string&, const std::string&,
                                        const std::vector<kestrel::FileFilter>&) override {
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::cerr << "usage: kestrel-snapshot HOME OUT.png [TAB [ARCHIVE]]\n";
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kestrel::ui::ConfigureApplication();
  kestrel::HostFileSystem files;
  PrintedInteraction interaction;
  const kestrel::Registry registry;
  kestrel::Manager manager(files, interaction, registry);
  manager.start({argv[1]});
  if (argc >= 4) {
    manager.window()->panel()->setCurrentIndex(std::atoi(argv[3]));
    manager.dispatch(0, 0);
  }
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  QPixmap picture = manager.window()->grab();
  if (argc == 5) {
    // The dialog runs its own loop: take its picture from inside it.
    picture = QPixmap();
    QTimer::singleShot(100, [&picture] {
      if (auto* dialog = qobject_cast<kestrel::ui::InstallDialog*>(QApplication::activeModalWidget())) {
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        picture = dialog->grab();
        dialog->button(kestrel::ui::GadgetAbort)->click();
      }
    });
    manager.installLibrary(argv[4]);
  }
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]))) {
    std::cerr << "kestrel-snapshot: cannot write " << argv[2] << "\n";
    return 1;
  }
  std::cout << argv[2] << "\n";
  return 0;
}

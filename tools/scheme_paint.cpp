// kestrel-scheme-paint HOME ARCHIVE: starts the window program on HOME as
// `kestrel-manager HOME` does, opens ARCHIVE as the install button does once
// the file is chosen, and ends as soon as the install dialog has painted its
// scheme, printing the rows and the milliseconds from the choice to that
// paint. What a benchmark times as the window's time to show a scheme;
// offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/gui_interaction.h"
#include "app/manager.h"
#include "platform/files/host_files.h"
#include "platform/registry/registry.h"
#include "ui/application.h"
#include "ui/install_dialog.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace {

// Waits for the install dialog; once its list has painted rows, closes it
// as Abort does.
class SchemePaint : public QObject {
 public:
  int rows = -1;
  qint64 ms = -1;
  QElapsedTimer sinceChoice;

  void look() {
    auto* dialog = qobject_cast<kestrel::ui::InstallDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || dialog_ == dialog) return;
    dialog_ = dialog;
    dialog->list()->viewport()->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && rows < 0 && dialog_ && dialog_->list()->rowCount() > 0) {
      rows = dialog_->list()->rowCount();
      ms = sinceChoice.elapsed();
      // Once the paint in hand is done.
      QTimer::singleShot(0, dialog_, [dialog = dialog_] { dialog->abortButton()->click(); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<kestrel::ui::InstallDialog> dialog_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrel-scheme-paint HOME/ ARCHIVE\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kestrel::ui::ConfigureApplication();
  kestrel::HostFileSystem files;
  kestrel::GuiInteraction interaction(files);
  const kestrel::Registry registry;
  SchemePaint watch;
  int code = 0;
  {
    kestrel::Manager manager(files, interaction, registry);
    manager.start({argv[1]});
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &watch, &SchemePaint::look);
    poll.start(1);
    // A scheme that is never painted would leave the caller waiting for ever.
    QTimer::singleShot(300000, &app, [] { std::_Exit(3); });
    const std::string archive = argv[2];
    QTimer::singleShot(0, &manager, [&] {
      watch.sinceChoice.start();
      manager.installLibrary(archive);
      QApplication::quit();
    });
    code = app.exec();
  }
  if (code != 0 || watch.rows < 0) {
    std::fprintf(stderr, "kestrel-scheme-paint: the scheme was not painted\n");
    return code != 0 ? code : 1;
  }
  std::printf("%d %lld\n", watch.rows, static_cast<long long>(watch.ms));
  return 0;
}

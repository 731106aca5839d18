// kestrel-first-paint HOME: starts the window program on HOME as
// `kestrel-manager HOME` does (HOME taken as given, so it should end with a
// separator) and ends as soon as the library list has been painted with its
// rows, printing their count. What a benchmark times as the window's first
// painted list; offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "app/gui_interaction.h"
#include "app/manager.h"
#include "platform/files/host_files.h"
#include "platform/registry/registry.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/report_list.h"

namespace {

// Quits once a paint of the list's viewport has shown rows, or the first
// paint at all when the catalogue is empty. The quit is queued so that the
// paint in hand completes first.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(kestrel::ui::ReportList* list) : list_(list) {}
  int rows = -1;
  bool emptyCatalogue = false;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && rows < 0 && (list_->rowCount() > 0 || emptyCatalogue)) {
      rows = list_->rowCount();
      QTimer::singleShot(0, qApp, &QApplication::quit);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  kestrel::ui::ReportList* list_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrel-first-paint HOME/\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // As the window program starts: the catalogue is read while the toolkit starts.
  kestrel::HostFileSystem files;
  const kestrel::StartOptions options = kestrel::ParseCommandLine({argv[1]}, files);
  kestrel::ReadAhead readAhead = kestrel::ReadAhead::Start(options);
  QApplication app(argc, argv);
  kestrel::ui::ConfigureApplication();
  kestrel::GuiInteraction interaction(files);
  const kestrel::Registry registry;
  int rows = -1;
  {
    kestrel::Manager manager(files, interaction, registry);
    QObject::connect(&manager, &kestrel::Manager::finished, &app, &QApplication::quit, Qt::QueuedConnection);
    // start() fills the list before it returns; painting waits for the event loop.
    manager.start(options, std::move(readAhead));
    kestrel::ui::ReportList* list = manager.window()->libraryList();
    FirstPaint watch(list);
    watch.emptyCatalogue = manager.catalogue().empty();
    list->viewport()->installEventFilter(&watch);
    // A list that is never painted would leave the caller waiting for ever.
    QTimer::singleShot(120000, &app, [] { QApplication::exit(3); });
    const int code = app.exec();
    list->viewport()->removeEventFilter(&watch);
    if (code != 0 || watch.rows < 0) {
      std::fprintf(stderr, "kestrel-first-paint: the library list was not painted\n");
      return code != 0 ? code : 1;
    }
    rows = watch.rows;
  }
  std::printf("%d\n", rows);
  return 0;
}

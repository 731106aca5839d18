#include "ui/install_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QStandardItemModel>

#include "ui/accessibility.h"
#include "ui/application.h"
#include "ui/colours.h"
#include "ui/gadget_names.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel::ui {
namespace {

constexpr QSize kInnerSize(354, 220);

FaceButton* MakeButton(QWidget* parent, Gadget gadget, const char* caption, QRect geometry) {
  auto* button = new FaceButton(QString::fromLatin1(caption), parent);
  button->setObjectName(GadgetName(gadget));
  button->setGeometry(geometry);
  button->setColours({}, kButtonFace);
  return button;
}

}  // namespace

InstallDialog::InstallDialog(QWidget* owner, const std::vector<std::string>& rows) : QDialog(owner, kDialogFlags) {
  setWindowTitle(QString::fromLatin1(kInstallDialogTitle));
  setFixedSize(kInnerSize);
  setSizeGripEnabled(false);
  setWindowModality(Qt::WindowModal);

  // Created before the list, so the list lies above the frame around it.
  frame_ = new CaptionFrame(QStringLiteral("Files to be installed"), this);
  frame_->setObjectName(GadgetName(Gadget::InstallFilesFrame));
  frame_->setGeometry(0, 3, 354, 171);
  frame_->setCaptionColour(kCaptionGreen);
  auto* files = new QStandardItemModel(0, 1, this);
  files->setHorizontalHeaderLabels({QString()});
  files->setHeaderData(0, Qt::Horizontal, QStringLiteral("File and folder"), Qt::AccessibleTextRole);
  for (const std::string& row : rows) {
    auto* item = new QStandardItem(QString::fromStdString(row));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    files->appendRow(item);
  }
  list_ = new ReportList(this);
  list_->setObjectName(GadgetName(Gadget::InstallList));
  list_->setGeometry(6, 18, 341, 150);
  list_->setModel(files);
  list_->setColumnWidth(0, 100);
  list_->horizontalHeader()->hide();
  list_->setShowGrid(false);
  Describe(list_, QStringLiteral("Files to be installed"),
           QStringLiteral("Each file of the archive and the folder it goes to; \"(replaces)\" marks a file "
                          "that replaces an installed one"));
  note_ = new QLabel(QString::fromLatin1(kInstallNoteText), this);
  note_->setObjectName(GadgetName(Gadget::InstallNote));
  note_->setGeometry(1, 179, 352, 20);
  note_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  note_->setWordWrap(true);
  // A static text takes no clicks, as on Windows.
  note_->setAttribute(Qt::WA_TransparentForMouseEvents);
  SetTextColour(note_, kRed);
  abort_ = MakeButton(this, Gadget::Abort, "Abort", {1, 199, 115, 20});
  continue_ = MakeButton(this, Gadget::Continue, "Continue", {238, 199, 115, 20});
  // Over the note, whose announcement it carries out.
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("installProgress"));
  progress_->setGeometry(1, 179, 352, 18);
  progress_->setRange(0, 1000);
  progress_->setAlignment(Qt::AlignCenter);
  progress_->hide();
  Describe(progress_, QStringLiteral("Install progress"));
  Describe(continue_, {}, QStringLiteral("Installs the files listed"));
  Describe(abort_, {}, QStringLiteral("Closes this window without installing, or stops the install"));

  // The scroll bar has to be settled first: the column ends where it begins.
  list_->updateScrollRange();
  list_->fillLastColumn();

  connect(abort_, &QPushButton::clicked, this, [this] {
    if (working_) {
      askToStop();
    } else {
      reject();
    }
  });
  connect(continue_, &QPushButton::clicked, this, &InstallDialog::continueInstall);
}

bool InstallDialog::run() {
  continued_ = false;
  centreOnOwner();
  exec();
  close();
  if (!continued_) emit aborted();
  return continued_;
}

void InstallDialog::continueInstall() {
  if (working_) return;
  working_ = true;
  continued_ = true;
  emit installRequested();
  working_ = false;
  accept();
}

void InstallDialog::showInstalling() {
  continue_->setText(QStringLiteral("Installing ..."));
  continue_->setColours(kBlue, kButtonFace);
  // The work that follows keeps the loop busy: paint the new state first.
  QCoreApplication::processEvents();
}

void InstallDialog::showResult(bool ok) {
  continue_->setText(ok ? QStringLiteral("Installed") : QStringLiteral("Install error"));
  continue_->setColours(ok ? kGreen : kRed, kButtonFace);
  Announce(continue_, continue_->text());
}

void InstallDialog::showProgress(size_t doneItems, size_t totalItems, uint64_t doneBytes, uint64_t totalBytes) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const auto count = [&](uint64_t n) { return english.toString(static_cast<qulonglong>(n)); };
  const auto size = [&](uint64_t n) {
    return english.formattedDataSize(static_cast<qint64>(n), 1, QLocale::DataSizeTraditionalFormat);
  };
  const uint64_t done = totalBytes ? doneBytes : doneItems;
  const uint64_t total = totalBytes ? totalBytes : totalItems;
  progress_->setValue(total ? static_cast<int>(done * 1000 / total) : 1000);
  progress_->setFormat(QStringLiteral("%1 of %2 files, %3 of %4")
                           .arg(count(doneItems), count(totalItems), size(doneBytes), size(totalBytes)));
  progress_->show();
  note_->hide();
  if (doneItems >= totalItems) abort_->setEnabled(false);
}

void InstallDialog::askToStop() {
  if (!abort_->isEnabled()) return;
  // Once: the work stops at its next look and closes the dialog.
  abort_->setEnabled(false);
  emit stopRequested();
}

void InstallDialog::closeEvent(QCloseEvent* event) {
  // The install, once started, ends as the work decides: the close box can
  // only ask it to stop.
  if (working_) {
    askToStop();
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void InstallDialog::keyPressEvent(QKeyEvent* event) {
  // Only Abort and the close box end the dialog, not Escape.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void InstallDialog::centreOnOwner() {
  QRect area;
  if (const QWidget* owner = parentWidget()) {
    area = owner->window()->geometry();
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  setGeometry(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2, width(), height());
}

}  // namespace kestrel::ui

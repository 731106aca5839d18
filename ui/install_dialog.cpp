#include "ui/install_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QStandardItemModel>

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

  // The scroll bar has to be settled first: the column ends where it begins.
  list_->updateScrollRange();
  list_->fillLastColumn();

  connect(abort_, &QPushButton::clicked, this, [this] {
    if (!working_) reject();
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
}

void InstallDialog::closeEvent(QCloseEvent* event) {
  // The install, once started, runs to its end.
  if (working_) {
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

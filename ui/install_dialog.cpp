#include "ui/install_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QStandardItemModel>

#include "ui/colours.h"
#include "ui/gadgets.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel::ui {
namespace {

constexpr QSize kInnerSize(354, 220);

// Title bar with close box only: no minimise, maximise or help button.
constexpr Qt::WindowFlags kWindowFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

FaceButton* MakeButton(QWidget* parent, const char* caption, QRect geometry) {
  auto* button = new FaceButton(QString::fromLatin1(caption), parent);
  button->setGeometry(geometry);
  return button;
}

}  // namespace

InstallDialog::InstallDialog(QWidget* owner, const std::vector<std::string>& rows) : QDialog(owner, kWindowFlags) {
  setWindowTitle(QString::fromLatin1(kInstallDialogTitle));
  setFixedSize(kInnerSize);
  setSizeGripEnabled(false);
  setWindowModality(Qt::WindowModal);
  RegisterWindow(WindowInstall, this);

  // Created before the list, so the list lies above the frame around it.
  auto* frame = new CaptionFrame(QStringLiteral("Files to be installed"), this);
  frame->setGeometry(0, 3, 354, 171);
  frame->setCaptionColour(kCaptionGreen);
  frame_ = frame;
  auto* files = new QStandardItemModel(0, 1, this);
  files->setHorizontalHeaderLabels({QString()});
  for (const std::string& row : rows) {
    auto* item = new QStandardItem(QString::fromStdString(row));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    files->appendRow(item);
  }
  list_ = new ReportList(GadgetInstallList, this);
  list_->setGeometry(6, 18, 341, 150);
  list_->setModel(files);
  list_->setColumnWidth(0, 100);
  list_->horizontalHeader()->hide();
  list_->setShowGrid(false);
  note_ = new QLabel(QString::fromLatin1(kInstallNoteText), this);
  note_->setGeometry(1, 179, 352, 20);
  note_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  note_->setWordWrap(true);
  // A static text takes no clicks, as on Windows.
  note_->setAttribute(Qt::WA_TransparentForMouseEvents);
  SetTextColour(note_, kRed);
  abort_ = MakeButton(this, "Abort", {1, 199, 115, 20});
  abort_->setColours({}, kButtonFace);
  continue_ = MakeButton(this, "Continue", {238, 199, 115, 20});
  continue_->setColours({}, kButtonFace);

  RegisterGadget(GadgetInstallList, list_);
  RegisterGadget(GadgetInstallFilesFrame, frame_);
  RegisterGadget(GadgetInstallNote, note_);
  RegisterGadget(GadgetAbort, abort_);
  RegisterGadget(GadgetContinue, continue_);

  // The scroll bar has to be settled first: the column ends where it begins.
  list_->updateScrollRange();
  list_->fillLastColumn();

  connect(abort_, &QPushButton::clicked, this, [this] {
    if (!working_) reject();
  });
}

QPushButton* InstallDialog::button(int gadget) const {
  switch (gadget) {
    case GadgetAbort: return abort_;
    case GadgetContinue: return continue_;
    default: return nullptr;
  }
}

bool InstallDialog::run(const std::function<void(InstallDialog&)>& onContinue) {
  bool continued = false;
  const QMetaObject::Connection connection = connect(continue_, &QPushButton::clicked, this, [&] {
    if (working_) return;
    working_ = true;
    continued = true;
    if (onContinue) onContinue(*this);
    working_ = false;
    accept();
  });
  centreOnOwner();
  exec();
  disconnect(connection);
  close();
  return continued;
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

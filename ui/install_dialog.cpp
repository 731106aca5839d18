/*
 * Shows the files of an archive in a fixed-size modal dialog and stays open while the install
 * runs. Both constructors wrap their rows in a SchemeRows model and hand it to build(), which
 * makes the controls. run() then blocks in the dialog's loop; Continue emits installRequested()
 * from inside it, and the receivers report back through the show...() methods. The flag working_
 * marks that span and turns Abort and the close box from ending the dialog into asking for a stop,
 * while continued_ decides what run() returns.
 */
#include "ui/install_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QProgressBar>
#include <algorithm>
#include <climits>
#include <memory>
#include <QScreen>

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

// Qt counts rows in int, so a larger count is cut to INT_MAX. The row function is kept for the
// model's life and called anew for each text, so whatever it refers to must live as long.
SchemeRows::SchemeRows(size_t count, std::function<QString(size_t)> row, QObject* parent)
    : QAbstractTableModel(parent), count_(static_cast<int>(std::min<size_t>(count, INT_MAX))), row_(std::move(row)) {}

int SchemeRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int SchemeRows::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant SchemeRows::data(const QModelIndex& index, int role) const {
  // The range is checked here so that the row function is only ever called with a row below the
  // count.
  if (role != Qt::DisplayRole || index.row() < 0 || index.row() >= count_ || index.column() != 0) return {};
  return row_(static_cast<size_t>(index.row()));
}

QVariant SchemeRows::headerData(int section, Qt::Orientation orientation, int role) const {
  // The hidden row header names a row for a screen reader: its file.
  if (orientation == Qt::Vertical) {
    if (section < 0 || section >= count_) return {};
    // Takes the part before the arrow: "Foo -> PureLibraries\UserLibraries\" is named "Foo". A row
    // without an arrow is named by its whole text.
    if (role == Qt::AccessibleTextRole) return row_(static_cast<size_t>(section)).section(QStringLiteral(" -> "), 0, 0);
    if (role == Qt::DisplayRole) return QString::number(section + 1);
    return {};
  }
  if (section != 0) return {};
  if (role == Qt::DisplayRole) return QString();
  if (role == Qt::AccessibleTextRole) return QStringLiteral("File and folder");
  return {};
}

Qt::ItemFlags SchemeRows::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

InstallDialog::InstallDialog(QWidget* owner, const std::vector<std::string>& rows) : QDialog(owner, kDialogFlags) {
  // The rows are copied once into shared storage, so the caller's vector may go away and copies of
  // the function share the same texts.
  auto texts = std::make_shared<std::vector<std::string>>(rows);
  build(new SchemeRows(rows.size(), [texts](size_t row) { return QString::fromStdString((*texts)[row]); }, this));
}

InstallDialog::InstallDialog(QWidget* owner, size_t count, std::function<QString(size_t)> row)
    : QDialog(owner, kDialogFlags) {
  build(new SchemeRows(count, std::move(row), this));
}

// Called once, from a constructor. The model already has the dialog as its parent, so it is
// destroyed with it.
void InstallDialog::build(QAbstractItemModel* files) {
  setWindowTitle(QString::fromLatin1(kInstallDialogTitle));
  setFixedSize(kInnerSize);
  setSizeGripEnabled(false);
  setWindowModality(Qt::WindowModal);

  // Created before the list, so the list lies above the frame around it.
  frame_ = new CaptionFrame(QStringLiteral("Files to be installed"), this);
  frame_->setObjectName(GadgetName(Gadget::InstallFilesFrame));
  frame_->setGeometry(0, 3, 354, 171);
  frame_->setCaptionColour(kCaptionGreen);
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
  // Progress is shown in thousandths, since byte counts can exceed the int range of the bar.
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
    // While the install runs the dialog must stay open, so the same button then only asks for a
    // stop.
    if (working_) {
      askToStop();
    } else {
      reject();
    }
  });
  connect(continue_, &QPushButton::clicked, this, &InstallDialog::continueInstall);
}

void InstallDialog::showWarnings(const std::vector<std::string>& warnings) {
  // The warnings can be set once; a later call changes nothing.
  if (warnings.empty() || warnings_) return;
  // Beside the scheme, so that every control keeps its place.
  constexpr int kGap = 6, kWidth = 300;
  // The window grows to 354 + 6 + 300 = 660 pixels wide at the same height, with the new frame
  // starting at x 360.
  setFixedSize(kInnerSize.width() + kGap + kWidth, kInnerSize.height());
  warningsFrame_ = new CaptionFrame(QStringLiteral("Warnings"), this);
  warningsFrame_->setObjectName(QStringLiteral("installWarningsFrame"));
  warningsFrame_->setGeometry(kInnerSize.width() + kGap, 3, kWidth - 2, kInnerSize.height() - 5);
  warningsFrame_->setCaptionColour(kRed);
  QString text;
  for (const std::string& warning : warnings) text += QString::fromStdString(warning) + '\n';
  // Drops the last line break, which would otherwise leave an empty paragraph at the end.
  text.chop(1);
  warnings_ = new QTextEdit(this);
  warnings_->setObjectName(QStringLiteral("installWarnings"));
  warnings_->setPlainText(text);
  warnings_->setReadOnly(true);
  warnings_->setLineWrapMode(QTextEdit::WidgetWidth);
  // A little room between warnings, which wrap.
  QTextBlockFormat apart;
  apart.setBottomMargin(4);
  QTextCursor all(warnings_->document());
  all.select(QTextCursor::Document);
  // Block formats belong to the paragraphs present, so this has to follow setPlainText().
  all.mergeBlockFormat(apart);
  // Inside the frame at (360, 3), 298 by 215, this gives (366, 18), 286 by 194; the larger top
  // inset leaves room for the caption.
  warnings_->setGeometry(warningsFrame_->geometry().adjusted(6, 15, -6, -6));
  // Lets the Tab key move on to Abort instead of being taken by the text box.
  warnings_->setTabChangesFocus(true);
  Describe(warnings_, QStringLiteral("Warnings"),
           QStringLiteral("What the install would change beyond its own files, one line each"));
  warningsFrame_->lower();
  // Read after the scheme, before the buttons.
  setTabOrder(list_, warnings_);
  setTabOrder(warnings_, abort_);
  // Only an open dialog needs moving after it has grown; run() centres it before showing it.
  if (isVisible()) centreOnOwner();
  Announce(warnings_, warnings.size() == 1 ? QStringLiteral("1 warning")
                                           : QStringLiteral("%1 warnings").arg(warnings.size()));
}

void InstallDialog::showTotals(size_t files, uint64_t bytes) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QString text =
      QStringLiteral("%1 %2, %3")
          .arg(english.toString(static_cast<qulonglong>(files)), files == 1 ? QStringLiteral("file") : QStringLiteral("files"),
               english.formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeTraditionalFormat));
  // The label is made on the first call; later calls only change its text and place.
  if (!totals_) {
    totals_ = new QLabel(this);
    totals_->setObjectName(QStringLiteral("installTotals"));
    totals_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Over the frame's line, which it breaks as the caption does.
    totals_->setAutoFillBackground(true);
    totals_->setAttribute(Qt::WA_TransparentForMouseEvents);
    SetTextColour(totals_, kCaptionGreen);
  }
  totals_->setText(text);
  const int width = totals_->fontMetrics().horizontalAdvance(text) + 4;
  const int height = totals_->fontMetrics().height();
  // Aligned to the right: a text 96 pixels wide gives a width of 100 and a left edge at 353 - 8 -
  // 100 = 245.
  totals_->setGeometry(frame_->geometry().right() - 8 - width, frame_->y(), width, height);
  totals_->raise();
  Describe(totals_, text, QStringLiteral("The files the install brings and their size"));
}

// exec() returns after Abort, the close box or the end of continueInstall(). The result says that
// Continue was pressed, not that the install succeeded; aborted() is emitted only after the window
// has been closed.
bool InstallDialog::run() {
  continued_ = false;
  centreOnOwner();
  exec();
  close();
  if (!continued_) emit aborted();
  return continued_;
}

void InstallDialog::continueInstall() {
  // Receivers may process events while they work, so a second click on Continue can arrive here
  // and must not start another install.
  if (working_) return;
  working_ = true;
  continued_ = true;
  emit installRequested();
  // Cleared before the dialog ends, because closeEvent() refuses to close while it is set and
  // run() closes the window next.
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

void InstallDialog::showProgress(size_t doneItems, size_t totalItems, uint64_t doneBytes, uint64_t totalBytes,
                                 const QString& step) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const auto count = [&](uint64_t n) { return english.toString(static_cast<qulonglong>(n)); };
  const auto size = [&](uint64_t n) {
    return english.formattedDataSize(static_cast<qint64>(n), 1, QLocale::DataSizeTraditionalFormat);
  };
  // Bytes measure the progress when their total is known; otherwise the items do.
  const uint64_t done = totalBytes ? doneBytes : doneItems;
  const uint64_t total = totalBytes ? totalBytes : totalItems;
  if (!step.isEmpty()) {
    // Work of its own, such as undoing: files only, or busy while unknown.
    progress_->setRange(0, totalItems ? 1000 : 0);
    // The count is capped at the total, so the bar cannot pass its end: 3 of 8 files give 375.
    if (totalItems) progress_->setValue(static_cast<int>(std::min(doneItems, totalItems) * 1000 / totalItems));
    progress_->setFormat(totalItems ? step + ' ' + QStringLiteral("%1 of %2 files").arg(count(doneItems), count(totalItems))
                                    : step);
    progress_->show();
    note_->hide();
    abort_->setEnabled(false);
    // Progress calls repeat the same step many times; it is announced only when its text changes.
    if (shownStep_ != step) {
      shownStep_ = step;
      Announce(progress_, step);
    }
    return;
  }
  progress_->setRange(0, 1000);
  // A quarter of the bytes gives 250. With nothing to count the bar is full, which also avoids
  // dividing by zero.
  progress_->setValue(total ? static_cast<int>(done * 1000 / total) : 1000);
  progress_->setFormat(QStringLiteral("%1 of %2 files, %3 of %4")
                           .arg(count(doneItems), count(totalItems), size(doneBytes), size(totalBytes)));
  progress_->show();
  note_->hide();
  if (doneItems >= totalItems) abort_->setEnabled(false);
}

void InstallDialog::askToStop() {
  // The close box still works when Abort is disabled, so the button's state serves as the test: a
  // stop already asked for, or an install past stopping, emits nothing.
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
    // Ignoring the event keeps the window open; continueInstall() ends the dialog once the
    // receivers return.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void InstallDialog::keyPressEvent(QKeyEvent* event) {
  // Only Abort and the close box end the dialog, not Escape.
  if (event->key() == Qt::Key_Escape) {
    // Handled here because QDialog would reject the dialog on Escape.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Centres on the owner's top-level window, or on the primary screen without an owner; with
// neither, the position stays. An owner at x 100 and 800 wide puts a 354-pixel dialog at 100 + 446
// / 2 = 323.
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

/*
 * Puts the program's questions and messages on screen as Qt dialogs and turns the user's answers
 * back into plain values. Each call builds its dialog on the stack, runs it modally and returns
 * once it is closed, so callers are blocked while events are still handled. Message boxes are
 * filled with their texts first and widened for the title last. Long yes/no questions take another
 * path, a dialog built by hand around a scrolling text. Closing or cancelling a question or a wait
 * counts as the negative answer.
 */
#include "app/gui_interaction.h"

#include "common/version.h"
#include "ui/accessibility.h"
#include "ui/application.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QProgressDialog>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrel {

using ui::kDialogFlags;

namespace {

// How wide a box must be for the window manager to show its title whole: the
// title in a bold face (which face the window manager takes is not known, so
// the larger of the application's and the title bars' is measured) beside
// the window's icon and as many as three buttons, each about as wide as the
// bar is high.
int TitleBarWidth(const QWidget& box) {
  int text = 0;
  for (QFont font : {QApplication::font(), QApplication::font("QMdiSubWindowTitleBar")}) {
    font.setBold(true);
    text = std::max(text, QFontMetrics(font).horizontalAdvance(box.windowTitle()));
  }
  const int button = box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
  // Four bar heights stand for the icon and three buttons. A title 200 pixels wide with a 24 pixel
  // bar and 9 pixel margins needs 200 + 96 + 18 = 314.
  return text + 4 * button + 2 * box.style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &box);
}

// A message box sizes itself to its texts and allows its title only a little
// room, which a title bar with more buttons than one cuts short ("Infor...").
// Called once its texts are set: setting them lays the box out anew.
void FitTitle(QMessageBox& box) {
  // Relies on QMessageBox laying itself out in a grid; with another layout the box keeps its own
  // width.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  // QMessageBox derives its size from its layout, so the width is forced from inside: a spacer
  // without height, in a new row below the last, spanning all columns. The grid takes ownership of
  // it.
  grid->addItem(new QSpacerItem(TitleBarWidth(box), 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0,
                1, grid->columnCount());
}

// The kind of message, which the box's picture shows, in words.
QString IconName(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error: return QStringLiteral("Error");
    case MessageIcon::Warning: return QStringLiteral("Warning");
    case MessageIcon::Information: return QStringLiteral("Information");
    case MessageIcon::None: break;
  }
  return {};
}

void NameIcon(QMessageBox& box, MessageIcon icon) {
  // The label is found by the object name Qt gives it internally; if there is none, the picture
  // goes without a description.
  if (auto* picture = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
    ui::Describe(picture, IconName(icon));
}

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

// Returns true for Yes alone; No, Escape and the close box all end as rejected.
bool AskInScrollingBox(QWidget* parent, const QString& title, const QString& text, MessageIcon icon) {
  QDialog dialog(parent, kDialogFlags);
  dialog.setWindowTitle(title);
  dialog.setMinimumWidth(TitleBarWidth(dialog));
  auto* iconLabel = new QLabel(&dialog);
  const QStyle::StandardPixmap pixmap = icon == MessageIcon::Error ? QStyle::SP_MessageBoxCritical
                                        : icon == MessageIcon::Information ? QStyle::SP_MessageBoxInformation
                                                                           : QStyle::SP_MessageBoxWarning;
  iconLabel->setPixmap(dialog.style()->standardIcon(pixmap).pixmap(32, 32));
  // The picture chosen above falls back to the warning sign for None, so the words have to as
  // well; IconName(None) would be empty.
  ui::Describe(iconLabel, IconName(icon == MessageIcon::None ? MessageIcon::Warning : icon));
  auto* lines = new QPlainTextEdit(text, &dialog);
  lines->setObjectName("scrollingText");
  lines->setReadOnly(true);
  // Each line of the question stays one line on screen; long ones scroll sideways.
  lines->setLineWrapMode(QPlainTextEdit::NoWrap);
  lines->setMinimumSize(560, 360);
  ui::Describe(lines, title, QStringLiteral("The whole question, to read line by line"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, &dialog);
  // Agreeing to a long question takes a deliberate choice of Yes.
  buttons->button(QDialogButtonBox::No)->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* top = new QHBoxLayout;
  top->addWidget(iconLabel, 0, Qt::AlignTop);
  top->addWidget(lines, 1);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(top);
  layout->addWidget(buttons);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

void GuiInteraction::message(const std::string& title, const std::string& text, MessageIcon icon,
                             const std::string& reason) {
  QMessageBox box(BoxIcon(icon), QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, parent_,
                  kDialogFlags);
  if (!reason.empty()) box.setInformativeText(QString::fromStdString(reason));
  NameIcon(box, icon);
  FitTitle(box);
  box.exec();
}

bool GuiInteraction::waitUntil(const std::string& text, const std::function<bool()>& ready) {
  // Asked once before anything is built, so a condition that already holds shows no box.
  if (ready()) return true;
  // A range of 0 to 0 makes the bar a busy indicator, as there is no amount to measure.
  QProgressDialog dialog(QString::fromStdString(text), QStringLiteral("Cancel"), 0, 0, parent_, kDialogFlags);
  dialog.setObjectName("waitForOtherProgram");
  dialog.setWindowTitle(QString::fromStdString(kProgramName));
  dialog.setMinimumWidth(TitleBarWidth(dialog));
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setMinimumDuration(0);
  if (auto* bar = dialog.findChild<QProgressBar*>()) ui::Describe(bar, QString::fromStdString(text));
  // Set by the timer alone, so the result tells a met condition from Cancel, whichever way the
  // dialog closed.
  bool done = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
    if (!ready()) return;
    done = true;
    dialog.accept();
  });
  // ready() runs in the dialog's event loop about ten times a second, so it has to return quickly
  // or painting stalls. A condition met after 250 ms is noticed at about 300 ms.
  poll.start(100);
  dialog.exec();
  return done;
}

void GuiInteraction::notice(const std::string& text) {
  QMessageBox box(QMessageBox::Information, QString::fromStdString(kProgramName), QString::fromStdString(text),
                  QMessageBox::Ok, parent_, kDialogFlags);
  NameIcon(box, MessageIcon::Information);
  FitTitle(box);
  box.exec();
}

bool GuiInteraction::askYesNo(const std::string& title, const std::string& text, MessageIcon icon) {
  const QString qtitle = QString::fromStdString(title);
  const QString qtext = QString::fromStdString(text);
  // Counts line breaks in the text: 30 of them still get the plain box, 31 the scrolling one.
  if (qtext.count('\n') > kPlainBoxLines) return AskInScrollingBox(parent_, qtitle, qtext, icon);
  QMessageBox box(BoxIcon(icon), qtitle, qtext, QMessageBox::Yes | QMessageBox::No, parent_, kDialogFlags);
  NameIcon(box, icon);
  FitTitle(box);
  return box.exec() == QMessageBox::Yes;
}

int GuiInteraction::choose(const std::string& title, const std::string& text, MessageIcon icon,
                           const std::vector<std::string>& buttons) {
  QMessageBox box(BoxIcon(icon), QString::fromStdString(title), QString::fromStdString(text), QMessageBox::NoButton,
                  parent_, kDialogFlags);
  // Kept in the caller's order, because the box may arrange its buttons by the platform's custom.
  std::vector<QPushButton*> added;
  for (const std::string& caption : buttons) added.push_back(box.addButton(QString::fromStdString(caption),
                                                                             QMessageBox::AcceptRole));
  // The first caption is the default answer, so callers put the preferred one first. front() must
  // not be called on an empty list.
  if (!added.empty()) box.setDefaultButton(added.front());
  FitTitle(box);
  box.exec();
  // exec() gives no usable number for buttons added by caption, so the clicked one is matched by
  // pointer. With "Put back", "Finish" and "Leave", a click on "Finish" gives 1.
  for (size_t i = 0; i < added.size(); ++i)
    if (box.clickedButton() == added[i]) return static_cast<int>(i);
  // Reached when none of the caller's buttons was clicked; callers must treat it as no choice.
  return -1;
}

std::optional<std::string> GuiInteraction::chooseFile(const std::string& title, const std::string& startFolder,
                                                      const std::vector<FileFilter>& filters) {
  QStringList nameFilters;
  // Builds Qt's filter form: label "ZIP archive" with pattern "*.zip" becomes "ZIP archive
  // (*.zip)".
  for (const FileFilter& f : filters)
    nameFilters << QString::fromStdString(f.label) + " (" + QString::fromStdString(f.pattern) + ")";
  // value(0) gives an empty string when there are no filters, where indexing would be invalid.
  QString selected = nameFilters.value(0);
  // A folder without a host path leaves the start empty, and the dialog picks its own.
  const QString start = QString::fromStdString(fs_.hostPath(startFolder).value_or(std::string()));
  const QString chosen = QFileDialog::getOpenFileName(parent_, QString::fromStdString(title), start,
                                                      nameFilters.join(";;"), &selected,
                                                      QFileDialog::HideNameFilterDetails);
  // Qt reports a cancelled dialog as an empty name. A chosen file is returned as the host path,
  // not translated back through fs_.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

}  // namespace kestrel

#include "app/gui_interaction.h"

#include "common/version.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrel {

namespace {

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

bool AskInScrollingBox(QWidget* parent, const QString& title, const QString& text, MessageIcon icon) {
  QDialog dialog(parent);
  dialog.setWindowTitle(title);
  auto* iconLabel = new QLabel(&dialog);
  const QStyle::StandardPixmap pixmap = icon == MessageIcon::Error ? QStyle::SP_MessageBoxCritical
                                        : icon == MessageIcon::Information ? QStyle::SP_MessageBoxInformation
                                                                           : QStyle::SP_MessageBoxWarning;
  iconLabel->setPixmap(dialog.style()->standardIcon(pixmap).pixmap(32, 32));
  auto* lines = new QPlainTextEdit(text, &dialog);
  lines->setObjectName("scrollingText");
  lines->setReadOnly(true);
  lines->setLineWrapMode(QPlainTextEdit::NoWrap);
  lines->setMinimumSize(560, 360);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, &dialog);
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
  QMessageBox box(BoxIcon(icon), QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, parent_);
  if (!reason.empty()) box.setInformativeText(QString::fromStdString(reason));
  box.exec();
}

bool GuiInteraction::waitUntil(const std::string& text, const std::function<bool()>& ready) {
  if (ready()) return true;
  QProgressDialog dialog(QString::fromStdString(text), QStringLiteral("Cancel"), 0, 0, parent_);
  dialog.setObjectName("waitForOtherProgram");
  dialog.setWindowTitle(QString::fromStdString(kProgramName));
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setMinimumDuration(0);
  bool done = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
    if (!ready()) return;
    done = true;
    dialog.accept();
  });
  poll.start(100);
  dialog.exec();
  return done;
}

void GuiInteraction::notice(const std::string& text) {
  QMessageBox box(QMessageBox::Information, QString::fromStdString(kProgramName), QString::fromStdString(text),
                  QMessageBox::Ok, parent_);
  box.exec();
}

bool GuiInteraction::askYesNo(const std::string& title, const std::string& text, MessageIcon icon) {
  const QString qtitle = QString::fromStdString(title);
  const QString qtext = QString::fromStdString(text);
  if (qtext.count('\n') > kPlainBoxLines) return AskInScrollingBox(parent_, qtitle, qtext, icon);
  QMessageBox box(BoxIcon(icon), qtitle, qtext, QMessageBox::Yes | QMessageBox::No, parent_);
  return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> GuiInteraction::chooseFile(const std::string& title, const std::string& startFolder,
                                                      const std::vector<FileFilter>& filters) {
  QStringList nameFilters;
  for (const FileFilter& f : filters)
    nameFilters << QString::fromStdString(f.label) + " (" + QString::fromStdString(f.pattern) + ")";
  QString selected = nameFilters.value(0);
  const QString start = QString::fromStdString(fs_.hostPath(startFolder).value_or(std::string()));
  const QString chosen = QFileDialog::getOpenFileName(parent_, QString::fromStdString(title), start,
                                                      nameFilters.join(";;"), &selected,
                                                      QFileDialog::HideNameFilterDetails);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

}  // namespace kestrel

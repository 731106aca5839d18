#include "ui/progress_box.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>

#include "ui/accessibility.h"
#include "ui/application.h"
#include "ui/colours.h"
#include "ui/widgets.h"

namespace kestrel::ui {

ProgressBox::ProgressBox(QWidget* owner, const QString& title, const QString& text) : QDialog(owner, kDialogFlags) {
  setWindowTitle(title);
  setFixedSize(320, 92);
  setSizeGripEnabled(false);
  setWindowModality(Qt::WindowModal);

  text_ = new QLabel(text, this);
  text_->setGeometry(10, 10, 300, 20);
  bar_ = new QProgressBar(this);
  bar_->setGeometry(10, 36, 300, 18);
  bar_->setAlignment(Qt::AlignCenter);
  cancel_ = new FaceButton(QStringLiteral("Cancel"), this);
  cancel_->setGeometry(107, 64, 105, 20);
  cancel_->setColours({}, kButtonFace);
  // The bar is what a screen reader follows; it is named by what is done.
  Describe(bar_, text, QStringLiteral("Files done of all"));
  Describe(cancel_, {}, QStringLiteral("Stops the work and undoes it, while it still can"));
  connect(cancel_, &QPushButton::clicked, this, &ProgressBox::askToStop);
}

void ProgressBox::showProgress(size_t done, size_t total, bool stoppable) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  // The bar counts in int: a share of a thousand.
  bar_->setRange(0, 1000);
  bar_->setValue(total ? static_cast<int>(static_cast<uint64_t>(done) * 1000 / total) : 1000);
  bar_->setFormat(QStringLiteral("%1 of %2 files")
                      .arg(english.toString(static_cast<qulonglong>(done)),
                           english.toString(static_cast<qulonglong>(total))));
  if (!stoppable) cancel_->setEnabled(false);
  if (isHidden()) {
    if (const QWidget* owner = parentWidget()) {
      const QRect area = owner->window()->geometry();
      move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    show();
    cancel_->setFocus();
  }
}

void ProgressBox::askToStop() {
  if (!cancel_->isEnabled()) return;
  cancel_->setEnabled(false);
  emit stopRequested();
}

void ProgressBox::closeEvent(QCloseEvent* event) {
  // The box goes when the work ends.
  event->ignore();
  askToStop();
}

void ProgressBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    askToStop();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace kestrel::ui

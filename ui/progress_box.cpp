/*
 * Reports long work and passes on the wish to stop it, without running or ending the work itself.
 * Progress calls fill the bar and bring up the box; Cancel, the close box and Escape meet in
 * askToStop, which emits stopRequested. The enabled state of Cancel records whether stopping is
 * still possible, and no code here turns it on again.
 */
#include "ui/progress_box.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <algorithm>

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

void ProgressBox::showStep(const QString& text) {
  if (text.isEmpty() || text_->text() == text) return;
  text_->setText(text);
  Describe(bar_, text, QStringLiteral("How far it has come"));
}

void ProgressBox::showProgress(size_t done, size_t total, bool stoppable, const QString& unit) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  if (total == 0) {
    // Busy, without a share.
    bar_->setRange(0, 0);
    bar_->setFormat(QString());
  } else {
    // The bar counts in int: a share of a thousand.
    bar_->setRange(0, 1000);
    // Capped at total and multiplied in 64 bits before dividing, to keep the fraction: 1 of 3
    // gives 1000 / 3 = 333, which %p shows as 33%.
    bar_->setValue(static_cast<int>(static_cast<uint64_t>(std::min(done, total)) * 1000 / total));
    bar_->setFormat(unit.isEmpty() ? QStringLiteral("%p%")
                                   : QStringLiteral("%1 of %2 %3")
                                         .arg(english.toString(static_cast<qulonglong>(done)),
                                              english.toString(static_cast<qulonglong>(total)), unit));
  }
  // One way: after a request to stop, a call with stoppable true leaves Cancel off.
  if (!stoppable) cancel_->setEnabled(false);
  // A box the user has moved stays put on later calls.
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
  // Off before the signal, so a second request ends above even while a slot runs.
  cancel_->setEnabled(false);
  emit stopRequested();
}

void ProgressBox::closeEvent(QCloseEvent* event) {
  // The box goes when the work ends.
  event->ignore();
  askToStop();
}

void ProgressBox::keyPressEvent(QKeyEvent* event) {
  // QDialog would answer Escape with reject() and hide the box while the work goes on.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    askToStop();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace kestrel::ui

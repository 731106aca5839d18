/*
 * Searches the text of a QTextEdit and selects the match there, with a status beside the field.
 * Typing, the case box and the stepping calls lead to one search routine, which starts from the
 * page's text cursor and writes the match back into it. That cursor is the only record of the
 * current position, so moving it by hand also moves where the next search begins. The status text
 * doubles as the field's accessible description and has to be set before it is copied there.
 */
#include "help/find_bar.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>

namespace kestrel {

namespace {

// Counting stops here: a page holding more is no page to step through.
constexpr int kMostCounted = 1000;

}  // namespace

FindBar::FindBar(QTextEdit* page, QWidget* parent) : QWidget(parent), page_(page) {
  field_ = new QLineEdit;
  field_->setPlaceholderText(tr("Find in page"));
  field_->setClearButtonEnabled(true);
  field_->setMinimumWidth(110);
  field_->setMaximumWidth(320);
  previous_ = new QToolButton;
  previous_->setArrowType(Qt::UpArrow);
  previous_->setToolTip(tr("Previous (Shift+F3)"));
  next_ = new QToolButton;
  next_->setArrowType(Qt::DownArrow);
  next_->setToolTip(tr("Next (F3)"));
  matchCase_ = new QCheckBox(tr("Match case"));
  status_ = new QLabel;
  // An empty label asks for hundreds of pixels; the bar must fit any page
  // width, yet a count or "Not found" must show whole.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // From 1000 matches the wording changes, so 999 of 999 is the widest exact count. Longer texts
  // rely on the label's stretch in the layout.
  status_->setMinimumWidth(
      std::max(status_->fontMetrics().horizontalAdvance(tr("%1 of %2").arg(kMostCounted - 1).arg(kMostCounted - 1)),
               status_->fontMetrics().horizontalAdvance(tr("Not found"))) +
      4);
  close_ = new QToolButton;
  close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close_->setAutoRaise(true);
  close_->setToolTip(tr("Close (Escape)"));
  // Arrows and a cross say nothing to a screen reader.
  field_->setAccessibleName(tr("Find in page"));
  previous_->setAccessibleName(tr("Previous"));
  next_->setAccessibleName(tr("Next"));
  close_->setAccessibleName(tr("Close"));

  // The widgets were made without a parent; adding them to this layout makes them children of the
  // bar, which then deletes them.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->addWidget(field_, 1);
  layout->addWidget(previous_);
  layout->addWidget(next_);
  layout->addWidget(matchCase_);
  layout->addWidget(status_, 1);
  layout->addWidget(close_);

  // textEdited stays silent on setText, so filling the field from a selection in start() does not
  // search or move the page's cursor.
  connect(field_, &QLineEdit::textEdited, this, [this] { find(Step::Here); });
  connect(next_, &QToolButton::clicked, this, &FindBar::findNext);
  connect(previous_, &QToolButton::clicked, this, &FindBar::findPrevious);
  connect(matchCase_, &QCheckBox::toggled, this, [this] { find(Step::Here); });
  connect(close_, &QToolButton::clicked, this, &FindBar::finish);
  field_->installEventFilter(this);
  hide();
}

void FindBar::start() {
  const QTextCursor selection = page_->textCursor();
  // selectedText() marks a block break with U+2029, so a selection across paragraphs leaves the
  // earlier search text in place.
  const QString selected = selection.selectedText();
  // A selection the bar made itself is already the text.
  if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator) && selected.size() <= 200 &&
      selected.compare(field_->text(), Qt::CaseInsensitive) != 0)
    field_->setText(selected);
  show();
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
}

void FindBar::findNext() {
  // With nothing to search for, or the bar hidden, F3 opens the bar and leaves the stepping to the
  // next call.
  if (isHidden() || field_->text().isEmpty()) return start();
  find(Step::Forward);
}

void FindBar::findPrevious() {
  if (isHidden() || field_->text().isEmpty()) return start();
  find(Step::Backward);
}

void FindBar::finish() {
  // Asked before hide(), since hiding a widget that holds the focus takes the focus away from it.
  const bool hadFocus = isAncestorOf(QApplication::focusWidget());
  hide();
  if (hadFocus) page_->setFocus(Qt::OtherFocusReason);
}

void FindBar::reset() {
  hide();
  field_->clear();
  status_->clear();
  showNotFound(false);
}

// The search text and the bar stay, so stepping carries on in the new page; only the old page's
// result goes.
void FindBar::pageChanged() {
  status_->clear();
  showNotFound(false);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      key->modifiers() & Qt::ShiftModifier ? findPrevious() : findNext();
      // Consumed here, so that Return does not travel on to a surrounding dialog's default button.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FindBar::find(Step step) {
  const QString text = field_->text();
  QTextDocument* document = page_->document();
  QTextCursor at = page_->textCursor();
  if (text.isEmpty()) {
    at.clearSelection();
    page_->setTextCursor(at);
    status_->clear();
    showNotFound(false);
    return;
  }
  QTextDocument::FindFlags flags;
  if (matchCase_->isChecked()) flags |= QTextDocument::FindCaseSensitively;
  // While typing, the match may grow where it stands; stepping leaves it.
  if (step == Step::Here) at.setPosition(at.selectionStart());
  if (step == Step::Backward) flags |= QTextDocument::FindBackward;
  QTextCursor found = document->find(text, at, flags);
  bool wrapped = false;
  if (found.isNull()) {
    // A new cursor stands at the start of the document, so only a backward search has to move it.
    // A lone match is found again this way and counts as wrapped.
    QTextCursor edge(document);
    if (step == Step::Backward) edge.movePosition(QTextCursor::End);
    found = document->find(text, edge, flags);
    wrapped = !found.isNull();
  }
  if (found.isNull()) {
    // After typing, the cursor is left where the search began, so correcting a mistyped letter can
    // find the same place again.
    at.clearSelection();
    page_->setTextCursor(at);
    status_->setText(tr("Not found"));
    showNotFound(true);
    return;
  }
  page_->setTextCursor(found);
  page_->ensureCursorVisible();
  showNotFound(false);

  int count = 0, index = 0;
  // Counting runs from the top whatever the direction of the step, while the case flag stays so
  // that the count agrees with the match.
  flags &= ~QTextDocument::FindBackward;
  for (QTextCursor match = document->find(text, 0, flags); !match.isNull() && count < kMostCounted;
       match = document->find(text, match, flags)) {
    ++count;
    if (match.selectionStart() == found.selectionStart()) index = count;
  }
  QString where = count >= kMostCounted ? tr("%1 of more than %2").arg(index).arg(kMostCounted)
                                        : tr("%1 of %2").arg(index).arg(count);
  if (wrapped) where += step == Step::Backward ? tr(", from the bottom") : tr(", from the top");
  status_->setText(where);
  // showNotFound() ran before the new count was known and copied the previous status, so the
  // description is set again.
  field_->setAccessibleDescription(where);
}

void FindBar::showNotFound(bool notFound) {
  // What the status and the field's colour show, said in the field: a screen
  // reader reads a description that changes while the field has the focus.
  field_->setAccessibleDescription(status_->text());
  if (!notFound) {
    // A default palette drops the field's own colours and lets it inherit again.
    field_->setPalette(QPalette());
    return;
  }
  QPalette palette = field_->palette();
  palette.setColor(QPalette::Base, QColor(255, 214, 214));
  field_->setPalette(palette);
}

}  // namespace kestrel

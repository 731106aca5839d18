// Find in the page shown, as browsers and help readers have it: a bar below
// the page that looks for the text while it is typed.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTextEdit;
class QToolButton;

namespace kestrel {

class FindBar : public QWidget {
  Q_OBJECT
 public:
  explicit FindBar(QTextEdit* page, QWidget* parent = nullptr);

  // Shows the bar with its text selected and the focus in it; a selection
  // of one line on the page becomes the text.
  void start();
  void findNext();
  void findPrevious();
  // Hides the bar and gives the focus back to the page.
  void finish();
  // Hidden and empty, as in a fresh window.
  void reset();
  // A new page: what was counted was on the old one.
  void pageChanged();

  QLineEdit* field() const { return field_; }
  QCheckBox* matchCase() const { return matchCase_; }
  QLabel* status() const { return status_; }
  QToolButton* nextButton() const { return next_; }
  QToolButton* previousButton() const { return previous_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Step { Here, Forward, Backward };
  void find(Step step);
  void showNotFound(bool notFound);

  QTextEdit* page_;
  QLineEdit* field_;
  QToolButton* previous_;
  QToolButton* next_;
  QCheckBox* matchCase_;
  QLabel* status_;
  QToolButton* close_;
};

}  // namespace kestrel

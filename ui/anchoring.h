// Gadgets that keep edges at fixed distances from the right and bottom sides
// of their window whenever its client size changes; the rest of the layout
// is in absolute pixels, as the window was designed.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace kestrel::ui {

class Anchoring : public QObject {
  Q_OBJECT
 public:
  // Belongs to the window and follows its resizes.
  explicit Anchoring(QWidget* window);

  // The given edges keep the distance they have now to the window's right
  // side (Qt::LeftEdge, Qt::RightEdge) or bottom side (Qt::TopEdge,
  // Qt::BottomEdge); the other edges stay where they are. A gadget whose
  // left and right edges both follow moves; one whose right edge alone
  // follows stretches. Anchoring a gadget again replaces its anchor.
  void anchor(QWidget* gadget, Qt::Edges edges);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Anchor {
    QPointer<QWidget> gadget;
    Qt::Edges edges;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
  };
  void layOut();

  QWidget* window_;
  std::vector<Anchor> anchors_;
};

}  // namespace kestrel::ui

#pragma once

#include <QObject>

class QWidget;

namespace conveyor::mainwindow {

// Watches the window's controls for the help line: says which control the
// mouse is over, and keeps right clicks from doing anything.
class HoverHelp : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Watches `widget` and, for a list, its viewport.
  void Watch(QWidget* widget);

 signals:
  void hovered(int id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace conveyor::mainwindow

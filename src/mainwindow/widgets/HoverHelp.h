#pragma once

#include <QObject>

#include <functional>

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

// Sees every key press and click meant for `window` (not for its message
// boxes), wherever the focus is: ESC goes to `onEscape` once the key event
// is done; any other is an action of the user's, told to `onAction`.
class InputWatcher : public QObject {
 public:
  InputWatcher(QWidget* window, std::function<void()> onEscape, std::function<void()> onAction);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  std::function<void()> onEscape_;
  std::function<void()> onAction_;
};

}  // namespace conveyor::mainwindow

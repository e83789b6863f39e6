/*
 * Two event filters: one reports which control the mouse is over and swallows right clicks, the
 * other tells a window of Escape and of other key and mouse presses. Neither sees anything until
 * it is installed; Watch does so for HoverHelp.
 */
#include "mainwindow/widgets/HoverHelp.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <utility>

#include "mainwindow/widgets/Controls.h"

namespace conveyor::mainwindow {

void HoverHelp::Watch(QWidget* widget) {
  widget->installEventFilter(this);
  if (auto* view = qobject_cast<QAbstractScrollArea*>(widget))
    view->viewport()->installEventFilter(this);
}

bool HoverHelp::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::Enter:
      // 0 stands for no control, so nothing is sent.
      if (const int id = ControlId(watched)) emit hovered(id);
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      // Stopped on press, release and double click alike, so the widget gets no part of a right
      // click.
      if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) return true;
      break;
    default:
      break;
  }
  return false;
}

InputWatcher::InputWatcher(QWidget* window, std::function<void()> onEscape,
                           std::function<void()> onAction)
    : QObject(window),
      window_(window),
      onEscape_(std::move(onEscape)),
      onAction_(std::move(onAction)) {}

bool InputWatcher::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress) return false;
  if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != window_) return false;
  if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Pressed while a box of ours is open, it is that box's ESC alone.
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != window_) return false;
    // Queued: the callback runs from the event loop, after this key press has been dealt with, and
    // not at all if this object is gone by then.
    QMetaObject::invokeMethod(this, onEscape_, Qt::QueuedConnection);
    return true;
  }
  // Runs before the widget handles the press, which still goes on to it.
  onAction_();
  return false;
}

}  // namespace conveyor::mainwindow

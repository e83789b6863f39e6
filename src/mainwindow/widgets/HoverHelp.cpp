#include "mainwindow/widgets/HoverHelp.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QMouseEvent>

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
      if (const int id = ControlId(watched)) emit hovered(id);
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) return true;
      break;
    default:
      break;
  }
  return false;
}

}  // namespace conveyor::mainwindow

/*
 * Gives widgets a numeric control id, used to find and describe them, and draws a button from four
 * pictures. TagControl stores the id as a property; ControlsUnder collects the tagged widgets,
 * DescribeControls fills in descriptions from such a map, and ControlId goes the other way, from
 * an object up to the nearest id. PictureButton loads its pictures at construction and on a
 * palette change, and State picks one at each paint.
 */
#include "mainwindow/widgets/Controls.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFile>
#include <QPainter>
#include <QVariant>

#include "app/gui/Art.h"
#include "app/gui/Texts.h"
#include "mainwindow/widgets/Palettes.h"
#include "window/HelpTexts.h"

namespace conveyor::mainwindow {

std::map<int, QWidget*> ControlsUnder(const QWidget* root) {
  std::map<int, QWidget*> controls;
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    const QVariant id = widget->property("controlId");
    // If two widgets share an id, the one found later replaces the earlier.
    if (id.isValid()) controls[id.toInt()] = widget;
  }
  return controls;
}

void DescribeControls(const std::map<int, QWidget*>& controls, int page, bool portalCaptures) {
  for (const auto& [id, widget] : controls) {
    const int number = window::HelpStringFor(id, page, portalCaptures);
    widget->setAccessibleDescription(number == 749 ? QString() : app::LoadText(number).trimmed());
  }
}

QString ControlName(int id) { return QStringLiteral("id%1").arg(id); }

void TagControl(QWidget* widget, int id) {
  widget->setObjectName(ControlName(id));
  widget->setProperty("controlId", id);
}

void MarkHelpControl(QWidget* widget, int id, const QString& accessibleName) {
  TagControl(widget, id);
  widget->setProperty("helpControl", true);
  widget->setMouseTracking(true);
  widget->setContextMenuPolicy(Qt::NoContextMenu);
  // Mouse moves over a scroll area arrive at its viewport, which has its own tracking switch.
  if (auto* view = qobject_cast<QAbstractScrollArea*>(widget))
    view->viewport()->setMouseTracking(true);
  if (!accessibleName.isEmpty()) widget->setAccessibleName(accessibleName);
}

bool IsHelpControl(const QWidget* widget) { return widget->property("helpControl").toBool(); }

int ControlId(const QObject* object) {
  // An untagged child, such as a list's viewport, answers with its parent's id; 0 means none was
  // found.
  for (; object != nullptr; object = object->parent()) {
    const QVariant id = object->property("controlId");
    if (id.isValid()) return id.toInt();
    // The window's own id is tried first; then the walk ends, so a dialog does not answer for its
    // parent window.
    if (object->isWidgetType() && static_cast<const QWidget*>(object)->isWindow()) break;
  }
  return 0;
}

PictureButton::PictureButton(const QString& caption, QWidget* parent)
    : QAbstractButton(parent), caption_(caption) {
  LoadPictures();
  size_ = up_.deviceIndependentSize().toSize();
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(size_);
}

void PictureButton::LoadPictures() {
  const auto load = [&](char letter) {
    // MOVEU with 'U' reads :/buttons/MOVEUU.svg. A file that will not open gives an empty picture.
    QFile file(QStringLiteral(":/buttons/%1%2.svg").arg(caption_).arg(QChar(letter)));
    if (!file.open(QIODevice::ReadOnly)) return QPixmap();
    return app::RenderSvgData(ButtonArtFor(file.readAll(), palette()), {}, devicePixelRatioF());
  };
  up_ = load('U');
  down_ = load('D');
  focused_ = load('F');
  disabled_ = load('X');
}

void PictureButton::changeEvent(QEvent* event) {
  // A new desktop theme: the pictures follow it.
  if (event->type() == QEvent::PaletteChange) {
    LoadPictures();
    update();
  }
  QAbstractButton::changeEvent(event);
}

QSize PictureButton::sizeHint() const { return size_; }

char PictureButton::State() const {
  // The order ranks the states: a focused button held down gives 'D', and a disabled one gives 'X'
  // whatever else holds.
  if (!isEnabled()) return 'X';
  if (isDown()) return 'D';
  if (hasFocus()) return 'F';
  return 'U';
}

void PictureButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  switch (State()) {
    case 'X':
      painter.drawPixmap(0, 0, disabled_);
      break;
    case 'D':
      painter.drawPixmap(0, 0, down_);
      break;
    case 'F':
      painter.drawPixmap(0, 0, focused_);
      break;
    default:
      painter.drawPixmap(0, 0, up_);
  }
}

}  // namespace conveyor::mainwindow

#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>

namespace conveyor::mainwindow {

// The id a control is known by: its object name is "id<number>" and the
// number is kept as the property "controlId".
void TagControl(QWidget* widget, int id);
int ControlId(const QObject* object);
QString ControlName(int id);

// A picture button: four pictures named after its caption with "U" (up),
// "D" (pressed), "F" (focused) and "X" (disabled) added.
class CHelpBitmapButton : public QAbstractButton {
  Q_OBJECT
 public:
  CHelpBitmapButton(const QString& caption, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // Which picture is showing: 'U', 'D', 'F' or 'X'.
  char State() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap up_, down_, focused_, disabled_;
  QSize size_;
};

// A one-line text that, when too long, shows its end ("…/Pictures/Trip")
// rather than its start; its text (and accessible name) stays whole.
class CPathLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace conveyor::mainwindow

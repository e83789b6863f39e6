#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>

#include <map>

namespace conveyor::mainwindow {

// The id a control is known by: its object name is "id<number>" and the
// number is kept as the property "controlId".
void TagControl(QWidget* widget, int id);
int ControlId(const QObject* object);
QString ControlName(int id);

// Makes `widget` control `id` of the help line: tagged, mouse moves tracked
// (a list's viewport too), no context menu, `accessibleName` when given. The
// window watches every control marked so for hovers.
void MarkHelpControl(QWidget* widget, int id, const QString& accessibleName = {});
bool IsHelpControl(const QWidget* widget);
template <class W>
W* HelpControl(int id, W* widget, const QString& accessibleName = {}) {
  MarkHelpControl(widget, id, accessibleName);
  return widget;
}

// Every control under `root` that carries an id, by id.
std::map<int, QWidget*> ControlsUnder(const QWidget* root);

// Gives each of `controls` the help text it has on `page` as its accessible
// description; none for those without one of their own (all would read the
// product name).
void DescribeControls(const std::map<int, QWidget*>& controls, int page,
                      bool portalCaptures = false);

// A picture button: four pictures named after its caption with "U" (up),
// "D" (pressed), "F" (focused) and "X" (disabled) added, drawn in the
// palette's colours when that is dark.
class PictureButton : public QAbstractButton {
  Q_OBJECT
 public:
  PictureButton(const QString& caption, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // Which picture is showing: 'U', 'D', 'F' or 'X'.
  char State() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void LoadPictures();

  QString caption_;
  QPixmap up_, down_, focused_, disabled_;
  QSize size_;
};

}  // namespace conveyor::mainwindow

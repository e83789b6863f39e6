#pragma once

#include <QWidget>

#include "window/ControlRules.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace conveyor::mainwindow {

class CaptureController;
class PictureButton;

// The capture page's own column: the hot key (a function key and any of
// ALT, CTRL, SHIFT), what a capture takes, New Folder, the guide, and Start
// or Stop.
class CapturePanel : public QWidget {
  Q_OBJECT
 public:
  explicit CapturePanel(QWidget* parent = nullptr);

  // Shows the hot key `key` (a function key's code; F1 when not offered)
  // with the modifier bits ALT 1, CTRL 2, SHIFT 4.
  void ShowHotKey(int key, int modifiers);
  // Shows what a capture takes: CaptureArea's 0 the whole screen, 1 the
  // active window with its frame, 2 its client area (anything else: 0).
  void ShowCaptureArea(int area);
  int captureArea() const;
  // Follows `capture`: Stop asks it to stop, Start or Stop shows as capture
  // mode goes off or on, and where no hot key can be ours the advice shows.
  void Follow(CaptureController* capture);
  // Start while idle, Stop while capturing.
  void SetCapturing(bool capturing);
  // Stop is not offered while a capture is being written.
  void SetStopEnabled(bool enabled);
  // Where no hot key can be ours: how to bind `command` in the desktop's
  // keyboard settings instead (selectable, to be copied).
  void ShowKeyAdvice(const QString& command);
  // The guide for how the desktop gives the hot key: the key chosen here,
  // or one the user binds to the capture command.
  void ShowGuide(window::HotKeys hotKeys);

 signals:
  void functionKeyChosen(int key);
  void modifierToggled(int bit, bool on);
  void captureAreaChosen(int area);
  void newFolderClicked();
  void startClicked();
  void stopClicked();

 private:
  QComboBox* functionKeys_;
  QCheckBox* alt_;
  QCheckBox* ctrl_;
  QCheckBox* shift_;
  QComboBox* area_;
  PictureButton* start_;
  PictureButton* stop_;
  QLabel* advice_;
  QLabel* guide_;
};

}  // namespace conveyor::mainwindow

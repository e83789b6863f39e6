#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace conveyor::mainwindow {

// A small topmost pop-up with a percentage, used while a screen capture is
// saved. Driven by two calls: Percent (a percentage and the sender's
// window, or none) and Hide.
class CaptureProgressPopup : public QWidget {
  Q_OBJECT
 public:
  explicit CaptureProgressPopup(QWidget* parent = nullptr);

  // A run starts with 0; before that percentages are ignored. With a
  // window the dialog shows (99 and more read 100 %); 100, or no window,
  // hides it.
  void Percent(unsigned percent, QWidget* window);
  void Hide();
  // Makes its window ahead of the first capture, without marking it native.
  void Prepare();

  bool active() const { return active_; }
  int value() const;
  QString text() const;

 private:
  QLabel* panel_;
  QLabel* icon_;
  QLabel* caption_;
  QProgressBar* bar_;
  QLabel* percent_;
  bool active_ = false;
  bool shown_ = false;
};

}  // namespace conveyor::mainwindow

#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "capture/CaptureRequest.h"
#include "mainwindow/capture/CaptureToFile.h"

class QSocketNotifier;

namespace conveyor::capture {
class X11Screen;
}

namespace conveyor::mainwindow {

// What a `conveyor --capture` request hears about a capture: the file made,
// or the message the window shows for it.
capture::CaptureAnswer AnswerFor(const CaptureOutcome& outcome);

// Capture mode: owns the X11 screen and its hot key, makes one capture at a
// time for the key or for a `conveyor --capture` request, and answers the
// request before the window shows anything. The pixels are stored by the
// writer the window gives (it has the progress widgets).
class CaptureController : public QObject {
  Q_OBJECT
 public:
  using Writer = std::function<CaptureOutcome(capture::X11Screen& screen)>;
  using Report = std::function<void(const CaptureOutcome& outcome)>;

  explicit CaptureController(QObject* parent = nullptr);
  ~CaptureController() override;

  // Grabs the hot key (X11 sessions only): false when there is no X11 screen
  // or another program holds the key.
  bool Start(int hotkey, int modifiers);
  // Lets the key go; capture mode ends.
  void Stop();
  bool active() const { return active_; }

  // One capture for the hot key (`request` -1) or a request: `write` stores
  // it, the request hears the outcome, then `report` tells the user (still
  // one capture at a time: a press meanwhile is dropped). Nothing happens
  // when capture mode is off or a capture runs already (a request hears
  // which).
  void Capture(int request, const Writer& write, const Report& report);

 signals:
  void hotKeyPressed();

 private:
  std::unique_ptr<capture::X11Screen> x11_;  // connected at the first Start
  std::unique_ptr<QSocketNotifier> notifier_;
  bool active_ = false;
  bool capturing_ = false;
};

}  // namespace conveyor::mainwindow

#include "mainwindow/capture/CaptureController.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include "app/Messages.h"
#include "capture/CaptureStore.h"
#include "capture/X11Screen.h"

namespace conveyor::mainwindow {

capture::CaptureAnswer AnswerFor(const CaptureOutcome& outcome) {
  using Kind = capture::CaptureAnswer::Kind;
  if (!outcome.fileName.empty()) return {Kind::Captured, outcome.path};
  const bool tooMany = outcome.result >= static_cast<int>(capture::kMaxCaptures);
  return {Kind::Failed,
          app::FormatMessageText(std::nullopt,
                                 tooMany ? app::message::kTooManyCaptures : outcome.message,
                                 std::nullopt, outcome.code.has_value(), outcome.code.value_or(0))};
}

CaptureController::CaptureController(QObject* parent) : QObject(parent) {}

CaptureController::~CaptureController() {
  notifier_.reset();
  x11_.reset();  // lets the hot key go
}

bool CaptureController::Start(int hotkey, int modifiers) {
  if (active_) return true;
  // A global hot key exists only on X11; elsewhere `conveyor --capture`,
  // bound to a key in the desktop's settings, does its work.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  if (!x11_) {
    x11_ = capture::X11Screen::Connect();
    if (!x11_) return false;
    notifier_ = std::make_unique<QSocketNotifier>(x11_->fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
      if (x11_ && x11_->TakeHotKeyPresses() > 0 && active_) emit hotKeyPressed();
    });
  }
  if (x11_->GrabHotKey(hotkey, modifiers) != capture::X11Screen::GrabResult::Grabbed) return false;
  active_ = true;
  x11_->Prepare();  // the memory the screen is read into, before the first capture
  return true;
}

void CaptureController::Stop() {
  if (x11_) x11_->ReleaseHotKey();
  active_ = false;
}

void CaptureController::Capture(int request, const Writer& write, const Report& report) {
  // Presses that come while a capture runs are dropped, as is one that
  // arrives after Stop; a request then still hears why.
  if (capturing_ || !active_ || !x11_) {
    if (request >= 0)
      capture::Answer(
          request,
          {active_ ? capture::CaptureAnswer::Kind::Busy : capture::CaptureAnswer::Kind::Off, {}});
    return;
  }
  capturing_ = true;
  const CaptureOutcome outcome = write(*x11_);
  x11_->TakeHotKeyPresses();  // pressed during this capture: not captures of their own
  if (request >= 0) capture::Answer(request, AnswerFor(outcome));
  report(outcome);
  capturing_ = false;
}

}  // namespace conveyor::mainwindow

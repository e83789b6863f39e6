#pragma once

#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "app/gui/QtMessageSink.h"
#include "convert/ConversionEngine.h"

class QWidget;

namespace conveyor::mainwindow {

// The window's side of a batch that runs on a worker thread: progress and
// status texts go to the user-interface thread as queued calls; a question
// is asked there as a real message box while the worker waits for the
// answer, or for Abandon, whichever comes first (the window's thread need
// not turn for an abandoned batch to end).
class WindowBatchUi : public convert::BatchUi {
 public:
  struct Hooks {
    std::function<void(int percent)> progress;
    std::function<void(int entry, const std::string& text)> status;
  };
  WindowBatchUi(QWidget* window, app::QtMessageSink& messages, Hooks hooks);

  int Show(const app::Message& message) override;
  void OnProgress(int percent) override;
  void OnStatus(int index, const std::string& text) override;

  // The window is going away: questions are answered Cancel (or No) without
  // a box, one being waited for too, and nothing more is sent to it.
  void Abandon();

 private:
  // One question in flight: the box on the window's thread answers it.
  struct Pending {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    int answer = 0;
  };

  QPointer<QWidget> window_;
  app::QtMessageSink& messages_;
  Hooks hooks_;
  // Shared with the queued calls, which may run after this object is gone.
  std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex pendingMutex_;
  std::shared_ptr<Pending> pending_;
  int lastPercent_ = -1;
};

}  // namespace conveyor::mainwindow

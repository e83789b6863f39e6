#pragma once

#include <QPointer>

#include <atomic>
#include <functional>

#include "app/gui/QtMessageSink.h"
#include "convert/ConversionEngine.h"

class QWidget;

namespace conveyor::mainwindow {

// The window's side of a batch that runs on a worker thread: progress and
// status texts go to the user-interface thread as queued calls; a question
// is asked there as a real message box while the worker waits for the
// answer.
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
  // a box, and nothing more is sent to it.
  void Abandon() { abandoned_.store(true); }

 private:
  QPointer<QWidget> window_;
  app::QtMessageSink& messages_;
  Hooks hooks_;
  std::atomic<bool> abandoned_{false};
  int lastPercent_ = -1;
};

}  // namespace conveyor::mainwindow

#include "mainwindow/batch/WindowBatchUi.h"

#include <QMetaObject>
#include <QWidget>

namespace conveyor::mainwindow {

WindowBatchUi::WindowBatchUi(QWidget* window, app::QtMessageSink& messages, Hooks hooks)
    : window_(window), messages_(messages), hooks_(std::move(hooks)) {}

int WindowBatchUi::Show(const app::Message& message) {
  const int refused = message.style == app::BoxStyle::YesNo      ? app::kIdNo
                      : message.style == app::BoxStyle::OkCancel ? app::kIdCancel
                                                                 : app::kIdOk;
  if (abandoned_->load() || window_.isNull()) return refused;
  auto pending = std::make_shared<Pending>();
  pending->answer = refused;
  {
    std::lock_guard lock(pendingMutex_);
    pending_ = pending;
  }
  // The box runs on the window's thread; the worker waits for its answer.
  QMetaObject::invokeMethod(
      window_.data(),
      [&messages = messages_, abandoned = abandoned_, pending, message] {
        const int answer = abandoned->load() ? pending->answer : messages.Show(message);
        std::lock_guard lock(pending->mutex);
        if (!pending->done) pending->answer = answer;
        pending->done = true;
        pending->answered.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(pending->mutex);
  pending->answered.wait(lock, [&] { return pending->done; });
  const int answer = pending->answer;
  lock.unlock();
  std::lock_guard clear(pendingMutex_);
  pending_.reset();
  return answer;
}

void WindowBatchUi::Abandon() {
  abandoned_->store(true);
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(pendingMutex_);
    pending = pending_;
  }
  if (!pending) return;
  std::lock_guard lock(pending->mutex);
  pending->done = true;  // answered as refused; a box still up answers nobody
  pending->answered.notify_all();
}

void WindowBatchUi::OnProgress(int percent) {
  if (percent == lastPercent_ || abandoned_->load() || window_.isNull()) return;
  lastPercent_ = percent;
  QMetaObject::invokeMethod(
      window_.data(), [progress = hooks_.progress, percent] { progress(percent); },
      Qt::QueuedConnection);
}

void WindowBatchUi::OnStatus(int index, const std::string& text) {
  if (abandoned_->load() || window_.isNull()) return;
  QMetaObject::invokeMethod(
      window_.data(), [status = hooks_.status, index, text] { status(index, text); },
      Qt::QueuedConnection);
}

}  // namespace conveyor::mainwindow

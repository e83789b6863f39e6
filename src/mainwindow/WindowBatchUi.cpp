/*
 * Carries a batch's questions, progress and status texts from the worker thread to the window's
 * thread. Progress and status are queued and the worker goes on at once; a question blocks the
 * worker until the box is answered. Once abandoned, or with the window gone, questions get their
 * refusing answer and nothing more is queued.
 */
#include "mainwindow/WindowBatchUi.h"

#include <QMetaObject>
#include <QWidget>

namespace conveyor::mainwindow {

WindowBatchUi::WindowBatchUi(QWidget* window, app::QtMessageSink& messages, Hooks hooks)
    : window_(window), messages_(messages), hooks_(std::move(hooks)) {}

int WindowBatchUi::Show(const app::Message& message) {
  const int refused = message.style == app::BoxStyle::YesNo      ? app::kIdNo
                      : message.style == app::BoxStyle::OkCancel ? app::kIdCancel
                                                                 : app::kIdOk;
  if (abandoned_.load() || window_.isNull()) return refused;
  int answer = refused;
  // The worker waits here; the box runs on the window's thread.
  QMetaObject::invokeMethod(
      window_.data(),
      [this, &message, &answer] {
        // Tested again because abandoning may happen between the post and this call; answer then
        // stays as refused.
        if (!abandoned_.load()) answer = messages_.Show(message);
      },
      Qt::BlockingQueuedConnection);
  return answer;
}

void WindowBatchUi::OnProgress(int percent) {
  if (percent == lastPercent_ || abandoned_.load() || window_.isNull()) return;
  lastPercent_ = percent;
  // The hook is copied into the call, so running it later needs nothing from this object.
  QMetaObject::invokeMethod(
      window_.data(), [progress = hooks_.progress, percent] { progress(percent); },
      Qt::QueuedConnection);
}

void WindowBatchUi::OnStatus(int index, const std::string& text) {
  if (abandoned_.load() || window_.isNull()) return;
  QMetaObject::invokeMethod(
      window_.data(), [status = hooks_.status, index, text] { status(index, text); },
      Qt::QueuedConnection);
}

}  // namespace conveyor::mainwindow

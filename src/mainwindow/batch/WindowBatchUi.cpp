/*
 * Carries the batch's calls from the worker to the window's thread and brings answers back.
 * Progress, status and entry starts are posted and not waited for, while Show and ReportFailure go
 * through Ask, which blocks the worker until the box, or Abandon in its place, gives an answer.
 * Hold and Release work from the other side and stop the worker in OnEntry and BeforeFinish. The
 * counters and the tally have no lock, so the tally may be read only after the worker has
 * returned; what both threads touch meanwhile is atomic or under a mutex.
 */
#include "mainwindow/batch/WindowBatchUi.h"

#include <QMetaObject>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "convert/FailureReason.h"

namespace conveyor::mainwindow {

namespace fs = std::filesystem;

WindowBatchUi::WindowBatchUi(QWidget* window, app::QtMessageSink& messages, Hooks hooks,
                             std::vector<convert::SelectedFileEntry> entries)
    : window_(window), messages_(messages), hooks_(std::move(hooks)), entries_(std::move(entries)) {
  tally_.entries = static_cast<int>(entries_.size());
}

app::Message WindowBatchUi::Explained(const app::Message& message, const convert::Failure& failure,
                                      int written, int entries) {
  app::Message shown = message;
  shown.detail = convert::FailureSentence(failure);
  // Without a prefix, or in another style, the box keeps its own buttons and gains only the
  // reason.
  if (message.style != app::BoxStyle::OkCancel || !message.prefix) return shown;
  // The order of the cases decides the buttons, and Cancel changes its meaning with them: here it
  // keeps the pictures, in the later cases that offer it, it removes them.
  if (failure.memo()) {
    shown.choices = {{app::kIdOk, "Go on (this picture without its memo)"},
                     {app::kIdCancel, "Stop here, keeping the pictures converted so far", true}};
    return shown;
  }
  if (failure.destinationGone()) {
    // Nothing to choose: the batch has ended, and what reached the card
    // before it went is all there is.
    shown.detail += "\nThe batch has ended: " + std::to_string(written) + " of " +
                    std::to_string(entries) + (entries == 1 ? " picture was" : " pictures were") +
                    " written before; the rest was not tried.";
    shown.choices = {{app::kIdOk, "OK", true}};
    return shown;
  }
  // With 3 written of 10 the text says "3 of 10 pictures fit."
  if (failure.destinationFull()) {
    shown.detail += "\nThe destination is full: " + std::to_string(written) + " of " +
                    std::to_string(entries) + (entries == 1 ? " picture" : " pictures") +
                    " fit. The rest of the batch will not fit either.";
    shown.choices = {{app::kIdStopKeeping, "Keep them and stop", true},
                     {app::kIdCancel, "Remove this batch's pictures"}};
    return shown;
  }
  shown.choices = {{app::kIdOk, "Go on with the next picture"},
                   {app::kIdCancel, "Stop and remove this batch's pictures", true}};
  return shown;
}

// The answer that commits to least in each style; styles without No or Cancel get OK.
int WindowBatchUi::Refused(const app::Message& message) {
  return message.style == app::BoxStyle::YesNo      ? app::kIdNo
         : message.style == app::BoxStyle::OkCancel ? app::kIdCancel
                                                    : app::kIdOk;
}

int WindowBatchUi::Show(const app::Message& message) {
  const int refused = Refused(message);
  if (abandoned_->load() || window_.isNull()) return refused;
  return Ask(message, refused);
}

int WindowBatchUi::ReportFailure(const app::Message& message, const convert::Failure& failure) {
  const int refused = Refused(message);
  if (abandoned_->load() || window_.isNull()) return refused;
  // A failed entry (not the folder) is told in the summary too.
  if (index_ >= 0 && index_ < static_cast<int>(entries_.size()) && message.prefix) {
    // Noted before the box is shown, so the entry is in the summary whatever the answer.
    auto& list = failure.memo() ? tally_.withoutMemo : tally_.notConverted;
    list.push_back(entries_[static_cast<std::size_t>(index_)].sourcePath.string());
    // Lets OnPictureWritten leave this entry out of memosWritten, provided the memo's failure is
    // reported before its picture.
    if (failure.memo()) memoFailedAt_ = index_;
  }
  return Ask(Explained(message, failure, written_, tally_.entries), refused);
}

int WindowBatchUi::Ask(const app::Message& shown, int refused) {
  // Shared because the queued call may run after Ask has returned and this object is gone; for the
  // same reason the lambda does not capture this.
  auto pending = std::make_shared<Pending>();
  // Set in advance, so Abandon need only mark the question done for the refusal to be the answer.
  pending->answer = refused;
  {
    std::lock_guard lock(pendingMutex_);
    pending_ = pending;
  }
  // The box runs on the window's thread; the worker waits for its answer.
  QMetaObject::invokeMethod(
      window_.data(),
      [&messages = messages_, abandoned = abandoned_, pending, shown] {
        // The box is shown without holding the mutex, so Abandon can still end the question while
        // it is open. If Abandon was first, its answer stands.
        const int answer = abandoned->load() ? pending->answer : messages.Show(shown);
        std::lock_guard lock(pending->mutex);
        if (!pending->done) pending->answer = answer;
        pending->done = true;
        pending->answered.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(pending->mutex);
  waitingOn_ = Wait::kAnswer;
  // The predicate is checked under the lock, so an answer given before the wait begins is not
  // missed.
  pending->answered.wait(lock, [&] { return pending->done; });
  waitingOn_ = Wait::kNothing;
  const int answer = pending->answer;
  // Released before pendingMutex_ is taken; Abandon also holds only one of the two at a time, so
  // they cannot deadlock.
  lock.unlock();
  std::lock_guard clear(pendingMutex_);
  pending_.reset();
  return answer;
}

void WindowBatchUi::Hold() {
  std::lock_guard lock(holdMutex_);
  held_ = true;
}

void WindowBatchUi::Release() {
  {
    std::lock_guard lock(holdMutex_);
    held_ = false;
  }
  released_.notify_all();
}

void WindowBatchUi::WaitWhileHeld() {
  std::unique_lock lock(holdMutex_);
  // Set before the condition is tried, so waitingOn() may briefly show kHold even when nothing
  // holds the batch.
  waitingOn_ = Wait::kHold;
  released_.wait(lock, [this] { return !held_ || abandoned_->load(); });
  waitingOn_ = Wait::kNothing;
}

void WindowBatchUi::Abandon() {
  abandoned_->store(true);
  {
    // Without this empty lock the notify could fall between the worker's check of the flag and its
    // sleep, and be lost.
    std::lock_guard lock(holdMutex_);  // a waiting worker sees it
  }
  released_.notify_all();
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(pendingMutex_);
    // The copy keeps the question alive even if the worker resets pending_ meanwhile.
    pending = pending_;
  }
  if (!pending) return;
  std::lock_guard lock(pending->mutex);
  pending->done = true;  // answered as refused; a box still up answers nobody
  pending->answered.notify_all();
}

void WindowBatchUi::OnEntry(int index, int count) {
  // Comes before index_ changes and before the abandoned check, since Abandon may be what ends the
  // wait.
  WaitWhileHeld();
  index_ = index;
  count_ = count;
  if (abandoned_->load() || window_.isNull()) return;
  const std::string source =
      index >= 0 && index < static_cast<int>(entries_.size())
          ? entries_[static_cast<std::size_t>(index)].sourcePath.filename().string()
          : std::string();
  QMetaObject::invokeMethod(
      window_.data(), [hook = hooks_.entry, index, count, source] { hook(index, count, source); },
      Qt::QueuedConnection);
  OnProgress(0);
}

void WindowBatchUi::OnPictureWritten(const fs::path& picture, const fs::path&) {
  ++written_;
  tally_.written.push_back(picture.string());
  // Pushed together with the path, so both lists keep the same length and order.
  tally_.writtenEntries.push_back(index_);
  if (index_ >= 0 && index_ < static_cast<int>(entries_.size()) && index_ != memoFailedAt_ &&
      entries_[static_cast<std::size_t>(index_)].soundMark == convert::SoundMark::SoundDimmed)
    ++tally_.memosWritten;
}

void WindowBatchUi::BeforeFinish() { WaitWhileHeld(); }

// Entry index 2 of 5 at 50 percent gives (200 + 50) / 5 = 50. Before the first OnEntry count_ is 0
// and the percent stands alone.
void WindowBatchUi::OnProgress(int percent) {
  // The bar tracks the whole batch: the entries done and this one's share.
  const int overall = count_ > 0 ? (index_ * 100 + std::clamp(percent, 0, 100)) / count_
                                 : std::clamp(percent, 0, 100);
  // Repeats are not posted: at index 3 of 100, 0 to 99 percent all give 3. Starting lastPercent_
  // at -1 lets the first 0 through.
  if (overall == lastPercent_ || abandoned_->load() || window_.isNull()) return;
  lastPercent_ = overall;
  QMetaObject::invokeMethod(
      window_.data(), [progress = hooks_.progress, overall] { progress(overall); },
      Qt::QueuedConnection);
}

void WindowBatchUi::OnStatus(int index, const std::string& text) {
  if (abandoned_->load() || window_.isNull()) return;
  // The hook and the text are copied into the call, which may run after this ui is gone.
  QMetaObject::invokeMethod(
      window_.data(), [status = hooks_.status, index, text] { status(index, text); },
      Qt::QueuedConnection);
}

}  // namespace conveyor::mainwindow

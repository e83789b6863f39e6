#pragma once

#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/gui/QtMessageSink.h"
#include "convert/ConversionEngine.h"

class QWidget;

namespace conveyor::mainwindow {

// What became of a batch's entries, for the summary at its end.
struct BatchTally {
  int entries = 0;
  std::vector<std::string> notConverted;  // sources, as given
  std::vector<std::string> withoutMemo;   // sources whose memo was left out
  std::vector<std::string> written;       // camera pictures written, in order
  std::vector<int> writtenEntries;        // the entry (0-based) of each of them
  int memosWritten = 0;                   // sound memos written beside them
};

// The window's side of a batch that runs on a worker thread: progress and
// status texts go to the user-interface thread as queued calls; a question
// is asked there as a real message box while the worker waits for the
// answer, or for Abandon, whichever comes first (the window's thread need
// not turn for an abandoned batch to end). A failed picture's box says why
// in plain words; a full destination is asked about once.
class WindowBatchUi : public convert::BatchUi {
 public:
  struct Hooks {
    // The whole batch's progress.
    std::function<void(int percent)> progress;
    std::function<void(int entry, const std::string& text)> status;
    // Entry `index` (0-based) of `count`, from `source`, starts.
    std::function<void(int index, int count, const std::string& source)> entry;
  };
  WindowBatchUi(QWidget* window, app::QtMessageSink& messages, Hooks hooks,
                std::vector<convert::SelectedFileEntry> entries);

  int Show(const app::Message& message) override;
  int ReportFailure(const app::Message& message, const convert::Failure& failure) override;
  void OnProgress(int percent) override;
  void OnStatus(int index, const std::string& text) override;
  void OnEntry(int index, int count) override;
  void OnPictureWritten(const std::filesystem::path& picture,
                        const std::filesystem::path& source) override;
  void BeforeFinish() override;

  // While held, the batch waits before its next picture and before it
  // decides whether it is kept (a question to stop is open).
  void Hold();
  void Release();
  // The window is going away: questions are answered Cancel (or No) without
  // a box, one being waited for too, and nothing more is sent to it.
  void Abandon();
  // Read once the batch has ended.
  const BatchTally& tally() const { return tally_; }
  // What the worker waits on now, from any thread (tests use it as a
  // barrier instead of sleeping).
  enum class Wait { kNothing, kHold, kAnswer };
  Wait waitingOn() const { return waitingOn_.load(); }

  // The box for a failed entry: the system's text with the plain reason
  // and buttons that say what they do. `written`: pictures kept so far.
  static app::Message Explained(const app::Message& message, const convert::Failure& failure,
                                int written, int entries);

 private:
  // One question in flight: the box on the window's thread answers it.
  struct Pending {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    int answer = 0;
  };
  void WaitWhileHeld();
  // Shows `shown` on the window's thread and waits for its answer.
  int Ask(const app::Message& shown, int refused);
  static int Refused(const app::Message& message);

  QPointer<QWidget> window_;
  app::QtMessageSink& messages_;
  Hooks hooks_;
  const std::vector<convert::SelectedFileEntry> entries_;
  // Shared with the queued calls, which may run after this object is gone.
  std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex pendingMutex_;
  std::shared_ptr<Pending> pending_;
  std::mutex holdMutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::atomic<Wait> waitingOn_{Wait::kNothing};
  int lastPercent_ = -1;
  int index_ = 0;
  int count_ = 0;
  int written_ = 0;
  int memoFailedAt_ = -1;  // the entry whose memo was reported
  BatchTally tally_;
};

}  // namespace conveyor::mainwindow

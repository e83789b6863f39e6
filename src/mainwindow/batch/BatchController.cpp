/*
 * Runs one batch at a time on a Qt Concurrent thread and brings its end back to the window's
 * thread. Start builds the WindowBatchUi that the worker reports through and gives the engine's
 * run to a future watcher; when the worker returns, OnWorkerDone copies the tally out, drops the
 * ui and emits finished. Stop, StopKeeping and Abandon only tell the engine, so running_ stays
 * true until the worker has returned. Finish and EndNow wait for that themselves instead of
 * relying on the event loop, and whichever ending comes first clears running_, which turns later
 * ones into no-ops.
 */
#include "mainwindow/batch/BatchController.h"

#include <QtConcurrent/QtConcurrentRun>

#include "app/Settings.h"
#include "app/Strings.h"
#include "mainwindow/batch/WindowBatchUi.h"
#include "window/BatchSummary.h"

#include <algorithm>

namespace conveyor::mainwindow {

BatchController::BatchController(QWidget* window, app::QtMessageSink& messages, QObject* parent)
    : QObject(parent), window_(window), messages_(messages) {
  // The engine gets a pointer to a member declared before it, so the writer is destroyed after the
  // engine.
  engine_.SetSoundMemoWriter(&soundWriter_);
  engine_.SetJobs(convert::ConversionEngine::DefaultJobs());
  // The watcher signals through the event loop of its own thread, so OnWorkerDone does not run on
  // the worker and may touch ui_ and emit freely.
  connect(&watcher_, &QFutureWatcher<convert::BatchResult>::finished, this,
          &BatchController::OnWorkerDone);
  // One signal feeds the other: index 0 of 3 goes out as status entry 1, "Converting picture 1 of
  // 3: ...".
  connect(this, &BatchController::entryStarted, this,
          [this](int index, int count, const std::string& source) {
            emit status(index + 1, "Converting picture " + std::to_string(index + 1) + " of " +
                                       std::to_string(count) + ": " + source);
          });
}

BatchController::~BatchController() {
  if (!running_) return;
  // The worker uses engine_, settings_ and *ui_, so they must outlive it. Abandon comes before the
  // wait because a worker waiting for a box's answer needs this very thread, which is about to
  // block.
  Abandon();
  watcher_.waitForFinished();
}

bool BatchController::Start(std::vector<convert::SelectedFileEntry> entries,
                            const app::AppSettings& settings) {
  if (running_) return false;
  running_ = true;
  emit started();
  settings_ = settings;
  // The default destination is made whole on first use, as the command line makes it.
  engine_.SetMakeWholeFolder(
      app::IsDefaultSaveFolder(settings.TwainPath, app::CurrentEnvironment()));
  // Stays empty while the batch runs: the live tally is in the ui and is copied here when the
  // batch ends.
  tally_ = {};
  // The ui takes its own copy of the entries, so it has to be built before they are moved into the
  // worker's lambda below.
  ui_ = std::make_unique<WindowBatchUi>(
      window_, messages_,
      WindowBatchUi::Hooks{[this](int percent) { emit progress(percent); },
                           [this](int entry, const std::string& text) { emit status(entry, text); },
                           [this](int index, int count, const std::string& source) {
                             emit entryStarted(index, count, source);
                           }},
      entries);
  // A new ui starts out unheld; passing the hold on before the worker starts makes even the first
  // entry wait.
  if (held_) ui_->Hold();
  engine_.BeginBatch();  // a stop from the moment the window is busy counts
  watcher_.setFuture(QtConcurrent::run([this, entries = std::move(entries)] {
    return engine_.ConvertFiles(entries, settings_, *ui_);
  }));
  return true;
}

void BatchController::Stop() {
  if (running_) engine_.CancelBatch();
}

void BatchController::StopKeeping() {
  if (running_) engine_.StopKeeping();
}

void BatchController::Abandon() {
  if (!running_) return;
  // The ui goes first, so that a worker freed from one question has the next one refused as well.
  if (ui_) ui_->Abandon();
  engine_.CancelBatch();
  messages_.CancelOpen();
}

BatchController::Wait BatchController::waitingOn() const {
  return ui_ ? ui_->waitingOn() : Wait::kNothing;
}

void BatchController::Hold() {
  held_ = true;
  if (ui_) ui_->Hold();
}

void BatchController::Release() {
  held_ = false;
  if (ui_) ui_->Release();
}

// Blocks the calling thread, so the worker must not be waiting for a box or a hold: call it after
// Abandon or a stop. The watcher's own signal, arriving later, finds running_ false.
void BatchController::Finish() {
  if (!running_) return;
  watcher_.waitForFinished();
  OnWorkerDone();
}

std::optional<convert::BatchResult> BatchController::EndNow() {
  if (!running_) return std::nullopt;
  if (ui_) ui_->Abandon();  // an open box is left alone: it cannot be drawn
  engine_.CancelBatch();
  watcher_.waitForFinished();
  running_ = false;
  // The tally lives in the ui, so it is copied before the ui goes, and after the wait, when the
  // worker no longer writes to it.
  tally_ = ui_->tally();
  ui_.reset();
  return watcher_.result();
}

void BatchController::OnWorkerDone() {
  if (!running_) return;  // already finished by Finish
  // State is settled before the signal: a slot on finished sees running() false and the full
  // tally.
  running_ = false;
  const convert::BatchResult result = watcher_.result();
  tally_ = ui_->tally();
  ui_.reset();
  emit finished(result, settings_);
}

app::Message BatchController::StopQuestion(bool closing) {
  app::Message question = app::MakeMessage(std::nullopt, app::message::kStopConverting,
                                           std::nullopt, app::BoxStyle::YesNo, false, 0);
  if (closing) question.text = "Close the window and stop converting?";
  question.choices = {{app::kIdYes, "Stop and remove this batch's pictures"},
                      {app::kIdStopKeeping, "Stop and keep the pictures converted so far"},
                      {app::kIdNo, "Go on converting", true}};
  return question;
}

BatchController::StopAnswer BatchController::AskToStop(bool closing) {
  // Events still arrive while the box is up, so a second ESC or close can get here; it must not
  // open another box or release the first one's hold.
  if (asking_) return StopAnswer::kGoOn;
  asking_ = true;
  Hold();
  const int answer = messages_.Show(StopQuestion(closing));
  asking_ = false;
  // Every answer other than the two stops, No included, means go on.
  const StopAnswer stop = answer == app::kIdYes           ? StopAnswer::kRemove
                          : answer == app::kIdStopKeeping ? StopAnswer::kKeep
                                                          : StopAnswer::kGoOn;
  // The stop is given before Release; the other way round, the woken worker could pass its last
  // waiting point without seeing it. If no batch runs by now, both calls do nothing.
  if (stop == StopAnswer::kRemove) Stop();
  if (stop == StopAnswer::kKeep) StopKeeping();
  Release();
  return stop;
}

app::Message BatchController::ConvertAgainQuestion(const window::SelectedFiles& files,
                                                   const std::string& chosen) {
  const std::vector<std::string> folders = files.MarkedFolders();
  app::Message question;
  question.caption = app::LoadString(app::strings::kProductName);
  question.style = app::BoxStyle::OkCancel;
  question.text =
      window::ConvertAgainQuestion(static_cast<int>(files.MarkedRows().size()), folders);
  const std::string into = app::WithoutTrailingSeparator(chosen);
  // Folders are compared as exact text, hence the trailing separator is taken off first. The
  // detail appears only when no marked row went into the chosen folder.
  if (std::find(folders.begin(), folders.end(), into) == folders.end())
    question.detail =
        "This batch goes into " + into + "; the rows it skips keep their marks from before.";
  // The style is OkCancel, but two answers carry the Yes and No ids, so callers compare with
  // kSkipConverted and kConvertAgain.
  question.choices = {{kSkipConverted, "Skip them"},
                      {kConvertAgain, "Convert them again"},
                      {app::kIdCancel, "Cancel", true}};
  return question;
}

std::string BatchController::EndOnLostDisplay() {
  // EndNow has to come first: it fills tally_, from which the written count is read.
  const std::optional<convert::BatchResult> result = EndNow();
  if (!result) return {};
  const std::string folder = app::WithoutTrailingSeparator(settings_.TwainPath);
  const std::size_t written = tally_.written.size();
  if (!result->cancelled)  // it had ended before the stop was seen
    return "the batch had already ended: " + Summary(*result);
  const std::string stopped = "the batch was stopped and rolled back, as on a terminate";
  if (written == 0) return stopped + "; it had written nothing into " + folder + " yet.";
  // With one picture the sentence reads "the 1 picture it had written into ... was removed", with
  // two "the 2 pictures ... were removed".
  return stopped + ": the " + std::to_string(written) +
         (written == 1 ? " picture it had written into " : " pictures it had written into ") +
         folder + (written == 1 ? " was" : " were") + " removed.";
}

std::vector<window::ConvertedRow> BatchController::KeptRows(const std::vector<int>& rows) const {
  std::vector<window::ConvertedRow> kept;
  for (std::size_t i = 0; i < tally_.written.size() && i < tally_.writtenEntries.size(); ++i) {
    // Maps picture to entry to list row: with rows {2, 5, 7} and writtenEntries {0, 2}, the kept
    // rows are 2 and 7. A negative entry becomes a huge number in the cast and fails the bound
    // below.
    const auto entry = static_cast<std::size_t>(tally_.writtenEntries[i]);
    if (entry < rows.size()) kept.push_back({rows[entry], tally_.written[i]});
  }
  return kept;
}

std::string BatchController::Summary(const convert::BatchResult& result) const {
  // Joins the engine's result with tally_ and settings_, which belong to the last batch; the next
  // Start overwrites both, so the sentence must be made before then.
  window::BatchOutcome outcome;
  outcome.entries = tally_.entries;
  outcome.converted = result.converted;
  outcome.cancelled = result.cancelled;
  outcome.numbersExhausted = result.numbersExhausted;
  outcome.folder = app::WithoutTrailingSeparator(settings_.TwainPath);
  outcome.notConverted = tally_.notConverted;
  outcome.withoutMemo = tally_.withoutMemo;
  outcome.destinationGone = result.destinationGone;
  outcome.removedPictures = result.removedPictures;
  for (const convert::NotRemoved& file : result.notRemoved)
    outcome.notRemoved.push_back({file.file.string(), file.why, file.picture});
  outcome.stoppedKeeping = result.stoppedKeeping;
  outcome.kept = tally_.written;
  outcome.memosKept = tally_.memosWritten;
  return window::BatchSummary(outcome);
}

}  // namespace conveyor::mainwindow

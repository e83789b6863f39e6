#pragma once

#include <QFutureWatcher>
#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "app/gui/QtMessageSink.h"
#include "convert/ConversionEngine.h"
#include "convert/DcfSoundMemoWriter.h"
#include "convert/SelectedFileEntry.h"
#include "mainwindow/batch/WindowBatchUi.h"
#include "window/SelectedFiles.h"

class QWidget;

namespace conveyor::mainwindow {

// Converts the Selected Files List on a worker thread: owns the conversion
// engine, starts, stops and finishes a batch, and says how it goes by
// signal. Its questions are asked as boxes over `window`.
class BatchController : public QObject {
  Q_OBJECT
 public:
  BatchController(QWidget* window, app::QtMessageSink& messages, QObject* parent = nullptr);
  ~BatchController() override;

  // Converts `entries` with a copy of `settings`; false when a batch runs.
  bool Start(std::vector<convert::SelectedFileEntry> entries, const app::AppSettings& settings);
  bool running() const { return running_; }
  // Asks the running batch to stop (its pictures are removed again).
  void Stop();
  // Asks the running batch to stop, keeping the pictures written so far.
  void StopKeeping();
  // The window is going away: questions are refused without a box and the
  // batch stops; Finish then ends it without the event loop.
  void Abandon();
  // Waits for an abandoned or stopped batch and reports it finished now.
  void Finish();
  // The process is ending under the window (its display is gone): a
  // running batch is stopped and rolled back as Abandon does, and waited
  // for, without a signal or a box, since nothing may be drawn any more.
  // Its result; none when no batch ran.
  std::optional<convert::BatchResult> EndNow();
  // While a question to stop is open: the batch waits before its next
  // picture and before it decides whether it is kept (a batch started while
  // held waits too).
  void Hold();
  void Release();
  // What the running batch's worker waits on (nothing when none runs).
  using Wait = WindowBatchUi::Wait;
  Wait waitingOn() const;
  // The answers to the question whether to stop.
  enum class StopAnswer { kGoOn, kRemove, kKeep };
  // Asks whether to stop (612 for ESC; when `closing`, whether to close the
  // window), holding the batch while the question is open so that the
  // answer still finds something to stop, even at its last picture. The
  // batch is told to stop as answered; kGoOn too while the question is
  // already open.
  StopAnswer AskToStop(bool closing = false);
  // The question and its three answers; the first, the default, is the
  // system's Yes.
  static app::Message StopQuestion(bool closing);
  // What became of the last batch's entries (read once it has finished).
  const BatchTally& tally() const { return tally_; }
  // How the last batch went, in a sentence for the help line.
  std::string Summary(const convert::BatchResult& result) const;
  // The list rows the last batch kept, each with its camera file: `rows`
  // holds the list row of each of its entries.
  std::vector<window::ConvertedRow> KeptRows(const std::vector<int>& rows) const;
  // Converting `files` into `chosen` when some rows were converted already:
  // skip them (the default), convert them again, or not convert.
  static constexpr int kSkipConverted = app::kIdYes;
  static constexpr int kConvertAgain = app::kIdNo;
  static app::Message ConvertAgainQuestion(const window::SelectedFiles& files,
                                           const std::string& chosen);
  // EndNow, and what became of the batch in a sentence for standard error;
  // empty when none ran.
  std::string EndOnLostDisplay();

  convert::ConversionEngine& engine() { return engine_; }

 signals:
  // A batch has begun: the window holds still until finished.
  void started();
  void progress(int percent);
  // A line for the help line about entry `entry` (1-based), also when one starts.
  void status(int entry, const std::string& text);
  // Entry `index` (0-based) of `count`, the picture `source`, starts.
  void entryStarted(int index, int count, const std::string& source);
  // `settings` are the batch's own afterwards (the thumbnail quality it
  // settled on).
  void finished(const conveyor::convert::BatchResult& result,
                const conveyor::app::AppSettings& settings);

 private:
  void OnWorkerDone();

  QWidget* window_;
  app::QtMessageSink& messages_;
  convert::DcfSoundMemoWriter soundWriter_;
  convert::ConversionEngine engine_;
  QFutureWatcher<convert::BatchResult> watcher_;
  std::unique_ptr<WindowBatchUi> ui_;
  app::AppSettings settings_;  // the worker's copy while a batch runs
  BatchTally tally_;
  bool running_ = false;
  bool held_ = false;
  bool asking_ = false;
};

}  // namespace conveyor::mainwindow

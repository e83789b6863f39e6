#pragma once

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drives/Media.h"
#include "mainwindow/desktop/DesktopSignals.h"

#include "app/Settings.h"
#include "app/gui/QtMessageSink.h"
#include "convert/ConversionEngine.h"
#include "window/ControlRules.h"
#include "window/HelpTexts.h"
#include "window/SelectedFiles.h"

class QSplitter;
class QStackedWidget;

namespace conveyor::mainwindow {

class BatchController;
class CardEjector;
class CaptureController;
class CapturePanel;
class CaptureProgressPopup;
class PageTabs;
class ConvertPage;
class PreviewPane;
class SourceBrowser;
class StatusLine;

// The main window: two pages ("Convert to the DCF file", "Screen Capture")
// in a stack under the tab strip, and the status line. It puts the panels
// together, owns the controllers that do the work, links them, and applies
// the enabled and shown states the rules give for the mode the controllers
// put it in. It works on its own copy of the settings; the caller copies
// them back when it has closed.
class MainWindow : public QWidget {
  Q_OBJECT
 public:
  // `freshProfile`: no profile was there, so the help line starts with the
  // first steps rather than the product name.
  explicit MainWindow(app::AppSettings settings, QWidget* parent = nullptr,
                      bool freshProfile = false);

  const app::AppSettings& settings() const { return settings_; }
  const window::SelectedFiles& selectedFiles() const;
  // What the window is doing, as the controllers last said.
  window::WindowMode mode() const { return mode_; }
  // The control with `id`, or nullptr.
  QWidget* Control(int id) const;
  PreviewPane* previewPane() const;
  // The folder the source browser shows.
  const std::string& currentFolder() const;
  // Captures made since the convert page was last shown.
  int capturesMade() const { return capturesMade_; }
  void SetCapturesMade(int count) { capturesMade_ = count; }
  QString HelpText() const;
  void ShowHelp(const window::HelpLine::Call& call);
  // The last step of Select Sound: the row gets the memo, stays selected.
  void AttachSound(int row, const std::string& soundPath);

  // Recomputes every enabled state from the mode, the lists and the page.
  void UpdateControls();
  // Lists `folder` (empty: the current one) with the pattern of the page
  // and type; the File Name list follows once the listing is in.
  void NavigateTo(const std::string& folder);
  // Converts the list into `folder` (with a trailing "/") on a worker
  // thread while the window stays responsive. When rows were converted
  // already it asks first whether to skip them (the default), convert them
  // again, or not convert. A card's top or its DCIM asks first whether to
  // write into the card's camera folder (made then), the folder itself, or
  // not.
  void ConvertInto(const std::string& folder);
  // Before the window goes: a running batch is stopped and rolled back
  // (open questions are answered Cancel), and waited for.
  void FinishWork();
  // The display went away and the process is ending from inside the event
  // loop: a running batch is rolled back, as on a terminate, and waited
  // for. What became of it, for standard error; empty when none ran.
  std::string EndOnLostDisplay();
  // Ends the program as soon as it can (a signal asked), without asking
  // the window. Never blocks.
  void RequestQuit();
  // A request from `conveyor --capture` on the connected socket `request`:
  // answered, then captured as the hot key would.
  void OnCaptureRequest(int request);
  // A second start asked: shown, raised and activated (on Wayland with the
  // second start's activation `token`).
  void ComeToFront(const QString& token = {});

 public slots:
  // ESC: while converting and no other question is open, asks 612 and
  // stops the batch as answered.
  void OnEscape();

 signals:
  // A listing has been copied into the File Name list.
  void listingShown();
  // A batch has ended and the window is idle again.
  void batchDone(const conveyor::convert::BatchResult& result);
  // A preview load has ended (shown or refused).
  void previewDone();
  // ESC or closing during a batch was answered with a stop.
  void stopRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 public:
  // Where the window learns which removable media there are (UDisks2 or
  // the mount table unless a test gives its own).
  void SetMediaSource(std::shared_ptr<drives::MediaSource> media);

 private:
  // The folder to convert into when `chosen` is a card: its camera folder
  // (made now), the folder chosen, or none when the user cancelled.
  std::optional<std::string> CameraFolderFor(const std::string& chosen);
  void OnEject();
  // Every control the panels marked, by id; hover help for those that ask.
  void CollectControls();
  void LinkPanels();
  void LinkControllers();

  void SetMode(window::WindowMode mode);
  // SoundPick or a batch holds the window still.
  bool Held() const {
    return mode_ == window::WindowMode::kWaiting || mode_ == window::WindowMode::kConverting;
  }
  void ApplyRules(window::WindowState state);
  // On Wayland the desktop's portal, not CaptureArea, decides what a
  // capture takes.
  bool PortalCaptures() const;
  void ShowPage(bool refresh);
  // The page's column widths from the profile, or its default shares.
  void ApplyColumns(int page);
  // The page's column widths into the profile, as the user left them.
  void RecordColumns();
  void OnTabChanged(int index);
  void OnListed(const std::string& problem, bool moved);
  void OnConvert();
  void OnBatchFinished(const convert::BatchResult& result, const app::AppSettings& batchSettings);
  void OnCaptureStart();
  void OnCaptureStopped();
  void OnNewFolder();
  void OnAbout();
  // ESC or closing during a batch: asks whether to stop; a stop, removing
  // or keeping its pictures, closes the window afterwards when `thenClose`.
  void AskToStop(bool thenClose);
  void PostHelp(int id);

  app::AppSettings settings_;
  window::HelpLine help_;
  app::QtMessageSink messages_;
  std::map<int, QWidget*> controls_;
  window::WindowMode mode_ = window::WindowMode::kIdle;

  PageTabs* tabs_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  ConvertPage* convertPage_ = nullptr;
  CapturePanel* capturePanel_ = nullptr;
  QSplitter* captureColumns_ = nullptr;
  SourceBrowser* browser_ = nullptr;  // on whichever page shows
  StatusLine* status_ = nullptr;
  CaptureProgressPopup* progressPopup_ = nullptr;

  BatchController* batch_ = nullptr;
  std::shared_ptr<drives::MediaSource> media_;
  CardEjector* ejector_ = nullptr;
  std::unique_ptr<DesktopSignals> desktop_;
  std::optional<drives::Medium> batchCard_;  // the card the last batch wrote to
  std::pair<int, int> batchEntry_{0, 0};     // the running entry and the count
  CaptureController* capture_ = nullptr;

  int capturesMade_ = 0;
  bool initialised_ = false;
  bool closeWhenDone_ = false;
  std::vector<int> batchRows_;  // the list row of each entry of the running batch
  bool firstPaintReported_ = false;
};

}  // namespace conveyor::mainwindow

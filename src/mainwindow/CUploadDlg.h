#pragma once

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "app/gui/QtMessageSink.h"
#include "convert/ConversionEngine.h"
#include "window/ControlRules.h"
#include "window/HelpTexts.h"
#include "window/SelectedFiles.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace conveyor::wayland {
class ExportedWindow;
}

namespace conveyor::mainwindow {

class BatchController;
class CHelpBitmapButton;
class CPreviewDlg;
class CProgressDlg;
class CaptureController;
class CapturePanel;
class FolderLister;
class FolderWatcher;
class HoverHelp;
class ImageSizeBox;
class MemoPlayer;
class PreviewPanel;
class SelectedFilesPanel;
class SoundMemoPanel;
class SoundPickSession;
class SourceBrowser;
struct FolderListed;
struct PreviewResult;

// The main window: two pages ("Convert to the DCF file", "Screen Capture")
// in a stack under the tab strip, a help line, a progress bar and Close. It
// puts the panels together, owns the controllers that do the work, links
// them, and applies the enabled and shown states the rules give. It works on
// its own copy of the settings; the caller copies them back when it has
// closed.
class CUploadDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CUploadDlg(app::AppSettings settings, QWidget* parent = nullptr);
  ~CUploadDlg() override;

  const app::AppSettings& settings() const { return settings_; }
  const window::SelectedFiles& selectedFiles() const;
  // The last step of Select Sound: the row gets the memo, stays selected.
  void AttachSound(int row, const std::string& soundPath);
  // The control with `id`, or nullptr.
  QWidget* Control(int id) const;
  // The folder the source browser shows.
  const std::string& currentFolder() const { return currentFolder_; }

  void ShowPage(bool refresh);
  // Sets the enabled states the rules give for `state`.
  void ApplyRules(const window::WindowState& state);
  // Disables everything a long operation must keep the user from; the
  // Preview check box only `withPreview`. Held until Unlock.
  void LockControls(bool withPreview);
  // Recomputes every enabled state from the lists and the page (while
  // locked: keeps the lock).
  void UpdateControls();
  // The long operation has ended: the controls follow the lists again.
  void Unlock();
  // Lists `folder` (empty: the current one) with the pattern of the page
  // and type; the File Name list follows once the listing is in.
  void NavigateTo(const std::string& folder);

  // The convert button: asks for the destination, then converts the list
  // on a worker thread while the window stays locked and responsive.
  void OnConvert();
  // The conversion once the destination is known (folder with a trailing "/").
  void ConvertInto(const std::string& folder);
  // Before the window goes: a running batch is stopped and rolled back
  // (open questions are answered Cancel), and waited for.
  void FinishWork();
  // Ends the program as soon as it can (a signal asked): a running batch is
  // told to stop and roll back, an open question is answered Cancel, and
  // the event loop ends without asking the window. Never blocks.
  void RequestQuit();

  void ShowPreview(const std::string& path, bool relative);
  void RefreshPreview();
  void HidePreviewUnlessSelection();
  CPreviewDlg* previewDlg() const;
  CProgressDlg* progressDlg() const { return progressDlg_; }

  bool busy() const { return busy_; }
  void SetBusy(bool busy) { busy_ = busy; }
  bool captureActive() const { return captureActive_; }
  // Capture mode: the hot key grabbed, most of the window disabled. Without
  // an X11 display, or with the key taken, Start reports 603 and stays idle.
  void OnCaptureStart();
  void OnCaptureStop();
  // One capture, as the hot key asks; ignored while one runs.
  void OnHotKey();
  // A request from `conveyor --capture` on the connected socket
  // `request`: answered, then captured as the hot key would.
  void OnCaptureRequest(int request);
  void OnNewFolder();
  // A second start asked: shown, raised and activated (the window manager
  // is asked through _NET_ACTIVE_WINDOW on X11; a Wayland compositor with
  // the second start's activation `token`).
  void ComeToFront(const QString& token = {});
  int capturesMade() const { return capturesMade_; }
  // Captures made since the convert page was last shown (the capture page
  // counts them).
  void SetCapturesMade(int count) { capturesMade_ = count; }
  // The help line's text, for tests and status callers.
  QString HelpText() const;
  void ShowHelp(const window::HelpLine::Call& call);

 public slots:
  // ESC: while busy, ask 612; Yes asks the batch to stop.
  void OnEscape();

 signals:
  // A listing has been copied into the File Name list.
  void listingShown();
  // A batch has ended and the window is unlocked again.
  void batchDone(const conveyor::convert::BatchResult& result);
  // A preview load has ended (shown or refused).
  void previewDone();
  // ESC during a batch was answered Yes.
  void stopRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The parts of the window, each built once.
  QWidget* BuildTop();
  QWidget* BuildConvertPage();
  QWidget* BuildCapturePage();
  QLayout* BuildBottomLine();
  // Every control the panels marked, by id; hover help for those that ask.
  void CollectControls();
  void LinkControllers();
  void SetHelpDescriptions();

  void OnTabChanged(int index);
  // The command-line program, for a key binding's command.
  static std::string CaptureProgram();
  // The hot key of the settings: "CTRL+F7".
  std::string HotKeyName() const;
  void OnAbout();
  void OnListingDone(const FolderListed& result);
  void OnFilesTypeChosen(int index);
  void OnFileNameSelectionChanged();
  void OnFileNameFocus();
  void OnSelectedSelectionChanged();
  void OnSelectedFocus();
  void OnPreviewToggled(bool on);
  void OnPreviewLoaded(const PreviewResult& result);
  void OnBatchFinished(const convert::BatchResult& result, const app::AppSettings& batchSettings);
  void OnSelectSound();
  // Select Sound ended: `picked` (or nothing) for the row it was asked for.
  void OnSoundPicked(const std::optional<std::string>& picked);
  void OnPlaySound();
  void OnDeleteSound();
  // One capture; `request` (or -1) is answered before any message shows.
  void RunCapture(int request);
  // ESC or closing during a batch: asks whether to stop; Yes stops it (and
  // closes the window afterwards when `thenClose`).
  void AskToStop(bool thenClose);

  void AddNames(bool all);
  void AddPaths(const std::vector<std::string>& paths);
  void AfterListEdit(bool clearNames);
  void ApplySizeTag(convert::SizeTag sizeTag);
  void ShowAdding(int done, int total);
  void PostHelp(int id);
  bool WaveMode() const;
  std::string PatternForPage() const;

  app::AppSettings settings_;
  window::HelpLine help_;
  app::QtMessageSink messages_;
  std::map<int, QWidget*> controls_;

  // panels
  QTabBar* tabs_ = nullptr;
  QToolButton* about_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* convertPage_ = nullptr;
  QWidget* capturePage_ = nullptr;
  SourceBrowser* browser_ = nullptr;  // on whichever page shows
  SelectedFilesPanel* selection_ = nullptr;
  ImageSizeBox* sizes_ = nullptr;
  SoundMemoPanel* memo_ = nullptr;
  PreviewPanel* preview_ = nullptr;
  CHelpBitmapButton* convert_ = nullptr;
  CapturePanel* capturePanel_ = nullptr;
  CProgressDlg* progressDlg_ = nullptr;
  QLabel* helpText_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* close_ = nullptr;
  HoverHelp* hover_ = nullptr;

  // controllers
  FolderLister* lister_ = nullptr;
  FolderWatcher* watcher_ = nullptr;
  BatchController* batch_ = nullptr;
  SoundPickSession* soundPick_ = nullptr;
  MemoPlayer* player_ = nullptr;
  CaptureController* capture_ = nullptr;

  std::string currentFolder_;
  int soundRow_ = -1;  // the row Select Sound asks for
  bool initialised_ = false;
  bool locked_ = false;  // LockControls until Unlock
  bool lockedForBatch_ = false;
  std::string captureNotice_;                          // said with the next capture
  std::unique_ptr<wayland::ExportedWindow> exported_;  // for SoundPick's dialog
  bool busy_ = false;
  bool captureActive_ = false;
  bool askingToStop_ = false;
  bool closeWhenDone_ = false;
  bool listFocus_ = true;  // the File Name list had the focus last (sound commands read it)
  int capturesMade_ = 0;
  bool firstPaintReported_ = false;
};

}  // namespace conveyor::mainwindow

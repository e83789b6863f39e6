#pragma once

#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "app/gui/QtMessageSink.h"
#include "convert/ConversionEngine.h"
#include "window/ControlRules.h"
#include "window/HelpTexts.h"
#include "window/SelectedFiles.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSocketNotifier;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace conveyor::capture {
class X11Screen;
}

namespace conveyor::mainwindow {

class CFileNameList;
class CSelectedFilesList;
class CHelpBitmapButton;
class CPreviewDlg;
class CProgressDlg;
class BatchController;
class MemoPlayer;
class CaptureController;
class FolderLister;
struct FolderListed;
class SoundPickSession;
struct PreviewResult;

// The main window: two pages ("Convert to the DCF file", "Screen Capture")
// over one source browser, the Selected Files List, the hot-key controls,
// a help line, a progress bar and Close. It works on its own copy of the
// settings; the caller copies them back when it has closed.
class CUploadDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CUploadDlg(app::AppSettings settings, QWidget* parent = nullptr);
  ~CUploadDlg() override;

  const app::AppSettings& settings() const { return settings_; }
  const window::SelectedFiles& selectedFiles() const { return selected_; }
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
  // Preview check box only `withPreview`.
  void LockControls(bool withPreview);
  // Recomputes every enabled state from the lists and the page.
  void UpdateControls();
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
  void HidePreview();
  void HidePreviewUnlessSelection();
  CPreviewDlg* previewDlg() const { return previewPane_; }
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
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void CreateControls();
  template <class W>
  W* Add(int id, W* widget, const QString& accessibleName = {});
  QVBoxLayout* FolderColumn();  // the source browser's folder controls, one above the other
  void BuildConvertLayout();
  void BuildCaptureLayout();
  void ResetBody();
  // Shows the controls the rules give `page` (after ShowPage hid them all)
  // and sets the lists for it.
  void ShowControlsOf(int page);
  void SetHelpDescriptions();
  void FillFilesTypeList();
  void FillFunctionKeyList();

  void OnTabChanged(int index);
  void OnAbout();
  void OnListingDone(const FolderListed& result);
  void OnFolderChanged(const FolderListed& result);
  void OnFilesChanged(const FolderListed& result);
  void OnFolderActivated(QListWidgetItem* item);
  void OnDriveActivated(int index);
  void OnFilesTypeActivated(int index);
  void OnFileNameSelectionChanged();
  void OnFileNameFocus();
  void OnSelectedSelectionChanged();
  void OnSelectedFocus();
  void OnPreviewToggled(bool on);
  void OnPreviewLoaded(const PreviewResult& result);
  void OnBatchFinished(const convert::BatchResult& result, const app::AppSettings& batchSettings);
  void OnFunctionKeyChosen(int row);
  void OnModifierClicked(int bit, bool checked);
  void OnSelectSound();
  // Starts SoundPick and waits for its answer while the window keeps
  // painting; the chosen path, or none.
  // Select Sound ended: `picked` (or nothing) for the row it was asked for.
  void OnSoundPicked(const std::optional<std::string>& picked);
  void OnPlaySound();
  void OnDeleteSound();
  // One capture; `request` (or -1) is answered before any message shows.
  void RunCapture(int request);

  void AddNames(bool all);
  void AddPaths(const std::vector<std::string>& paths);
  void RemoveSelected();
  void RemoveAll();
  void MoveSelected(int delta);
  void ApplySizeTag(convert::SizeTag sizeTag);
  void ShowSelected(const std::vector<int>& selected, int current = -1);
  void PostHelp(int id);
  bool WaveMode() const;
  std::string PatternForPage() const;

  app::AppSettings settings_;
  window::SelectedFiles selected_;
  window::HelpLine help_;
  app::QtMessageSink messages_;
  std::map<int, QWidget*> controls_;

  QVBoxLayout* outer_ = nullptr;
  QGridLayout* body_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QToolButton* about_ = nullptr;
  // source browser
  QLabel* folderLabel_ = nullptr;
  QLabel* folderText_ = nullptr;
  QListWidget* folderList_ = nullptr;
  QLabel* driveLabel_ = nullptr;
  QComboBox* drives_ = nullptr;
  QLabel* fileNameLabel_ = nullptr;
  CFileNameList* fileNames_ = nullptr;
  QLabel* filesTypeLabel_ = nullptr;
  QComboBox* filesType_ = nullptr;
  QListWidget* standardFiles_ = nullptr;  // the engine's own list (DebugMode 0x2)
  QLineEdit* fileNameEdit_ = nullptr;     // the engine's command (DebugMode 0x2)
  // Selected Files List
  QPushButton* addAll_ = nullptr;
  QPushButton* addSelected_ = nullptr;
  QPushButton* removeSelected_ = nullptr;
  QPushButton* removeAll_ = nullptr;
  QLabel* selectedLabel_ = nullptr;
  CSelectedFilesList* selectedList_ = nullptr;
  QLabel* sortLabel_ = nullptr;
  CHelpBitmapButton* moveUp_ = nullptr;
  CHelpBitmapButton* moveDown_ = nullptr;
  QGroupBox* sizeGroup_ = nullptr;
  QRadioButton* size640_ = nullptr;
  QRadioButton* sizeAutomatic_ = nullptr;
  QRadioButton* size2048_ = nullptr;
  QButtonGroup* sizeButtons_ = nullptr;
  // preview, convert, sound
  QCheckBox* preview_ = nullptr;
  QFrame* previewFrame_ = nullptr;
  CPreviewDlg* previewPane_ = nullptr;
  CProgressDlg* progressDlg_ = nullptr;
  QLabel* previewSize_ = nullptr;
  CHelpBitmapButton* convert_ = nullptr;
  QGroupBox* soundGroup_ = nullptr;
  QPushButton* selectSound_ = nullptr;
  QPushButton* playSound_ = nullptr;
  QPushButton* deleteSound_ = nullptr;
  // capture page
  QGroupBox* hotKeyGroup_ = nullptr;
  QComboBox* functionKeys_ = nullptr;
  QCheckBox* alt_ = nullptr;
  QCheckBox* ctrl_ = nullptr;
  QCheckBox* shift_ = nullptr;
  QPushButton* newFolder_ = nullptr;
  QLabel* guide_ = nullptr;
  CHelpBitmapButton* captureStart_ = nullptr;
  CHelpBitmapButton* captureStop_ = nullptr;
  // bottom line
  QLabel* helpText_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* close_ = nullptr;

  std::string currentFolder_;
  std::vector<std::string> drivePaths_;
  FolderLister* lister_ = nullptr;
  BatchController* batch_ = nullptr;
  SoundPickSession* soundPick_ = nullptr;
  int soundRow_ = -1;  // the row Select Sound asks for
  bool initialised_ = false;
  bool locked_ = false;
  bool showingSizes_ = false;  // UpdateControls is checking the size buttons  // LockControls until
                               // the next UpdateControls
  bool busy_ = false;
  bool captureActive_ = false;
  CaptureController* capture_ = nullptr;
  bool listFocus_ = true;  // the File Name list had the focus last (sound commands read it)
  int capturesMade_ = 0;
  bool firstPaintReported_ = false;
  MemoPlayer* player_ = nullptr;
};

}  // namespace conveyor::mainwindow

/*
 * Builds the main window and ties its panels to the controllers that do the work. Listing a
 * folder, loading a preview, picking a sound, converting and capturing are each started here and
 * finish later in a handler. The flags for a locked, busy or capturing window decide what may
 * happen in between. The enabled states come from rules computed on the window's state, applied by
 * control number. Most changes to a list end in UpdateControls, which keeps the lock in force
 * while one is held. The settings object carries the current page, folders, size and hot key, and
 * is updated as the user acts.
 */
#include "mainwindow/CUploadDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "app/Settings.h"
#include "app/Strings.h"
#include "app/gui/Art.h"
#include "app/gui/Texts.h"
#include "capture/CaptureRequest.h"
#include "capture/DesktopSession.h"
#include "convert/DcfSoundMemoWriter.h"
#include "mainwindow/batch/BatchController.h"
#include "mainwindow/browser/CFileNameList.h"
#include "mainwindow/browser/FolderLister.h"
#include "mainwindow/browser/FolderWatcher.h"
#include "mainwindow/browser/SourceBrowser.h"
#include "mainwindow/capture/CProgressDlg.h"
#include "mainwindow/capture/CaptureController.h"
#include "mainwindow/capture/CapturePanel.h"
#include "mainwindow/capture/CaptureToFile.h"
#include "mainwindow/capture/PortalShortcut.h"
#include "mainwindow/dialogs/SmallDialogs.h"
#include "mainwindow/memo/MemoPlayer.h"
#include "mainwindow/memo/SoundMemoPanel.h"
#include "mainwindow/memo/SoundPickSession.h"
#include "mainwindow/preview/CPreviewDlg.h"
#include "mainwindow/preview/PreviewPanel.h"
#include "mainwindow/selection/CSelectedFilesList.h"
#include "mainwindow/selection/SelectedFilesPanel.h"
#include "mainwindow/widgets/Controls.h"
#include "mainwindow/widgets/HoverHelp.h"
#include "mainwindow/widgets/Palettes.h"
#include "sound/SoundMemo.h"
#include "wayland/XdgForeign.h"
#include "window/BatchSummary.h"
#include "window/ControlIds.h"

namespace conveyor::mainwindow {

using window::HelpLine;
namespace ids = window::id;

namespace {

// Removes the ampersands that mark a shortcut letter, which a screen reader should not read out.
QString Plain(QString text) { return text.remove(QLatin1Char('&')); }

// An unset, empty or relative HOME gives the root folder, so the result is always an absolute
// path.
std::string Home() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home == '/' ? home : "/";
}

// Sees every key press and click meant for the window (not for its message
// boxes): ESC is handed over once the key event is done; any other is an
// action of the user's.
class InputWatcher : public QObject {
 public:
  InputWatcher(CUploadDlg* window, std::function<void()> onAction)
      : QObject(window), window_(window), onAction_(std::move(onAction)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    // Returning false lets an event go on to its widget; of the events seen here, only ESC in this
    // window is kept back.
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress) return false;
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != window_)
      return false;
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      // Called by name, so OnEscape must stay a slot or an invokable method under exactly this
      // name, or the call fails at run time.
      QMetaObject::invokeMethod(window_, "OnEscape", Qt::QueuedConnection);
      return true;
    }
    onAction_();
    return false;
  }

 private:
  CUploadDlg* window_;
  std::function<void()> onAction_;
};

// How the source browser shares the row with each page's own panels.
constexpr int kBrowserStretch = 4;
// Shares of the row's spare width: beside the browser's 4, a panel with 3 gets three sevenths when
// nothing else stretches.
constexpr int kSelectedStretch = 3;
constexpr int kCaptureStretch = 3;

}  // namespace

// The order matters. The pages must exist before CollectControls searches for their widgets, and
// the controls must be collected before LinkControllers and the rules use them. The settings are
// shown after that, while initialised_ is still false, so that a tab change made here does not
// count as the user's.
CUploadDlg::CUploadDlg(app::AppSettings settings, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), messages_(this) {
  setWindowTitle(app::LoadText(app::strings::kProductName));
  setWindowIcon(app::SvgIcon(QStringLiteral(":/pictures/conveyor.svg")));
  setMouseTracking(true);
  setContextMenuPolicy(Qt::NoContextMenu);
  setAccessibleName(app::LoadText(app::strings::kProductName));

  browser_ = new SourceBrowser(this);
  pages_ = new QStackedWidget(this);
  convertPage_ = BuildConvertPage();
  capturePage_ = BuildCapturePage();
  pages_->addWidget(convertPage_);
  pages_->addWidget(capturePage_);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(BuildTop());
  outer->addWidget(pages_, 1);
  outer->addLayout(BuildBottomLine());
  progressDlg_ = new CProgressDlg(this);
  CollectControls();
  LinkControllers();

  // The settings come in: hot key, output folder, preview, size.
  settings_.HotkeyModifiers &= 7;
  capturePanel_->ShowHotKey(settings_.Hotkey, settings_.HotkeyModifiers);
  // Output goes to the temporary folder until a folder has been chosen; ConvertInto sets CehckSeve
  // to 1 when that happens.
  settings_.TwainPath = settings_.CehckSeve == 0 ? settings_.PathTemp : settings_.PathSave;
  preview_->SetChecked((settings_.CehckViewMode & 1) != 0);
  browser_->SetFilesTypes(window::FilterDescriptions(settings_.Filter), settings_.FileTypeIndex);
  capturesMade_ = 0;
  currentFolder_ = settings_.TabPage != 0 ? settings_.PathCapture : settings_.PathSelect;

  // ESC never closes the window; while a batch runs it asks to stop. It is
  // watched for the whole program, as a hook would, whatever has the focus.
  // A notice in the help line stays until the user does something.
  qApp->installEventFilter(new InputWatcher(this, [this] { help_.Unpin(); }));
  auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(about, &QShortcut::activated, this, &CUploadDlg::OnAbout);
  auto* quit = new QShortcut(QKeySequence::Quit, this);
  connect(quit, &QShortcut::activated, this, &QWidget::close);

  const bool capturePage = settings_.TabPage != 0;
  settings_.TabPage = capturePage ? 1 : 0;
  // OnTabChanged ignores this change because initialised_ is not set yet, so ShowPage is called by
  // hand.
  tabs_->setCurrentIndex(settings_.TabPage);
  ShowPage(true);
  if ((settings_.DebugMode & 0x200) != 0) setAcceptDrops(true);
  helpText_->setText(QLatin1Char(' ') + app::LoadText(749));
  settings_.JpegSize =
      static_cast<int>(window::OfferedSize(static_cast<convert::SizeTag>(settings_.JpegSize)));
  UpdateControls();
  // From here on, tab changes and changes in the watched folder are acted on.
  initialised_ = true;
  resize(QSize(1060, 660).expandedTo(sizeHint()));
}

// A listing may still be running for this window, so it is waited for before the members and child
// objects go.
CUploadDlg::~CUploadDlg() { lister_->Wait(); }

const window::SelectedFiles& CUploadDlg::selectedFiles() const { return selection_->files(); }

CPreviewDlg* CUploadDlg::previewDlg() const { return preview_->pane(); }

// Gives null for an unknown number, so callers working through the rule tables skip controls that
// this window does not have.
QWidget* CUploadDlg::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

// ---- the parts of the window ---------------------------------------------------

QWidget* CUploadDlg::BuildTop() {
  auto* top = new QWidget(this);
  auto* row = new QHBoxLayout(top);
  row->setContentsMargins(0, 0, 0, 0);
  tabs_ = HelpControl(ids::kTabStrip, new QTabBar(top), QStringLiteral("Pages"));
  tabs_->setIconSize(QSize(16, 16));
  tabs_->addTab(app::SvgIcon(QStringLiteral(":/pictures/tab-convert.svg")), app::LoadText(503));
  tabs_->addTab(app::SvgIcon(QStringLiteral(":/pictures/tab-capture.svg")), app::LoadText(501));
  tabs_->setExpanding(false);
  // Connected after the tabs are added, because a tab bar already reports a change of the current
  // tab when it gets its first one.
  connect(tabs_, &QTabBar::currentChanged, this, &CUploadDlg::OnTabChanged);
  row->addWidget(tabs_);
  row->addStretch(1);
  about_ = new QToolButton(top);
  about_->setText(app::LoadText(101));
  about_->setAccessibleName(Plain(app::LoadText(101)));
  about_->setAutoRaise(true);
  connect(about_, &QToolButton::clicked, this, &CUploadDlg::OnAbout);
  row->addWidget(about_);
  return top;
}

QWidget* CUploadDlg::BuildConvertPage() {
  auto* page = new QWidget(pages_);
  selection_ = new SelectedFilesPanel(page);
  sizes_ = new ImageSizeBox(page);
  memo_ = new SoundMemoPanel(page);
  preview_ = new PreviewPanel(page);
  convert_ = HelpControl(ids::kConvert, new CHelpBitmapButton(QStringLiteral("UPEXE"), page),
                         QStringLiteral("Convert"));
  auto* options = new QVBoxLayout;
  options->addWidget(sizes_);
  options->addWidget(memo_);
  options->addStretch(1);
  auto* view = new QVBoxLayout;
  view->addWidget(preview_);
  view->addStretch(1);
  view->addWidget(convert_, 0, Qt::AlignRight);
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(0, 0, 0, 0);
  // The source browser comes first (ShowPage puts it here).
  row->addWidget(selection_, kSelectedStretch);
  row->addLayout(options);
  row->addLayout(view);
  return page;
}

QWidget* CUploadDlg::BuildCapturePage() {
  auto* page = new QWidget(pages_);
  capturePanel_ = new CapturePanel(page);
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(capturePanel_, kCaptureStretch);
  return page;
}

QLayout* CUploadDlg::BuildBottomLine() {
  helpText_ = HelpControl(ids::kHelpText, new QLabel(this));
  helpText_->setTextFormat(Qt::PlainText);
  helpText_->setWordWrap(true);
  helpText_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  helpText_->setAutoFillBackground(true);
  // Room for the longest help texts (two lines and a wrap) without the
  // window's height changing as the mouse moves.
  helpText_->setFixedHeight(3 * fontMetrics().lineSpacing() + 8);
  // The label's own width is ignored, so a long help text wraps and does not widen the window.
  helpText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  helpText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Cream on a light desktop, a warm dark tint on a dark one.
  FollowPalette(helpText_, &HelpLinePalette);
  progress_ = HelpControl(ids::kProgress, new QProgressBar(this), QStringLiteral("Progress"));
  progress_->setTextVisible(false);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  close_ = HelpControl(ids::kClose, new QPushButton(QStringLiteral("Close"), this));
  connect(close_, &QPushButton::clicked, this, &QWidget::close);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(helpText_, 1);
  auto* right = new QVBoxLayout;
  right->addWidget(progress_);
  right->addWidget(close_, 0, Qt::AlignRight);
  bottom->addLayout(right);
  return bottom;
}

// Finds the controls by the number stored on each widget, so it must run after all the parts are
// built: a widget made later is neither enabled by the rules nor watched for help. If two widgets
// carry the same number, the one found last is kept.
void CUploadDlg::CollectControls() {
  hover_ = new HoverHelp(this);
  connect(hover_, &HoverHelp::hovered, this, &CUploadDlg::PostHelp);
  for (QWidget* widget : findChildren<QWidget*>()) {
    const QVariant id = widget->property("controlId");
    if (!id.isValid()) continue;
    controls_[id.toInt()] = widget;
    if (IsHelpControl(widget)) hover_->Watch(widget);
  }
  // For the enabled states only: About has no help text, and the picture
  // reads the help of the frame around it.
  controls_[ids::kAbout] = about_;
  controls_[ids::kPreviewDisplay] = preview_->pane();
  hover_->Watch(preview_->pane());
}

// Creates the controllers and connects the panels' signals to the handlers below. The browser, the
// pages and the progress bar must exist already, since the connections use them directly.
void CUploadDlg::LinkControllers() {
  lister_ = new FolderLister(this);
  connect(lister_, &FolderLister::listed, this, &CUploadDlg::OnListingDone);
  watcher_ = new FolderWatcher(this);
  // Files come and go, a card is put in: the lists follow, unless the
  // window is busy (a batch lists its folder again when it ends).
  connect(watcher_, &FolderWatcher::changed, this, [this] {
    // An empty folder name means listing the current folder again.
    if (initialised_ && !busy_ && !locked_ && !captureActive_) NavigateTo({});
  });
  connect(browser_, &SourceBrowser::folderRequested, this, &CUploadDlg::NavigateTo);
  connect(browser_, &SourceBrowser::filesTypeChosen, this, &CUploadDlg::OnFilesTypeChosen);
  connect(browser_, &SourceBrowser::nameSelectionChanged, this,
          &CUploadDlg::OnFileNameSelectionChanged);
  connect(browser_, &SourceBrowser::namesFocused, this, &CUploadDlg::OnFileNameFocus);
  connect(browser_, &SourceBrowser::namesChosen, this, [this] {
    // Choosing names does what the Add button does, so it follows that button's enabled state.
    if (Control(ids::kAddSelected)->isEnabled()) AddNames(false);
  });

  connect(selection_, &SelectedFilesPanel::addRequested, this, &CUploadDlg::AddNames);
  connect(selection_, &SelectedFilesPanel::removed, this, [this] { AfterListEdit(true); });
  connect(selection_, &SelectedFilesPanel::moved, this, [this] { AfterListEdit(false); });
  connect(selection_, &SelectedFilesPanel::selectionChanged, this,
          &CUploadDlg::OnSelectedSelectionChanged);
  connect(selection_, &SelectedFilesPanel::focused, this, &CUploadDlg::OnSelectedFocus);
  connect(selection_, &SelectedFilesPanel::adding, this, &CUploadDlg::ShowAdding);
  connect(selection_, &SelectedFilesPanel::pathsDropped, this,
          [this](const std::vector<std::string>& paths) {
            // The sender's widgets may accept a drop at any time, so the window's state is checked
            // here, when the paths arrive.
            if (busy_ || locked_ || settings_.TabPage != 0) return;
            AddPaths(paths);
            UpdateControls();
          });
  connect(sizes_, &ImageSizeBox::chosen, this, &CUploadDlg::ApplySizeTag);

  connect(preview_, &PreviewPanel::toggled, this, &CUploadDlg::OnPreviewToggled);
  connect(preview_, &PreviewPanel::loaded, this, &CUploadDlg::OnPreviewLoaded);
  connect(convert_, &QAbstractButton::clicked, this, &CUploadDlg::OnConvert);

  soundPick_ =
      new SoundPickSession(app::CurrentEnvironment().privateFolder / "SoundPick.mdl", this);
  connect(memo_, &SoundMemoPanel::selectClicked, this, &CUploadDlg::OnSelectSound);
  connect(memo_, &SoundMemoPanel::playClicked, this, &CUploadDlg::OnPlaySound);
  connect(memo_, &SoundMemoPanel::deleteClicked, this, &CUploadDlg::OnDeleteSound);
  // However SoundPick ends, whether picked, cancelled, not asked or missing, the path leads to
  // OnSoundPicked, which unlocks the window. A new way of ending must do the same, or the window
  // stays locked. The notice further down is not an ending and leaves the lock alone.
  connect(soundPick_, &SoundPickSession::picked, this,
          [this](const std::string& path) { OnSoundPicked(path); });
  connect(soundPick_, &SoundPickSession::cancelled, this, [this] { OnSoundPicked(std::nullopt); });
  connect(soundPick_, &SoundPickSession::notAsked, this, [this](const std::string& why) {
    QMessageBox::warning(
        this, QString(),
        QStringLiteral("SoundPick could not be asked: ") + QString::fromStdString(why));
    OnSoundPicked(std::nullopt);
  });
  connect(soundPick_, &SoundPickSession::programMissing, this, [this] {
    app::ReportMessage(messages_, std::nullopt, app::message::kFileMissing, std::nullopt,
                       app::BoxStyle::Ok, false, 0);
    OnSoundPicked(std::nullopt);
  });
  connect(soundPick_, &SoundPickSession::notice, this, [this](const std::string& text) {
    QMessageBox::information(this, QString(), QString::fromStdString(text));
  });
  player_ = new MemoPlayer(this);
  // Covers a memo that plays to its end; when the user stops it, OnPlaySound resets the button
  // itself.
  connect(player_, &MemoPlayer::ended, memo_, [this] { memo_->SetPlaying(false); });

  batch_ = new BatchController(this, messages_, this);
  connect(batch_, &BatchController::progress, progress_, &QProgressBar::setValue);
  connect(batch_, &BatchController::status, this, [this](int entry, const std::string& text) {
    ShowHelp(HelpLine::Call::Status(entry, text));
  });
  connect(batch_, &BatchController::entryStarted, this,
          [this](int index, int count, const std::string& source) {
            // The index counts from 0 and the text from 1: index 0 of 5 reads "picture 1 of 5".
            ShowHelp(HelpLine::Call::Status(index + 1, "Converting picture " +
                                                           std::to_string(index + 1) + " of " +
                                                           std::to_string(count) + ": " + source));
          });
  connect(batch_, &BatchController::finished, this, &CUploadDlg::OnBatchFinished);

  capture_ = new CaptureController(capture::CurrentSession(), this);
  connect(capture_, &CaptureController::hotKeyPressed, this, &CUploadDlg::OnHotKey);
  // Said with the capture it concerns, which would otherwise replace it.
  connect(capture_, &CaptureController::notice, this,
          [this](const QString& text) { captureNotice_ = " " + text.toStdString(); });
  // The desktop may bind a key other than the one asked for, so the trigger it reports is shown;
  // the key from the settings is named only when it reports none.
  connect(capture_, &CaptureController::keyBound, this, [this](const QString& trigger) {
    ShowHelp(HelpLine::Call::Notice("Capturing is on: the desktop bound the hot key " +
                                    (trigger.isEmpty() ? HotKeyName() : trigger.toStdString()) +
                                    "; each press stores a capture."));
  });
  connect(capture_, &CaptureController::keyNotBound, this, [this](const QString& why) {
    ShowHelp(HelpLine::Call::Notice(
        (why.isEmpty() ? std::string("Capturing is on. This desktop gives no program a hot key")
                       : "Capturing is on, without a hot key. " + why.toStdString()) +
        ": a key bound to " + capture::CaptureCommand(CaptureProgram()) +
        " in its keyboard settings captures the screen."));
  });
  if (capture_->session() == capture::DesktopSession::kWayland)
    capturePanel_->ShowKeyAdvice(QString::fromStdString(capture::CaptureCommand(CaptureProgram())));
  connect(capturePanel_, &CapturePanel::functionKeyChosen, this,
          [this](int key) { settings_.Hotkey = key; });
  // Each modifier is one bit, set or cleared without touching the others: 5 with bit 4 switched
  // off becomes 1.
  connect(capturePanel_, &CapturePanel::modifierToggled, this, [this](int bit, bool on) {
    settings_.HotkeyModifiers =
        on ? settings_.HotkeyModifiers | bit : settings_.HotkeyModifiers & ~bit;
  });
  connect(capturePanel_, &CapturePanel::newFolderClicked, this, &CUploadDlg::OnNewFolder);
  connect(capturePanel_, &CapturePanel::startClicked, this, &CUploadDlg::OnCaptureStart);
  connect(capturePanel_, &CapturePanel::stopClicked, this, &CUploadDlg::OnCaptureStop);
}

void CUploadDlg::SetHelpDescriptions() {
  // Controls without a help text of their own would all read the product
  // name; a screen reader is better off with no description.
  for (const auto& [id, widget] : controls_) {
    const int number = window::HelpStringFor(id, settings_.TabPage);
    widget->setAccessibleDescription(number == 749 ? QString() : app::LoadText(number).trimmed());
  }
}

// ---- pages -----------------------------------------------------------------

void CUploadDlg::ShowPage(bool refresh) {
  // Hides the controls of both pages first; those that the new page needs are shown again below,
  // after the browser has moved.
  for (const int id : window::PageControls())
    if (QWidget* w = Control(id)) w->hide();
  HidePreviewUnlessSelection();
  const int page = tabs_->currentIndex() == 0 ? 0 : 1;
  // Counts captures since the convert page was last shown. Without any, that page keeps its own
  // folder and file type.
  if (page == 0 && capturesMade_ != 0) {
    // Back from capturing: show the captures with the picture filter.
    capturesMade_ = 0;
    settings_.PathSelect = settings_.PathCapture;
    browser_->SetFilesTypes(window::FilterDescriptions(settings_.Filter), 0);
    settings_.FileTypeIndex = 0;
  }
  // Set before the calls below, since the list pattern, the help texts and UpdateControls all
  // depend on it.
  settings_.TabPage = page;
  // The source browser is on both pages: it moves to the one shown.
  QWidget* shown = page == 0 ? convertPage_ : capturePage_;
  // Inserting the browser takes it out of the other page's layout and gives it a new parent. The
  // cast relies on both pages having a box layout.
  static_cast<QBoxLayout*>(shown->layout())->insertWidget(0, browser_, kBrowserStretch);
  browser_->SetPage(page);
  pages_->setCurrentWidget(shown);
  for (const int id : window::ShownControls(page, captureActive_, (settings_.DebugMode & 0x2) != 0))
    if (QWidget* w = Control(id)) w->show();
  SetHelpDescriptions();  // the lists' help differs between the pages
  if (page == 0) {
    // Without a refresh the list keeps its contents, so the caller must know that they still fit
    // the page.
    if (refresh) NavigateTo(settings_.PathSelect);
    UpdateControls();
  } else {
    ApplyRules(
        {1, captureActive_ ? window::WindowMode::kCapturing : window::WindowMode::kIdle, {}});
    // A fresh profile's capture folder is made when the page is first used;
    // listing a missing folder would walk up to its parent and adopt it.
    std::error_code notMade;
    app::MakeDefaultCaptureFolder(settings_.PathCapture, app::CurrentEnvironment(), notMade);
    if (refresh) NavigateTo(settings_.PathCapture);
  }
}

void CUploadDlg::OnTabChanged(int index) {
  // Also stops a change to the page already shown, which would clear both selections for nothing.
  if (!initialised_ || index == settings_.TabPage) return;
  browser_->names()->clearSelection();
  selection_->list()->clearSelection();
  ShowPage(true);
  tabs_->setFocus();
}

// ---- enabled states ----------------------------------------------------------

void CUploadDlg::ApplyRules(const window::WindowState& state) {
  // Touches only the controls that the rules name for this state; any other keeps the state it
  // had.
  for (const auto& [id, enabled] : window::EnabledControls(state))
    if (QWidget* w = Control(id)) w->setEnabled(enabled);
}

void CUploadDlg::LockControls(bool withPreview) {
  locked_ = true;  // first: disabling moves the focus, which must not unlock
  // Remembered so that UpdateControls can apply the same kind of lock again: true for a batch,
  // false for a preview or a sound pick.
  lockedForBatch_ = withPreview;
  ApplyRules({0, withPreview ? window::WindowMode::kConverting : window::WindowMode::kWaiting, {}});
  browser_->names()->SetListState(CFileNameList::kLocked);
  selection_->SetDimmed(true);
}

// The flag must be cleared first, or UpdateControls would lock the controls again.
void CUploadDlg::Unlock() {
  locked_ = false;
  UpdateControls();
}

void CUploadDlg::UpdateControls() {
  // A listing or a drop that lands while SoundPick, a preview or a batch
  // holds the window must not hand the controls back.
  if (locked_) {
    // Applied afresh rather than skipped, because a new listing may have changed the state of the
    // names list.
    LockControls(lockedForBatch_);
    return;
  }
  CFileNameList* names = browser_->names();
  // On the capture page only the list's state is set here; the buttons there follow the rules
  // applied by ShowPage and by starting or stopping a capture.
  if (settings_.TabPage != 0) {
    names->SetListState(CFileNameList::kCapturePage);
    return;
  }
  const bool wave = WaveMode();
  names->SetListState(CFileNameList::kNormal);
  selection_->SetDimmed(false);

  const window::SelectedFiles& files = selection_->files();
  window::ConvertPageInputs in;
  in.rows = files.size();
  in.selectedRows = selection_->list()->SelectedRows();
  // Filled in the same order as the selected rows, so a mark, a size and a row at one index belong
  // together.
  std::vector<convert::SizeTag> sizes;
  for (const int r : in.selectedRows) {
    in.selectedMarks.push_back(files.row(r).mark);
    sizes.push_back(files.row(r).sizeTag);
  }
  in.sourceNames = names->count();
  in.sourceSelected = names->selectedCount();
  in.waveMode = wave;
  ApplyRules({0, window::WindowMode::kIdle, in});

  // Works out which size buttons are pressed from the sizes of the selected rows. The size it
  // settles on goes back into the settings, where AddPaths takes it for the next files added.
  const window::SizeButtons size =
      window::ComputeSizeButtons(sizes, static_cast<convert::SizeTag>(settings_.JpegSize));
  settings_.JpegSize = static_cast<int>(size.currentSize);
  sizes_->Show(size.checked);

  HidePreviewUnlessSelection();
  // A list of sounds has no pictures to show. Clearing the box also ends loading on each change of
  // selection, since those handlers test it.
  if (wave) preview_->SetChecked(false);  // and disabled by the rules
}

// ---- source browser ------------------------------------------------------------

bool CUploadDlg::WaveMode() const {
  // Compares the entry's text and not its index, so the place of the wave entry in the filter list
  // does not matter.
  return settings_.TabPage == 0 && browser_->filesTypeIndex() >= 0 &&
         browser_->filesTypeText() == window::kWaveDescription;
}

// The result always ends in a semicolon: "*.bmp" becomes "*.bmp;", a pattern that has one stays as
// it is, and an index outside the filter list gives just ";".
std::string CUploadDlg::PatternForPage() const {
  std::string pattern;
  if (settings_.TabPage != 0) {
    pattern = window::kCapturePattern;
  } else {
    const std::vector<std::string> entries = window::FilterDescriptions(settings_.Filter);
    if (settings_.FileTypeIndex >= 0 && settings_.FileTypeIndex < static_cast<int>(entries.size()))
      pattern =
          window::PatternOfDescription(entries[static_cast<std::size_t>(settings_.FileTypeIndex)]);
  }
  if (pattern.empty() || pattern.back() != ';') pattern += ';';
  return pattern;
}

// Only asks for the listing; the answer arrives in OnListingDone. Until then currentFolder_ and
// the paths in the settings keep their old values, so code after this call must not expect the new
// folder. An empty name lists the current folder again.
void CUploadDlg::NavigateTo(const std::string& folder) {
  const std::string pattern = PatternForPage();
  const std::string target = folder.empty() ? currentFolder_ : folder;
  const std::string command = folder.empty() ? pattern : window::JoinPath(folder, pattern);
  browser_->ShowCommand(command);
  if ((settings_.DebugMode & 0x4) != 0) {
    helpText_->setText(QString::fromStdString("Path = " + folder + "  Filter = " + pattern +
                                              "\nFileName = " + command));
    // The label was written directly here and not through ShowHelp, so the help line must drop
    // what it remembers of the text.
    help_.Forget();
  }
  lister_->List(target, pattern, Home());
}

void CUploadDlg::OnListingDone(const FolderListed& result) {
  if (!result.problem.empty()) {
    ShowHelp(HelpLine::Call::Notice(result.problem));
    // Stay where we were; a folder that cannot be opened shows nothing.
    if (!currentFolder_.empty() && currentFolder_ != result.listing.folder &&
        browser_->folder() == currentFolder_) {
      UpdateControls();
      emit listingShown();
      return;
    }
  }
  // The folder taken over is the one actually listed, which may differ from the one asked for. It
  // is then watched, and stored as the path of the page shown.
  currentFolder_ = result.listing.folder;
  watcher_->Watch(currentFolder_);
  (settings_.TabPage == 1 ? settings_.PathCapture : settings_.PathSelect) = currentFolder_;
  browser_->ShowListing(result, WaveMode());
  if ((settings_.DebugMode & 0x2) == 0) Control(ids::kFileNameEdit)->hide();
  UpdateControls();
  emit listingShown();
}

void CUploadDlg::OnFilesTypeChosen(int index) {
  // A negative index means that nothing is chosen; the index already in use needs no new listing.
  if (index < 0 || index == settings_.FileTypeIndex) return;
  settings_.FileTypeIndex = index;
  NavigateTo({});
}

void CUploadDlg::OnFileNameSelectionChanged() {
  // The controls are disabled while a preview loads, and a selection change then must not start
  // another load.
  if (locked_) return;
  UpdateControls();
  if (WaveMode())
    browser_->names()->KeepFirstSelected();
  else if (settings_.TabPage == 0 && preview_->checked())
    RefreshPreview();
}

void CUploadDlg::OnFileNameFocus() {
  // Recorded even while locked, because OnPlaySound uses it to tell which list the user was last
  // in.
  listFocus_ = true;
  if (locked_) return;  // the focus moved because controls were disabled
  UpdateControls();
  // Keeps the selection in one list at a time. In wave mode both stay, since a sound is chosen
  // here for a picture selected there.
  if (!WaveMode() && settings_.TabPage == 0) selection_->list()->clearSelection();
}

// ---- Selected Files List ---------------------------------------------------------

void CUploadDlg::ShowAdding(int done, int total) {
  // A total of 0 marks the end of the adding and restores the 0 to 100 range that the other users
  // of the bar expect.
  if (total == 0) {
    progress_->setRange(0, 100);
    progress_->setValue(0);
    return;
  }
  progress_->setRange(0, total);
  progress_->setValue(done);
}

// A false answer from the panel is reported as a full list. The size set in the settings goes to
// each file added.
void CUploadDlg::AddPaths(const std::vector<std::string>& paths) {
  if (!selection_->Add(paths, static_cast<convert::SizeTag>(settings_.JpegSize)))
    app::ReportMessage(messages_, std::nullopt, app::message::kListFull, std::nullopt,
                       app::BoxStyle::Ok, false, 0);
}

void CUploadDlg::AddNames(bool all) {
  std::vector<std::string> paths;
  // The argument of Names asks for the selected names only, hence the negation: adding all passes
  // false.
  for (const std::string& name : browser_->names()->Names(!all))
    if (!name.empty()) paths.push_back(window::JoinPath(settings_.PathSelect, name));
  AddPaths(paths);
  browser_->names()->clearSelection();
  UpdateControls();
}

void CUploadDlg::AfterListEdit(bool clearNames) {
  if (clearNames) browser_->names()->clearSelection();
  UpdateControls();
}

// The size is stored as well as applied, so it also becomes the size of files added later. The
// buttons are then worked out again from the rows.
void CUploadDlg::ApplySizeTag(convert::SizeTag sizeTag) {
  selection_->ApplySizeTag(sizeTag);
  settings_.JpegSize = static_cast<int>(sizeTag);
  UpdateControls();
}

void CUploadDlg::AttachSound(int row, const std::string& soundPath) {
  // The row was noted before the sound was chosen, so it is checked against the list as it is now.
  if (row < 0 || row >= selection_->files().size()) return;
  selection_->AttachSound(row, soundPath);
  UpdateControls();
  // Said now, not found out at the camera.
  if (const auto seconds = sound::RecordingSeconds(soundPath);
      seconds && *seconds > sound::kCameraMemoSeconds + 0.05) {
    // The slack of 0.05 goes with the single decimal printed: a memo 0.04 seconds over the limit
    // would be shown with the limit itself as its length.
    char length[32];
    std::snprintf(length, sizeof length, "%.1f", *seconds);
    ShowHelp(HelpLine::Call::Notice("The memo " +
                                    std::filesystem::path(soundPath).filename().string() +
                                    " lasts " + length + " seconds; the camera keeps its first " +
                                    std::to_string(sound::kCameraMemoSeconds) + " seconds."));
  }
}

void CUploadDlg::OnSelectedSelectionChanged() {
  if (locked_) return;
  UpdateControls();
  if (preview_->checked() && settings_.TabPage == 0) RefreshPreview();
}

void CUploadDlg::OnSelectedFocus() {
  listFocus_ = false;
  if (locked_) return;
  // The counterpart of OnFileNameFocus: outside wave mode, entering this list clears the selection
  // in the other.
  if (!WaveMode()) browser_->names()->clearSelection();
  UpdateControls();
}

// ---- sound memo --------------------------------------------------------------------

void CUploadDlg::OnSelectSound() {
  const std::vector<int> rows = selection_->list()->SelectedRows();
  // A sound goes to exactly one picture, and only one SoundPick runs at a time.
  if (rows.size() != 1 || soundPick_->running()) return;
  // Kept for OnSoundPicked, as the answer comes later. The lock that follows keeps the list from
  // being edited meanwhile, so the number still means the same row.
  soundRow_ = rows[0];
  LockControls(false);
  // Only under X11 is the window number one that another program can use; elsewhere 0 stands for
  // no owner.
  const auto owner = QGuiApplication::platformName() == QStringLiteral("xcb")
                         ? static_cast<std::uint32_t>(winId())
                         : 0u;
  // On Wayland the dialog is placed over this window through a handle the
  // compositor gives, valid while SoundPick runs.
  exported_ = wayland::ExportedWindow::Export(windowHandle());
  soundPick_->Start(owner, currentFolder_,
                    {app::LoadText(518).toStdString(), app::LoadText(519).toStdString(),
                     app::LoadText(516).toStdString(), app::LoadText(517).toStdString()},
                    exported_ ? exported_->handle() : std::string());
}

// Gets no path when the choice was cancelled or failed. The exported window is released and the
// lock lifted before anything else, so an early return cannot leave the window locked. The row is
// selected again in each case, and the sound is attached only after AcceptSoundMemo has agreed.
void CUploadDlg::OnSoundPicked(const std::optional<std::string>& picked) {
  const int row = soundRow_;
  exported_.reset();
  Unlock();
  selection_->Show({row}, row);
  if (!picked || !convert::AcceptSoundMemo(*picked, messages_)) return;
  AttachSound(row, *picked);
}

void CUploadDlg::OnPlaySound() {
  CSelectedFilesList* list = selection_->list();
  const std::vector<int> rows = list->SelectedRows();
  if (rows.empty() || listFocus_) return;
  const int row = list->currentRow();
  const window::SelectedFiles& files = selection_->files();
  // The current row may lie outside the selection, for example after it was deselected; then
  // nothing is played.
  if (row < 0 || row >= files.size() || std::find(rows.begin(), rows.end(), row) == rows.end() ||
      files.path(row).empty())
    return;
  // The same button starts and stops, so a click during playback ends it and starts nothing new.
  if (player_->playing()) {
    player_->Stop();
    memo_->SetPlaying(false);
    return;
  }
  if (!player_->Play(files.row(row).soundPath)) {
    app::ReportMessage(messages_, std::nullopt, app::message::kSoundPlayError, std::nullopt,
                       app::BoxStyle::Ok, true, 0);
    return;
  }
  memo_->SetPlaying(true);
  list->viewport()->update();
}

void CUploadDlg::OnDeleteSound() {
  selection_->DetachSelectedSounds();
  memo_->DisableAll();
}

// ---- preview ---------------------------------------------------------------------

void CUploadDlg::OnPreviewToggled(bool on) {
  if (on && settings_.TabPage == 0) {
    // Only the lowest bit holds the preview choice; the other bits of the mode are kept.
    settings_.CehckViewMode |= 1;
    RefreshPreview();
  } else {
    settings_.CehckViewMode &= ~1;
    HidePreviewUnlessSelection();
  }
}

void CUploadDlg::ShowPreview(const std::string& path, bool relative) {
  if (path.empty()) return;
  // Names from the source browser are relative to its folder, while entries of the selected list
  // already carry a full path.
  const std::string full = relative ? window::JoinPath(settings_.PathSelect, path) : path;
  // Locked as for a conversion while it loads, but the check box stays.
  LockControls(false);
  preview_->Load(full);
}

void CUploadDlg::OnPreviewLoaded(const PreviewResult&) {
  Unlock();  // the panel shows the picture, or why there is none
  emit previewDone();
}

// The preview stays only while its box is checked and at least one of the two lists has a
// selection.
void CUploadDlg::HidePreviewUnlessSelection() {
  if (preview_->checked() &&
      (browser_->names()->selectedCount() > 0 || !selection_->list()->SelectedRows().empty()))
    return;
  preview_->Hide();
}

void CUploadDlg::RefreshPreview() {
  if (!WaveMode()) {
    if (const std::optional<std::string> caret = browser_->names()->CaretName()) {
      ShowPreview(*caret, true);
      // Locking moved the focus away, so it is put back. The window is still locked, so the focus
      // handler only records the list and does not clear the other one's selection.
      browser_->names()->setFocus();
    }
  }
  CSelectedFilesList* list = selection_->list();
  const int row = list->currentRow();
  // The current row must itself be selected: the caret alone can rest on a row the user has not
  // chosen.
  if (!list->SelectedRows().empty() && row >= 0 && list->IsSelected(row)) {
    // When both lists have a selection this one wins: its load supersedes.
    if (!selection_->files().path(row).empty()) {
      ShowPreview(selection_->files().path(row), false);
      list->setFocus();
    }
  }
}

// ---- convert ---------------------------------------------------------------------

void CUploadDlg::OnConvert() {
  if (busy_ || selection_->files().empty()) return;
  std::string chosen;
  // An answer of 0 means no folder was chosen. The source folder is listed again, and no setting
  // changes.
  if (ChooseFolder(this, std::string(app::LoadString(app::strings::kChooseFolder)),
                   settings_.PathSave, chosen) == 0) {
    NavigateTo(settings_.PathSelect);
    UpdateControls();
    return;
  }
  ConvertInto(chosen);
}

// Repeats the checks of OnConvert because it can also be called without it. The settings are
// filled in before Start receives them, and the window is locked and marked busy first, so that
// nothing the batch reports finds it idle.
void CUploadDlg::ConvertInto(const std::string& chosen) {
  if (busy_ || selection_->files().empty()) return;
  settings_.CehckSeve = 1;
  settings_.PathSave = chosen;
  settings_.TwainPath = chosen;
  LockControls(true);
  progress_->setRange(0, 100);
  busy_ = true;
  batch_->Start(selection_->files().Entries(), settings_);
}

void CUploadDlg::OnBatchFinished(const convert::BatchResult& result,
                                 const app::AppSettings& batchSettings) {
  // The batch worked with settings of its own; only this value is taken back from them.
  settings_.JpegQualityThum = batchSettings.JpegQualityThum;
  NavigateTo(settings_.PathSelect);
  // Handled while busy_ is still set, because ShowHelp passes that state on; the summary below is
  // handled as an idle window's notice.
  ShowHelp(HelpLine::Call::Product());
  busy_ = false;
  progress_->setValue(0);
  Unlock();
  const BatchTally& tally = batch_->tally();
  window::BatchOutcome outcome;
  outcome.entries = tally.entries;
  outcome.converted = result.converted;
  outcome.cancelled = result.cancelled;
  outcome.numbersExhausted = result.numbersExhausted;
  outcome.folder = app::WithoutTrailingSeparator(batchSettings.TwainPath);
  outcome.notConverted = tally.notConverted;
  outcome.withoutMemo = tally.withoutMemo;
  ShowHelp(HelpLine::Call::Notice(window::BatchSummary(outcome)));
  emit batchDone(result);
  // Closing waits until this handler has returned. By then busy_ is clear and the Close button
  // enabled again, so closeEvent lets it through. The flag is reset in the same step, so it closes
  // once.
  if (std::exchange(closeWhenDone_, false)) QTimer::singleShot(0, this, &QWidget::close);
}

void CUploadDlg::RequestQuit() {
  batch_->Abandon();
  // Not quit(): that asks the windows to close, and a busy one refuses.
  QCoreApplication::exit(0);
}

// Abandon comes first, so that Finish has only an abandoned batch to wind up and not the remaining
// pictures.
void CUploadDlg::FinishWork() {
  batch_->Abandon();
  batch_->Finish();
}

// ---- screen capture ---------------------------------------------------------------

void CUploadDlg::OnCaptureStart() {
  if (captureActive_) return;
  // The desktop portal takes an X11 parent as "x11:" and the window number in hexadecimal: 6699
  // becomes "x11:1a2b".
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    capture_->SetPortalParent(QStringLiteral("x11:%1").arg(winId(), 0, 16));
  switch (capture_->Start(settings_.Hotkey, settings_.HotkeyModifiers)) {
    case CaptureController::Started::kHotKey:
      break;
    case CaptureController::Started::kWithoutHotKey:
      ShowHelp(HelpLine::Call::Notice("Capturing is on. The desktop is asked for the hot key " +
                                      HotKeyName() + "."));
      break;
    // Both failures return before captureActive_ is set, so the page stays idle and Start can be
    // pressed again.
    case CaptureController::Started::kKeyTaken:
    case CaptureController::Started::kNoScreen:
      app::ReportMessage(messages_, std::nullopt, app::message::kHotKeyTaken, std::nullopt,
                         app::BoxStyle::Ok, false, 0);
      return;
  }
  // From here on, folder changes no longer refresh the list; each capture adds its own name to it.
  captureActive_ = true;
  ApplyRules({1, window::WindowMode::kCapturing, {}});
  capturePanel_->SetCapturing(true);
  // The first capture would otherwise wait for the progress pop-up's
  // native window.
  progressDlg_->ensurePolished();
  progressDlg_->winId();
  activateWindow();
  setFocus();
}

void CUploadDlg::OnCaptureStop() {
  // The folder is listed afresh because changes were ignored while capturing. The flag is cleared
  // last, after the controls are back in their idle state.
  capture_->Stop();
  NavigateTo(settings_.PathCapture);
  Control(ids::kFileNameEdit)->hide();
  capturePanel_->SetCapturing(false);
  ApplyRules({1, window::WindowMode::kIdle, {}});
  captureActive_ = false;
}

// A press of the hot key carries no request number, so -1 stands in its place.
void CUploadDlg::OnHotKey() { RunCapture(-1); }

std::string CUploadDlg::HotKeyName() const {
  return PortalShortcut::Trigger(settings_.Hotkey, settings_.HotkeyModifiers).toStdString();
}

std::string CUploadDlg::CaptureProgram() {
  // `conveyor` lies beside this program, built and installed alike.
  return QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/conveyor"))
      .toStdString();
}

void CUploadDlg::OnCaptureRequest(int request) { RunCapture(request); }

void CUploadDlg::RunCapture(int request) {
  // Captures only this, so it stays valid if the controller calls it after RunCapture has
  // returned. Stop is disabled for as long as the file is being written.
  const auto write = [this](Grabbed grabbed) {
    capturePanel_->SetStopEnabled(false);
    const CaptureOutcome outcome = CaptureToFile(
        std::move(grabbed), this, progress_, progressDlg_, settings_,
        [this](const std::string& text) { ShowHelp(HelpLine::Call::Status(1, text)); });
    ShowHelp(HelpLine::Call::Product());
    capturePanel_->SetStopEnabled(true);
    return outcome;
  };
  // Runs once the outcome is known. The result is copied because reaching the limit changes it to
  // -1 below, which then ends capturing by the same path as a failure.
  capture_->Capture(request, settings_.CaptureArea, write, [this](const CaptureOutcome& outcome) {
    int result = outcome.result;
    if (outcome.message != 0) {
      app::Message message;
      message.number = outcome.message;
      message.caption = app::LoadString(app::strings::kProductName);
      message.text = app::FormatMessageText(std::nullopt, outcome.message, std::nullopt,
                                            outcome.code.has_value(), outcome.code.value_or(0));
      message.code = outcome.code;
      message.detail = outcome.detail;
      messages_.Show(message);
    }
    if (result >= 0) {
      ++capturesMade_;
      // Without a file name nothing was stored, even though the result is not negative, so no name
      // is added to the list.
      if (!outcome.fileName.empty()) {
        browser_->names()->AppendSelected(outcome.fileName);
        ShowHelp(HelpLine::Call::Notice("Captured the screen into " +
                                        window::JoinPath(settings_.PathCapture, outcome.fileName) +
                                        "." + std::exchange(captureNotice_, {})));
      }
      // The capture that takes the last number is still kept and announced above; capturing stops
      // then because no number is left for the next one.
      if (result >= static_cast<int>(capture::kMaxCaptures)) {
        app::ReportMessage(messages_, std::nullopt, app::message::kTooManyCaptures, std::nullopt,
                           app::BoxStyle::Ok, false, 0);
        result = -1;
      }
    }
    if (result < 0) OnCaptureStop();
  });
}

void CUploadDlg::ComeToFront(const QString& token) {
  // Qt's Wayland client activates with the token it finds here, once.
  if (!token.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland"))
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void CUploadDlg::OnNewFolder() {
  CNewFolderDlg dialog(settings_.PathCapture, messages_, this);
  if (dialog.exec() != QDialog::Accepted || dialog.parentFolder().empty()) return;
  // Changed only after the dialog was accepted with a folder; cancelling leaves the capture folder
  // as it was.
  settings_.PathCapture = app::WithoutTrailingSeparator(dialog.parentFolder());
  NavigateTo(settings_.PathCapture);
}

// ---- help, keys, mouse, closing --------------------------------------------------

QString CUploadDlg::HelpText() const { return helpText_->text(); }

void CUploadDlg::ShowHelp(const HelpLine::Call& call) {
  // Without a text from the help line the label keeps what it shows, for instance when a hover
  // must not replace a notice.
  if (auto text = help_.Handle(call, busy_ || captureActive_, settings_.TabPage))
    helpText_->setText(QString::fromStdString(*text));
}

void CUploadDlg::PostHelp(int id) {
  // Queued, so the text changes after the current mouse event is done. With this as its context,
  // the call is dropped if the window is gone by then.
  QMetaObject::invokeMethod(
      this, [this, id] { ShowHelp(HelpLine::Call::Hover(id)); }, Qt::QueuedConnection);
}

void CUploadDlg::mouseMoveEvent(QMouseEvent* event) {
  PostHelp(ids::kWindow);
  QWidget::mouseMoveEvent(event);
}

void CUploadDlg::OnEscape() { AskToStop(false); }

void CUploadDlg::AskToStop(bool thenClose) {
  // The message box runs its own event loop, so ESC or a close request can arrive here again while
  // the question is open; the second flag keeps it to one box.
  if (!busy_ || askingToStop_) return;
  askingToStop_ = true;
  // The batch waits while the question is open, so that Yes still finds
  // something to stop and remove, even at its last picture.
  batch_->Hold();
  const int answer = app::ReportMessage(messages_, std::nullopt, app::message::kStopConverting,
                                        std::nullopt, app::BoxStyle::YesNo, false, 0);
  askingToStop_ = false;
  if (answer == app::kIdYes) {
    // Once a close was asked for, a later stop without one does not take it back.
    closeWhenDone_ = closeWhenDone_ || thenClose;
    batch_->Stop();
    emit stopRequested();
  }
  // Undoes Hold for either answer. After Yes, Stop has already been called, so the batch does not
  // go on to another picture first.
  batch_->Release();
}

void CUploadDlg::OnAbout() {
  // F1 reaches this without the button, so the button's enabled state is checked here.
  if (!about_->isEnabled()) return;
  CAboutDlg about(this);
  about.exec();
}

void CUploadDlg::closeEvent(QCloseEvent* event) {
  if (busy_) {
    // Closing asks what ESC asks; Yes stops the batch, removes its
    // pictures, and closes when that is done.
    event->ignore();
    // Asked after this event has returned, so that the message box does not run inside the
    // handling of the close.
    QTimer::singleShot(0, this, [this] { AskToStop(true); });
    return;
  }
  // Otherwise refused while the window is locked or capturing, as its
  // disabled button says.
  if (!close_->isEnabled() || captureActive_) {
    event->ignore();
    return;
  }
  // Accepted only after a running listing has ended; the destructor waits too, for a window that
  // goes without being closed.
  lister_->Wait();
  event->accept();
}

void CUploadDlg::dragEnterEvent(QDragEnterEvent* event) {
  if ((settings_.DebugMode & 0x200) != 0 && event->mimeData()->hasUrls() && close_->isEnabled())
    event->acceptProposedAction();
}

void CUploadDlg::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  // Links to anything but local files are left out; if none remains, the list gets an empty set.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  AddPaths(paths);
  event->acceptProposedAction();
  UpdateControls();
}

void CUploadDlg::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // Painting happens many times; the flag lets the part below run once.
  if (firstPaintReported_) return;
  firstPaintReported_ = true;
  // For the start-up benchmark: say when the window first painted and leave.
  if (qEnvironmentVariableIsSet("CONVEYOR_EXIT_AFTER_FIRST_PAINT")) {
    std::fputs("conveyor: first paint\n", stderr);
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }
}

}  // namespace conveyor::mainwindow

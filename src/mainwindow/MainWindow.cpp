#include "mainwindow/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>

#include "app/Strings.h"
#include "app/gui/Art.h"
#include "app/gui/Texts.h"
#include "mainwindow/ConvertPage.h"
#include "mainwindow/batch/BatchController.h"
#include "mainwindow/browser/FileNameListView.h"
#include "mainwindow/browser/SourceBrowser.h"
#include "mainwindow/capture/CaptureController.h"
#include "mainwindow/capture/CapturePanel.h"
#include "mainwindow/capture/CaptureProgressPopup.h"
#include "mainwindow/capture/CaptureToFile.h"
#include "mainwindow/desktop/Cards.h"
#include "mainwindow/desktop/DesktopSignals.h"
#include "mainwindow/dialogs/SmallDialogs.h"
#include "mainwindow/memo/SoundMemoController.h"
#include "mainwindow/preview/PreviewPane.h"
#include "mainwindow/preview/PreviewPanel.h"
#include "mainwindow/selection/SelectedFilesPanel.h"
#include "mainwindow/widgets/Controls.h"
#include "mainwindow/widgets/HoverHelp.h"
#include "mainwindow/widgets/PageTabs.h"
#include "mainwindow/widgets/StatusLine.h"
#include "mainwindow/widgets/WindowPlacement.h"
#include "window/ControlIds.h"
#include "window/FolderListing.h"
#include "window/Places.h"

namespace conveyor::mainwindow {

using window::HelpLine;
using window::WindowMode;
namespace ids = window::id;

namespace {

// The columns' default shares, by what they hold: file names are longer
// than folder names, the Selected Files List's rows longer still (a size
// mark, the name, what it became).
constexpr int kNamesShare = 260;
constexpr int kFoldersShare = 170;
constexpr int kSelectedShare = 330;
constexpr int kCaptureShare = 400;

}  // namespace

MainWindow::MainWindow(app::AppSettings settings, QWidget* parent, bool freshProfile)
    : QWidget(parent), settings_(std::move(settings)), messages_(this) {
  setWindowTitle(app::LoadText(app::strings::kProductName));
  setWindowIcon(app::SvgIcon(QStringLiteral(":/pictures/conveyor.svg")));
  setMouseTracking(true);
  setContextMenuPolicy(Qt::NoContextMenu);
  setAccessibleName(app::LoadText(app::strings::kProductName));

  browser_ = new SourceBrowser(this);
  pages_ = new QStackedWidget(this);
  convertPage_ = new ConvertPage(browser_, settings_, messages_, this);
  pages_->addWidget(convertPage_);
  auto* capturePage = new QWidget(pages_);
  captureColumns_ = new QSplitter(Qt::Horizontal, capturePage);
  captureColumns_->setObjectName(QStringLiteral("captureColumns"));
  captureColumns_->setChildrenCollapsible(false);
  capturePanel_ = new CapturePanel(captureColumns_);
  captureColumns_->addWidget(capturePanel_);
  auto* captureRow = new QHBoxLayout(capturePage);
  captureRow->setContentsMargins(0, 0, 0, 0);
  captureRow->addWidget(captureColumns_);
  pages_->addWidget(capturePage);
  // Below the size the pages need (a small screen at a large scale), they
  // scroll rather than squeeze their controls over each other.
  auto* scroller = new QScrollArea(this);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setFocusPolicy(Qt::NoFocus);  // Tab goes from control to control, not to it
  scroller->setWidget(pages_);
  for (QSplitter* columns : {convertPage_->columns(), captureColumns_, browser_->columns()})
    connect(columns, &QSplitter::splitterMoved, this, &MainWindow::RecordColumns);
  tabs_ = new PageTabs(this);
  connect(tabs_, &PageTabs::pageChosen, this, &MainWindow::OnTabChanged);
  connect(tabs_, &PageTabs::aboutClicked, this, &MainWindow::OnAbout);
  status_ = new StatusLine(this);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(tabs_);
  outer->addWidget(scroller, 1);
  outer->addWidget(status_);
  progressPopup_ = new CaptureProgressPopup(this);
  CollectControls();
  LinkPanels();
  LinkControllers();

  // The settings come in: hot key, output folder, preview, size.
  settings_.HotkeyModifiers &= 7;
  capturePanel_->ShowHotKey(settings_.Hotkey, settings_.HotkeyModifiers);
  capturePanel_->ShowCaptureArea(settings_.CaptureArea);
  settings_.TwainPath = settings_.CehckSeve == 0 ? settings_.PathTemp : settings_.PathSave;
  convertPage_->preview()->SetChecked((settings_.CehckViewMode & 1) != 0);
  browser_->SetFilesTypes(window::FilterDescriptions(settings_.Filter), settings_.FileTypeIndex);
  browser_->SetRecentFolders(window::ParseRecentFolders(settings_.RecentFolders));

  // ESC never closes the window; while a batch runs it asks to stop. It is
  // watched for the whole program, as a hook would, whatever has the focus.
  // A notice in the help line stays until the user does something.
  qApp->installEventFilter(new InputWatcher(
      this, [this] { OnEscape(); }, [this] { help_.Unpin(); }));
  connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
          &MainWindow::OnAbout);
  connect(new QShortcut(QKeySequence::Quit, this), &QShortcut::activated, this, &QWidget::close);

  settings_.TabPage = settings_.TabPage != 0 ? 1 : 0;
  tabs_->ShowPage(settings_.TabPage);
  ShowPage(true);
  status_->SetText(QLatin1Char(' ') + app::LoadText(749));
  // Stays until the user first clicks or types, as a batch's summary does.
  if (freshProfile) ShowHelp(HelpLine::Call::Notice(window::FirstStepsText()));
  settings_.JpegSize =
      static_cast<int>(window::OfferedSize(static_cast<convert::SizeTag>(settings_.JpegSize)));
  UpdateControls();
  initialised_ = true;
  setMinimumSize(kMinimumWindow);
  resize(PreferredSize({}));
}

const std::string& MainWindow::currentFolder() const { return browser_->folder(); }

const window::SelectedFiles& MainWindow::selectedFiles() const {
  return convertPage_->selection()->files();
}

PreviewPane* MainWindow::previewPane() const { return convertPage_->preview()->pane(); }

// Returns nullptr for an unknown id, which the rule loops rely on to pass over ids that have no
// widget here.
QWidget* MainWindow::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void MainWindow::AttachSound(int row, const std::string& soundPath) {
  convertPage_->memo()->Attach(row, soundPath);
}

void MainWindow::CollectControls() {
  auto* hover = new HoverHelp(this);
  connect(hover, &HoverHelp::hovered, this, &MainWindow::PostHelp);
  controls_ = ControlsUnder(this);
  for (const auto& [id, widget] : controls_)
    if (IsHelpControl(widget)) hover->Watch(widget);
  // For the enabled states only: About has no help text, and the picture
  // reads the help of the frame around it.
  controls_[ids::kAbout] = tabs_->about();
  // Entered after the hover loop, so these two get enabled states without being picked up by that
  // loop; the picture is then watched explicitly.
  controls_[ids::kPreviewDisplay] = previewPane();
  hover->Watch(previewPane());
}

void MainWindow::LinkPanels() {
  connect(browser_, &SourceBrowser::folderRequested, this, &MainWindow::NavigateTo);
  connect(browser_, &SourceBrowser::pathProblem, this,
          [this](const std::string& problem) { ShowHelp(HelpLine::Call::Notice(problem)); });
  connect(browser_, &SourceBrowser::recentFoldersChanged, this,
          [this](const std::string& line) { settings_.RecentFolders = line; });
  connect(browser_, &SourceBrowser::filesTypeChosen, this, [this](int index) {
    if (index < 0 || index == settings_.FileTypeIndex) return;
    settings_.FileTypeIndex = index;
    NavigateTo({});
  });
  connect(convertPage_->selection(), &SelectedFilesPanel::adding, status_, &StatusLine::ShowCount);
  connect(convertPage_, &ConvertPage::changed, this, &MainWindow::UpdateControls);
  connect(convertPage_, &ConvertPage::convertClicked, this, &MainWindow::OnConvert);
  connect(capturePanel_, &CapturePanel::functionKeyChosen, this,
          [this](int key) { settings_.Hotkey = key; });
  connect(capturePanel_, &CapturePanel::modifierToggled, this, [this](int bit, bool on) {
    settings_.HotkeyModifiers =
        on ? settings_.HotkeyModifiers | bit : settings_.HotkeyModifiers & ~bit;
  });
  connect(capturePanel_, &CapturePanel::captureAreaChosen, this,
          [this](int area) { settings_.CaptureArea = area; });
  connect(capturePanel_, &CapturePanel::newFolderClicked, this, &MainWindow::OnNewFolder);
  connect(capturePanel_, &CapturePanel::startClicked, this, &MainWindow::OnCaptureStart);
  connect(status_, &StatusLine::closeClicked, this, &QWidget::close);
  connect(status_, &StatusLine::ejectClicked, this, &MainWindow::OnEject);
}

void MainWindow::LinkControllers() {
  // The mode follows what the controllers say, and nothing else.
  const auto setMode = [this](WindowMode mode) { return [this, mode] { SetMode(mode); }; };
  auto* preview = convertPage_->preview();
  // A preview decodes on its worker: the lists stay live (the names keep
  // the focus and their clicks), only what would start other work waits.
  // A load begun while SoundPick holds the window leaves it held.
  connect(preview, &PreviewPanel::loading, this, [this] {
    if (mode_ == WindowMode::kIdle) SetMode(WindowMode::kPreviewing);
  });
  connect(preview, &PreviewPanel::loaded, this, [this] {
    // The panel shows the picture, or why there is none.
    if (mode_ == WindowMode::kPreviewing) SetMode(WindowMode::kIdle);
    emit previewDone();
  });
  auto* memo = convertPage_->memo();
  connect(memo, &SoundMemoController::pickStarted, this, setMode(WindowMode::kWaiting));
  connect(memo, &SoundMemoController::pickEnded, this, setMode(WindowMode::kIdle));
  connect(memo, &SoundMemoController::attached, this, &MainWindow::UpdateControls);
  memo->SetSoundFolder(settings_.SoundFolder);
  connect(memo, &SoundMemoController::soundFolderChanged, this,
          [this](const std::string& folder) { settings_.SoundFolder = folder; });
  connect(memo, &SoundMemoController::notice, this,
          [this](const std::string& text) { ShowHelp(HelpLine::Call::Notice(text)); });

  // Files come and go, a card is put in: the lists follow, unless the
  // window is busy (a batch lists its folder again when it ends).
  connect(browser_, &SourceBrowser::folderChanged, this, [this] {
    if (initialised_ && (mode_ == WindowMode::kIdle || mode_ == WindowMode::kPreviewing))
      NavigateTo({});
  });
  connect(browser_, &SourceBrowser::listed, this, &MainWindow::OnListed);

  batch_ = new BatchController(this, messages_, this);
  connect(batch_, &BatchController::started, this, setMode(WindowMode::kConverting));
  connect(batch_, &BatchController::progress, status_, &StatusLine::ShowPercent);
  // The dock or task bar shows the batch's share done where it listens.
  desktop_ = std::make_unique<DesktopSignals>();
  connect(batch_, &BatchController::started, this, [this] { status_->WithdrawEject(); });
  connect(batch_, &BatchController::entryStarted, this, [this](int index, int count, const std::string&) {
    batchEntry_ = {index, count};
    desktop_->Progress(index, count, 0);
  });
  connect(batch_, &BatchController::progress, this, [this](int percent) {
    desktop_->Progress(batchEntry_.first, batchEntry_.second, percent);
  });
  SetMediaSource(OpenWindowMedia());
  connect(batch_, &BatchController::status, this, [this](int entry, const std::string& text) {
    ShowHelp(HelpLine::Call::Status(entry, text));
  });
  connect(batch_, &BatchController::finished, this, &MainWindow::OnBatchFinished);

  capture_ = new CaptureController(capture::CurrentSession(), this);
  capture_->SetMessages(&messages_);
  capturePanel_->Follow(capture_);
  help_.SetPortalCaptures(PortalCaptures());
  connect(capture_, &CaptureController::hotKeyPressed, this, [this] { OnCaptureRequest(-1); });
  connect(capture_, &CaptureController::started, this, [this] {
    SetMode(WindowMode::kCapturing);
    // The first capture would otherwise wait for the pop-up's native window.
    progressPopup_->Prepare();
    activateWindow();
    setFocus();
  });
  connect(capture_, &CaptureController::stopped, this, &MainWindow::OnCaptureStopped);
  connect(capture_, &CaptureController::hotKeysKnown, this, [this] {
    if (settings_.TabPage != 0) ApplyRules({1, mode_, {}});
  });
  connect(capture_, &CaptureController::captured, this,
          [this](const QString& fileName, const QString& sentence) {
            ++capturesMade_;
            if (fileName.isEmpty()) return;
            browser_->AppendName(fileName.toStdString());
            ShowHelp(HelpLine::Call::Notice(sentence.toStdString()));
          });
  connect(capture_, &CaptureController::said, this,
          [this](const QString& text) { ShowHelp(HelpLine::Call::Notice(text.toStdString())); });
}

void MainWindow::SetMode(WindowMode mode) {
  mode_ = mode;
  status_->SetMode(mode);
  convertPage_->SetHeld(Held());
  if (settings_.TabPage != 0) ApplyRules({1, mode_, {}});
  UpdateControls();
}

void MainWindow::ApplyRules(window::WindowState state) {
  if (capture_ != nullptr) {
    state.hotKeys = capture_->hotKeys();
    if (PortalCaptures()) state.captureTaker = window::CaptureTaker::kByPortal;
  }
  for (const auto& [id, enabled] : window::EnabledControls(state))
    if (QWidget* w = Control(id)) w->setEnabled(enabled);
  convertPage_->selection()->SetUndoEnabled(window::UndoEnabled(state));
}

bool MainWindow::PortalCaptures() const {
  return capture_ != nullptr && capture_->session() == capture::DesktopSession::kWayland;
}

void MainWindow::ShowPage(bool refresh) {
  for (const int id : window::PageControls())
    if (QWidget* w = Control(id)) w->hide();
  convertPage_->HidePreviewUnlessSelection();
  const int page = tabs_->page();
  if (page == 0 && capturesMade_ != 0) {
    // Back from capturing: show the captures with the picture filter.
    capturesMade_ = 0;
    settings_.PathSelect = settings_.PathCapture;
    browser_->SetFilesTypes(window::FilterDescriptions(settings_.Filter), 0);
    settings_.FileTypeIndex = 0;
  }
  settings_.TabPage = page;
  // The source browser is on both pages: it moves to the one shown.
  QWidget* shown = pages_->widget(page);
  QSplitter* columns = page == 0 ? convertPage_->columns() : captureColumns_;
  columns->insertWidget(0, browser_);
  columns->setStretchFactor(0, 1);
  browser_->SetPage(page);
  ApplyColumns(page);
  pages_->setCurrentWidget(shown);
  const bool capturing = mode_ == WindowMode::kCapturing;
  for (const int id : window::ShownControls(page, capturing, (settings_.DebugMode & 0x2) != 0))
    if (QWidget* w = Control(id)) w->show();
  DescribeControls(controls_, page, PortalCaptures());  // the lists' help differs between the pages
  // Tab follows the page as it reads: the browser's columns changed places.
  QWidget* previous = nullptr;
  for (const int id : window::TabOrder(page)) {
    QWidget* w = Control(id);
    if (w == nullptr) continue;
    if (previous != nullptr) setTabOrder(previous, w);
    previous = w;
  }
  if (page == 0) {
    if (refresh) NavigateTo(settings_.PathSelect);
    UpdateControls();
    return;
  }
  ApplyRules({1, capturing ? WindowMode::kCapturing : WindowMode::kIdle, {}});
  // A fresh profile's capture folder is made when the page is first used;
  // listing a missing folder would walk up to its parent and adopt it.
  std::error_code notMade;
  app::MakeDefaultCaptureFolder(settings_.PathCapture, app::CurrentEnvironment(), notMade);
  if (refresh) NavigateTo(settings_.PathCapture);
}

void MainWindow::ApplyColumns(int page) {
  const std::string& stored = page == 0 ? settings_.ConvertColumns : settings_.CaptureColumns;
  const std::size_t count = page == 0 ? 4 : 3;
  std::vector<int> widths;
  if (const auto read = ParseColumnWidths(stored, count)) {
    widths = *read;
    if (page == 1) std::swap(widths[0], widths[1]);  // kept Folder first, as shown
  } else if (page == 0) {
    widths = {kNamesShare, kFoldersShare, kSelectedShare,
              convertPage_->columns()->widget(2)->sizeHint().width()};
  } else {
    widths = {kNamesShare, kFoldersShare, kCaptureShare};
  }
  // From here on: names, folders, then the page's own columns.
  browser_->SetColumnWidths(widths[0], widths[1]);
  QList<int> sizes{widths[0] + widths[1] + browser_->columns()->handleWidth()};
  for (std::size_t i = 2; i < widths.size(); ++i) sizes << widths[i];
  (page == 0 ? convertPage_->columns() : captureColumns_)->setSizes(sizes);
}

void MainWindow::RecordColumns() {
  const int page = tabs_->page();
  const QList<int> sizes = (page == 0 ? convertPage_->columns() : captureColumns_)->sizes();
  std::vector<int> widths = browser_->ColumnWidths();  // names, folders
  if (page == 1) std::swap(widths[0], widths[1]);
  for (qsizetype i = 1; i < sizes.size(); ++i) widths.push_back(sizes[i]);
  (page == 0 ? settings_.ConvertColumns : settings_.CaptureColumns) = FormatColumnWidths(widths);
}

void MainWindow::OnTabChanged(int index) {
  // Skips the page already shown, so its list selections are not lost for nothing.
  if (!initialised_ || index == settings_.TabPage) return;
  browser_->ClearNames();
  // Both selections are emptied before ShowPage, whose call to HidePreviewUnlessSelection then
  // takes the picture away.
  convertPage_->selection()->ClearSelection();
  ShowPage(true);
  tabs_->FocusTabs();
}

void MainWindow::UpdateControls() {
  // A listing or a drop that lands while SoundPick or a batch
  // holds the window must not hand the controls back.
  if (Held()) {
    ApplyRules({0, mode_, {}});
    convertPage_->ShowHeld();
    return;
  }
  if (settings_.TabPage != 0) {
    browser_->SetNamesState(FileNameListView::kCapturePage);
    convertPage_->selection()->SetUndoEnabled(false);
    return;
  }
  const WindowMode mode = mode_ == WindowMode::kPreviewing ? mode_ : WindowMode::kIdle;
  convertPage_->Update([this, mode](const window::ConvertPageInputs& in) {
    ApplyRules({0, mode, in});
  });
}

// Starts a listing and returns; currentFolder and the names follow when OnListed runs.
void MainWindow::NavigateTo(const std::string& folder) {
  const std::string command = browser_->List(folder);
  if ((settings_.DebugMode & 0x4) != 0) {
    status_->SetText(QString::fromStdString(
        "Path = " + folder + "  Filter = " + browser_->pattern() + "\nFileName = " + command));
    // The text was set without going through the help line's own logic, so that logic must drop
    // what it remembers as shown.
    help_.Forget();
  }
}

// An empty `problem` means the listing succeeded. `moved` says that the browser's folder changed,
// and only then is it saved, under the path that belongs to the page now shown.
void MainWindow::OnListed(const std::string& problem, bool moved) {
  if (!problem.empty()) ShowHelp(HelpLine::Call::Notice(problem));
  if (moved) {
    (settings_.TabPage == 1 ? settings_.PathCapture : settings_.PathSelect) = browser_->folder();
    if ((settings_.DebugMode & 0x2) == 0) Control(ids::kFileNameEdit)->hide();
  }
  // The name count has changed, and the rules read it; listingShown follows once the controls
  // agree with the list.
  UpdateControls();
  emit listingShown();
}

// Asks for the folder starting from PathSave. A result of 0 means none was chosen, and the source
// folder is then listed afresh without any setting being changed.
void MainWindow::OnConvert() {
  if (mode_ == WindowMode::kConverting || selectedFiles().empty()) return;
  std::string chosen;
  if (ChooseFolder(this, std::string(app::LoadString(app::strings::kChooseFolder)),
                   settings_.PathSave, chosen) == 0) {
    NavigateTo(settings_.PathSelect);
    UpdateControls();
    return;
  }
  ConvertInto(chosen);
}

void MainWindow::SetMediaSource(std::shared_ptr<drives::MediaSource> media) {
  media_ = std::move(media);
  browser_->SetMedia(media_);
  delete ejector_;
  ejector_ = new CardEjector(media_, this);
  connect(ejector_, &CardEjector::ejected, this, [this](const std::string& sentence, bool again) {
    if (!again) batchCard_.reset();
    else if (batchCard_) status_->OfferEject(QString::fromStdString(drives::MediumName(*batchCard_)));
    ShowHelp(HelpLine::Call::Notice(sentence));
    NavigateTo(settings_.PathSelect);
  });
}

std::optional<std::string> MainWindow::CameraFolderFor(const std::string& chosen) {
  const std::vector<drives::Medium> media = media_->List();
  const drives::Medium* card = drives::CardOfDestination(chosen, media);
  if (card == nullptr) return chosen;
  const std::string name = drives::MediumName(*card);
  const drives::DcfProposal proposal = drives::ProposeDcfFolder(card->mountPoint);
  const int answer = messages_.Show(CameraFolderQuestion(proposal, name, chosen));
  if (answer == kIntoChosenFolder) return chosen;
  if (answer != kIntoCameraFolder) return std::nullopt;
  if (const std::string why = drives::MakeDcfFolder(proposal); !why.empty()) {
    ShowHelp(HelpLine::Call::Notice("The camera folder was not made: " + why +
                                    "; nothing was converted."));
    return std::nullopt;
  }
  return app::WithTrailingSeparator(proposal.folder.string());
}

void MainWindow::OnEject() {
  if (!batchCard_ || mode_ == WindowMode::kConverting) return;
  if (!ejector_->Eject(*batchCard_)) return;
  status_->WithdrawEject();
  ShowHelp(HelpLine::Call::Notice("Writing out and ejecting " + drives::MediumName(*batchCard_) +
                                  "; do not take it out yet."));
}

void MainWindow::ConvertInto(const std::string& folder) {
  if (mode_ == WindowMode::kConverting || selectedFiles().empty()) return;
  const std::optional<std::string> cameraFolder = CameraFolderFor(folder);
  if (!cameraFolder) {
    UpdateControls();
    return;
  }
  const std::string& chosen = *cameraFolder;
  // Rows a batch kept are asked about once: converting them again writes
  // them again under new numbers.
  std::vector<int> rows(static_cast<std::size_t>(selectedFiles().size()));
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  if (!selectedFiles().MarkedRows().empty()) {
    const int answer =
        messages_.Show(BatchController::ConvertAgainQuestion(selectedFiles(), chosen));
    if (answer != BatchController::kSkipConverted && answer != BatchController::kConvertAgain) {
      UpdateControls();
      return;
    }
    if (answer == BatchController::kSkipConverted) rows = selectedFiles().UnmarkedRows();
    if (rows.empty()) {
      ShowHelp(HelpLine::Call::Notice(
          "Every picture of the list was converted already; nothing was converted."));
      UpdateControls();
      return;
    }
  }
  batchRows_ = rows;
  settings_.CehckSeve = 1;
  settings_.PathSave = chosen;
  settings_.TwainPath = chosen;
  status_->ShowCount(0, 0);
  convertPage_->ShowHeld();  // first: the batch takes the memos the dimmed rows show
  batch_->Start(selectedFiles().Entries(rows), settings_);
}

void MainWindow::OnBatchFinished(const convert::BatchResult& result,
                                 const app::AppSettings& batchSettings) {
  settings_.JpegQualityThum = batchSettings.JpegQualityThum;
  if (!result.cancelled) {
    // What stayed of the batch: each row its camera file. A batch rolled
    // back left nothing to mark.
    convertPage_->selection()->MarkConverted(app::WithoutTrailingSeparator(settings_.TwainPath),
                                             batch_->KeptRows(batchRows_));
  }
  batchRows_.clear();
  NavigateTo(settings_.PathSelect);
  ShowHelp(HelpLine::Call::Product());
  SetMode(WindowMode::kIdle);
  status_->ShowPercent(0);
  const std::string summary = batch_->Summary(result);
  ShowHelp(HelpLine::Call::Notice(summary));
  desktop_->ClearProgress();
  // Ended unseen: the desktop says so.
  if (!isActiveWindow()) {
    const QString text = QString::fromStdString(summary);
    desktop_->Notify(SummaryTitle(text), SummaryBody(text));
  }
  // Onto a card: it may be ejected from here.
  batchCard_.reset();
  if (!result.cancelled) {
    const std::vector<drives::Medium> media = media_->List();
    if (const drives::Medium* card = drives::MediumHolding(
            app::WithoutTrailingSeparator(settings_.TwainPath), media)) {
      batchCard_ = *card;
      status_->OfferEject(QString::fromStdString(drives::MediumName(*card)));
    }
  }
  emit batchDone(result);
  if (std::exchange(closeWhenDone_, false)) QTimer::singleShot(0, this, &QWidget::close);
}

// Tells the batch to give up but does not wait for it; FinishWork is the call that waits.
void MainWindow::RequestQuit() {
  batch_->Abandon();
  // Not quit(): that asks the windows to close, and a busy one refuses.
  QCoreApplication::exit(0);
}

std::string MainWindow::EndOnLostDisplay() { return batch_->EndOnLostDisplay(); }

void MainWindow::FinishWork() {
  // Abandon has to come first, or Finish would wait for a batch that nobody told to stop.
  batch_->Abandon();
  batch_->Finish();
}

void MainWindow::OnEscape() {
  // An ESC that came while another question was open (a picture that
  // failed, a memo) was that question's: it asks nothing more.
  if (QApplication::activeModalWidget() != nullptr) return;
  AskToStop(false);
}

void MainWindow::AskToStop(bool thenClose) {
  if (mode_ != WindowMode::kConverting) return;
  if (batch_->AskToStop(thenClose) == BatchController::StopAnswer::kGoOn) return;
  closeWhenDone_ = closeWhenDone_ || thenClose;
  emit stopRequested();
}

// Only asks the controller; the mode changes when its started signal comes, so a refused start
// leaves the window idle.
void MainWindow::OnCaptureStart() {
  if (mode_ == WindowMode::kCapturing) return;
  // Under X11 a portal names a parent window by its id in hexadecimal: window 255 is passed as
  // "x11:ff".
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    capture_->SetPortalParent(QStringLiteral("x11:%1").arg(winId(), 0, 16));
  capture_->Start(settings_.Hotkey, settings_.HotkeyModifiers);
}

// The folder is listed first, while the mode is still capturing; SetMode then gives the controls
// back.
void MainWindow::OnCaptureStopped() {
  NavigateTo(settings_.PathCapture);
  Control(ids::kFileNameEdit)->hide();
  SetMode(WindowMode::kIdle);
}

// Hands the controller a function that turns the grabbed picture into a file and returns the
// outcome. It refers to this window and its settings, so both must live until the capture is over.
void MainWindow::OnCaptureRequest(int request) {
  capture_->Capture(request, settings_.CaptureArea, [this](Grabbed grabbed) {
    // Stop is off while the picture is being saved, and on again before the outcome is returned,
    // so capturing cannot be ended halfway through a file.
    capturePanel_->SetStopEnabled(false);
    const CaptureOutcome outcome = CaptureToFile(
        std::move(grabbed), this, status_->progress(), progressPopup_, settings_,
        [this](const std::string& text) { ShowHelp(HelpLine::Call::Status(1, text)); });
    ShowHelp(HelpLine::Call::Product());
    capturePanel_->SetStopEnabled(true);
    return outcome;
  });
}

void MainWindow::OnNewFolder() {
  NewFolderDialog dialog(settings_.PathCapture, messages_, this);
  // A cancelled dialog or an empty folder leaves PathCapture as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.parentFolder().empty()) return;
  // The path is kept without its trailing separator: "/home/Pictures/" is stored as
  // "/home/Pictures".
  settings_.PathCapture = app::WithoutTrailingSeparator(dialog.parentFolder());
  NavigateTo(settings_.PathCapture);
}

QString MainWindow::HelpText() const { return status_->text(); }

// The help line weighs the call against the busy state and the page; when it returns no text, what
// is shown stays.
void MainWindow::ShowHelp(const HelpLine::Call& call) {
  const bool busy = mode_ == WindowMode::kConverting || mode_ == WindowMode::kCapturing;
  if (auto text = help_.Handle(call, busy, settings_.TabPage))
    status_->SetText(QString::fromStdString(*text));
}

// Queued, so the text changes after the mouse event has been dealt with; the id is copied because
// the call outlives this function.
void MainWindow::PostHelp(int id) {
  QMetaObject::invokeMethod(
      this, [this, id] { ShowHelp(HelpLine::Call::Hover(id)); }, Qt::QueuedConnection);
}

// Reached when the mouse is over the window's own surface, where no control has a help text to
// show; the constructor's mouse tracking makes it work without a pressed button.
void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  PostHelp(ids::kWindow);
  QWidget::mouseMoveEvent(event);
}

void MainWindow::ComeToFront(const QString& token) {
  // Qt's Wayland client activates with the token it finds here, once.
  if (!token.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland"))
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
  // Without a token the compositor refuses the activation; the urgency
  // hint (where it offers one) is what is left.
  if (token.isEmpty()) QApplication::alert(this);
}

void MainWindow::OnAbout() {
  // F1 arrives here whatever the button's state, so the button's enabled state is checked to keep
  // the dialog away when the rules forbid it.
  if (!Control(ids::kAbout)->isEnabled()) return;
  AboutDialog about(this);
  about.exec();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (mode_ == WindowMode::kConverting) {
    // Closing asks whether to stop, with ESC's answers; a stop (removing
    // or keeping the batch's pictures) closes the window when it is done.
    event->ignore();
    // While a question of the batch is open, that question is answered first.
    if (QApplication::activeModalWidget() == nullptr)
      QTimer::singleShot(0, this, [this] { AskToStop(true); });
    return;
  }
  // Otherwise refused while the window is held or capturing, as its
  // disabled button says.
  if (!status_->closeEnabled() || mode_ == WindowMode::kCapturing) {
    event->ignore();
    return;
  }
  browser_->WaitForListing();
  event->accept();
}

void MainWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // Sets the flag and tests its old value in one step, so the environment is looked at on the
  // first paint only.
  if (std::exchange(firstPaintReported_, true)) return;
  // For the start-up benchmark: say when the window first painted and leave.
  if (qEnvironmentVariableIsSet("CONVEYOR_EXIT_AFTER_FIRST_PAINT")) {
    std::fputs("conveyor: first paint\n", stderr);
    // The quit is put off until this paint event has returned.
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }
}

}  // namespace conveyor::mainwindow

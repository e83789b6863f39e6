#include "mainwindow/CUploadDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "app/InstanceGuard.h"
#include "app/Settings.h"
#include "app/Strings.h"
#include "app/gui/Art.h"
#include "capture/CaptureRequest.h"
#include "capture/X11Screen.h"
#include "convert/DcfSoundMemoWriter.h"
#include "mainwindow/batch/BatchController.h"
#include "mainwindow/browser/CFileNameList.h"
#include "mainwindow/browser/FolderLister.h"
#include "mainwindow/capture/CProgressDlg.h"
#include "mainwindow/capture/CaptureController.h"
#include "mainwindow/capture/CaptureToFile.h"
#include "mainwindow/dialogs/SmallDialogs.h"
#include "mainwindow/memo/MemoPlayer.h"
#include "mainwindow/memo/SoundPickSession.h"
#include "mainwindow/preview/CPreviewDlg.h"
#include "mainwindow/selection/CSelectedFilesList.h"
#include "mainwindow/widgets/Controls.h"
#include "picker/PickerShare.h"
#include "sound/SoundMemo.h"
#include "window/ControlIds.h"

namespace conveyor::mainwindow {

using window::HelpLine;
namespace ids = window::id;

namespace {

QString Str(int number) {
  const std::string_view text = app::LoadString(number);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Plain(QString text) { return text.remove(QLatin1Char('&')); }

std::string Home() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home == '/' ? home : "/";
}

// The function keys offered for the hot key; there is no F6 row.
struct FunctionKey {
  int code;
  const char* label;
};
constexpr FunctionKey kFunctionKeys[] = {{0x70, "F1"}, {0x71, "F2"}, {0x72, "F3"},
                                         {0x73, "F4"}, {0x74, "F5"}, {0x76, "F7"},
                                         {0x77, "F8"}, {0x78, "F9"}, {0x79, "F10"}};
constexpr int kKeyboardFunctionKeys = 12;

// The template's own texts (they are not in the string table).
constexpr const char* kFilesTypeText = "Files Type(&T):";
constexpr const char* kFileNameText = "File Name(&N):";
constexpr const char* kDriveText = "Drive(&D):";
constexpr const char* kFolderText = "Folder(&F):";

// Sees every ESC press meant for the window (not for its message boxes)
// and hands it over once the key event is done.
class EscapeWatcher : public QObject {
 public:
  explicit EscapeWatcher(CUploadDlg* window) : QObject(window), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
    if (static_cast<QWidget*>(watched)->window() != window_) return false;
    QMetaObject::invokeMethod(window_, "OnEscape", Qt::QueuedConnection);
    return true;
  }

 private:
  CUploadDlg* window_;
};

}  // namespace

template <class W>
W* CUploadDlg::Add(int id, W* widget, const QString& accessibleName) {
  TagControl(widget, id);
  widget->setMouseTracking(true);
  widget->setContextMenuPolicy(Qt::NoContextMenu);
  widget->installEventFilter(this);
  if (auto* view = qobject_cast<QAbstractScrollArea*>(widget)) {
    view->viewport()->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
  }
  if (!accessibleName.isEmpty()) widget->setAccessibleName(accessibleName);
  controls_[id] = widget;
  return widget;
}

CUploadDlg::CUploadDlg(app::AppSettings settings, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), messages_(this) {
  setWindowTitle(Str(app::strings::kProductName));
  setWindowIcon(app::SvgIcon(QStringLiteral(":/pictures/conveyor.svg")));
  setMouseTracking(true);
  setContextMenuPolicy(Qt::NoContextMenu);
  setAccessibleName(Str(app::strings::kProductName));
  CreateControls();

  // The settings come in: hot key, output folder, preview, size.
  FillFunctionKeyList();
  settings_.TwainPath = settings_.CehckSeve == 0 ? settings_.PathTemp : settings_.PathSave;
  preview_->setChecked((settings_.CehckViewMode & 1) != 0);
  FillFilesTypeList();
  capturesMade_ = 0;
  currentFolder_ = settings_.TabPage != 0 ? settings_.PathCapture : settings_.PathSelect;

  // ESC never closes the window; while a batch runs it asks to stop. It is
  // watched for the whole program, as a hook would, whatever has the focus.
  qApp->installEventFilter(new EscapeWatcher(this));
  auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(about, &QShortcut::activated, this, &CUploadDlg::OnAbout);
  lister_ = new FolderLister(this);
  connect(lister_, &FolderLister::listed, this, &CUploadDlg::OnListingDone);

  const bool capturePage = settings_.TabPage != 0;
  settings_.TabPage = capturePage ? 1 : 0;
  tabs_->setCurrentIndex(settings_.TabPage);
  ShowPage(true);
  if ((settings_.DebugMode & 0x200) != 0) setAcceptDrops(true);
  helpText_->setText(QLatin1Char(' ') + Str(749));
  settings_.JpegSize =
      static_cast<int>(window::OfferedSize(static_cast<convert::SizeTag>(settings_.JpegSize)));
  UpdateControls();
  initialised_ = true;
  resize(QSize(1060, 660).expandedTo(sizeHint()));
}

CUploadDlg::~CUploadDlg() { lister_->Wait(); }

QWidget* CUploadDlg::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void CUploadDlg::CreateControls() {
  outer_ = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  tabs_ = Add(ids::kTabStrip, new QTabBar(this), QStringLiteral("Pages"));
  tabs_->setIconSize(QSize(16, 16));
  tabs_->addTab(app::SvgIcon(QStringLiteral(":/pictures/tab-convert.svg")), Str(503));
  tabs_->addTab(app::SvgIcon(QStringLiteral(":/pictures/tab-capture.svg")), Str(501));
  tabs_->setExpanding(false);
  connect(tabs_, &QTabBar::currentChanged, this, &CUploadDlg::OnTabChanged);
  top->addWidget(tabs_);
  top->addStretch(1);
  about_ = new QToolButton(this);
  about_->setText(Str(101));
  about_->setAccessibleName(Plain(Str(101)));
  about_->setAutoRaise(true);
  connect(about_, &QToolButton::clicked, this, &CUploadDlg::OnAbout);
  controls_[ids::kAbout] = about_;  // for the enabled states only: it has no help text
  top->addWidget(about_);
  outer_->addLayout(top);

  // Source browser.
  folderLabel_ = Add(ids::kFolderLabel, new QLabel(QString::fromLatin1(kFolderText), this));
  folderText_ = Add(ids::kFolderText, new CPathLabel(this));
  folderText_->setTextFormat(Qt::PlainText);
  folderText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  folderList_ = Add(ids::kFolderList, new QListWidget(this), QStringLiteral("Folder"));
  folderLabel_->setBuddy(folderList_);
  connect(folderList_, &QListWidget::itemActivated, this, &CUploadDlg::OnFolderActivated);
  driveLabel_ = Add(ids::kDriveLabel, new QLabel(QString::fromLatin1(kDriveText), this));
  drives_ = Add(ids::kDriveList, new QComboBox(this), QStringLiteral("Drive"));
  driveLabel_->setBuddy(drives_);
  connect(drives_, &QComboBox::activated, this, &CUploadDlg::OnDriveActivated);
  fileNameLabel_ = Add(ids::kFileNameLabel, new QLabel(QString::fromLatin1(kFileNameText), this));
  fileNames_ = Add(ids::kFileNameList, new CFileNameList(this), QStringLiteral("File Name"));
  fileNameLabel_->setBuddy(fileNames_);
  connect(fileNames_, &QListWidget::itemSelectionChanged, this,
          &CUploadDlg::OnFileNameSelectionChanged);
  filesTypeLabel_ =
      Add(ids::kFilesTypeLabel, new QLabel(QString::fromLatin1(kFilesTypeText), this));
  filesType_ = Add(ids::kFilesTypeList, new QComboBox(this), QStringLiteral("Files Type"));
  filesTypeLabel_->setBuddy(filesType_);
  connect(filesType_, &QComboBox::activated, this, &CUploadDlg::OnFilesTypeActivated);
  standardFiles_ = Add(ids::kStandardFileList, new QListWidget(this), QStringLiteral("Files"));
  fileNameEdit_ = Add(ids::kFileNameEdit, new QLineEdit(this), QStringLiteral("Command"));
  fileNameEdit_->setReadOnly(true);

  // Selected Files List.
  addAll_ =
      Add(ids::kAddAll, new QPushButton(QStringLiteral(">>"), this), QStringLiteral("Add all"));
  addSelected_ = Add(ids::kAddSelected, new QPushButton(QStringLiteral("->"), this),
                     QStringLiteral("Add selected"));
  removeSelected_ = Add(ids::kRemoveSelected, new QPushButton(QStringLiteral("<-"), this),
                        QStringLiteral("Remove selected"));
  removeAll_ = Add(ids::kRemoveAll, new QPushButton(QStringLiteral("<<"), this),
                   QStringLiteral("Remove all"));
  for (QPushButton* b : {addAll_, addSelected_, removeSelected_, removeAll_}) b->setFixedWidth(48);
  connect(addAll_, &QPushButton::clicked, this, [this] { AddNames(true); });
  connect(addSelected_, &QPushButton::clicked, this, [this] { AddNames(false); });
  connect(removeSelected_, &QPushButton::clicked, this, &CUploadDlg::RemoveSelected);
  connect(removeAll_, &QPushButton::clicked, this, &CUploadDlg::RemoveAll);
  selectedLabel_ =
      Add(ids::kSelectedLabel, new QLabel(QStringLiteral("Selected Files List(&S):"), this));
  selectedList_ = Add(ids::kSelectedList, new CSelectedFilesList(selected_, this),
                      QStringLiteral("Selected Files List"));
  selectedLabel_->setBuddy(selectedList_);
  connect(selectedList_, &CSelectedFilesList::itemSelectionChanged, this,
          &CUploadDlg::OnSelectedSelectionChanged);
  sortLabel_ = Add(ids::kSortLabel, new QLabel(QStringLiteral("Sort"), this));
  moveUp_ = Add(ids::kMoveUp, new CHelpBitmapButton(QStringLiteral("MOVEU"), this),
                QStringLiteral("Move up"));
  moveDown_ = Add(ids::kMoveDown, new CHelpBitmapButton(QStringLiteral("MOVED"), this),
                  QStringLiteral("Move down"));
  connect(moveUp_, &QAbstractButton::clicked, this, [this] { MoveSelected(-1); });
  connect(moveDown_, &QAbstractButton::clicked, this, [this] { MoveSelected(+1); });

  sizeGroup_ = new QGroupBox(QStringLiteral("Image Size"), this);
  TagControl(sizeGroup_, ids::kSizeGroup);
  controls_[ids::kSizeGroup] = sizeGroup_;
  sizeGroup_->setMouseTracking(true);
  size640_ = Add(ids::kSize640, new QRadioButton(Str(250), sizeGroup_));
  sizeAutomatic_ = Add(ids::kSizeAutomatic, new QRadioButton(Str(256), sizeGroup_));
  size2048_ = Add(ids::kSize2048, new QRadioButton(Str(258), sizeGroup_));
  auto* sizeLayout = new QVBoxLayout(sizeGroup_);
  for (QRadioButton* b : {size640_, sizeAutomatic_, size2048_}) sizeLayout->addWidget(b);
  sizeButtons_ = new QButtonGroup(this);
  sizeButtons_->addButton(size640_, ids::kSize640);
  sizeButtons_->addButton(sizeAutomatic_, ids::kSizeAutomatic);
  sizeButtons_->addButton(size2048_, ids::kSize2048);
  // Any way of checking a size button (click, keys, assistive tools) applies
  // its size; the window's own re-checking does not.
  const auto applyWhenChecked = [this](QRadioButton* button, convert::SizeTag tag) {
    connect(button, &QRadioButton::toggled, this, [this, tag](bool on) {
      if (on && !showingSizes_) ApplySizeTag(tag);
    });
  };
  applyWhenChecked(size640_, convert::kTag640x480);
  applyWhenChecked(sizeAutomatic_, convert::kTagAutomatic);
  applyWhenChecked(size2048_, convert::kTag2048x1536);

  preview_ = Add(ids::kPreviewCheck, new QCheckBox(QStringLiteral("Preview(&H):"), this));
  connect(preview_, &QCheckBox::clicked, this, &CUploadDlg::OnPreviewToggled);
  previewFrame_ = Add(ids::kPreviewFrame, new QFrame(this), QStringLiteral("Preview"));
  previewFrame_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  previewFrame_->setFixedSize(200, 200);  // square, as the pane inside it
  auto* frameLayout = new QVBoxLayout(previewFrame_);
  frameLayout->setContentsMargins(previewFrame_->frameWidth(), previewFrame_->frameWidth(),
                                  previewFrame_->frameWidth(), previewFrame_->frameWidth());
  previewPane_ = new CPreviewDlg(previewFrame_);
  frameLayout->addWidget(previewPane_);
  previewPane_->hide();
  previewPane_->installEventFilter(this);
  previewPane_->setMouseTracking(true);
  controls_[ids::kPreviewDisplay] = previewPane_;
  connect(previewPane_, &CPreviewDlg::previewLoaded, this, &CUploadDlg::OnPreviewLoaded);
  progressDlg_ = new CProgressDlg(this);
  previewSize_ = Add(ids::kPreviewSize, new QLabel(this));
  previewSize_->setAlignment(Qt::AlignCenter);
  previewSize_->setFixedWidth(200);  // the frame's left and right edges
  convert_ = Add(ids::kConvert, new CHelpBitmapButton(QStringLiteral("UPEXE"), this),
                 QStringLiteral("Convert"));
  connect(convert_, &QAbstractButton::clicked, this, &CUploadDlg::OnConvert);
  soundPick_ =
      new SoundPickSession(app::CurrentEnvironment().privateFolder / "SoundPick.mdl", this);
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
  connect(player_, &MemoPlayer::ended, this, [this] { playSound_->setText(Str(516)); });
  capture_ = new CaptureController(this);
  connect(capture_, &CaptureController::hotKeyPressed, this, &CUploadDlg::OnHotKey);
  batch_ = new BatchController(this, messages_, this);
  connect(batch_, &BatchController::progress, this,
          [this](int percent) { progress_->setValue(percent); });
  connect(batch_, &BatchController::status, this, [this](int entry, const std::string& text) {
    ShowHelp(HelpLine::Call::Status(entry, text));
  });
  connect(batch_, &BatchController::finished, this, &CUploadDlg::OnBatchFinished);

  soundGroup_ = new QGroupBox(QStringLiteral("Sound"), this);
  TagControl(soundGroup_, ids::kSoundGroup);
  controls_[ids::kSoundGroup] = soundGroup_;
  soundGroup_->setMouseTracking(true);
  selectSound_ =
      Add(ids::kSelectSound, new QPushButton(QStringLiteral("Select Sound"), soundGroup_));
  playSound_ = Add(ids::kPlaySound, new QPushButton(Str(516), soundGroup_));
  deleteSound_ =
      Add(ids::kDeleteSound, new QPushButton(QStringLiteral("Delete Sound"), soundGroup_));
  auto* soundLayout = new QVBoxLayout(soundGroup_);
  for (QPushButton* b : {selectSound_, playSound_, deleteSound_}) soundLayout->addWidget(b);
  connect(selectSound_, &QPushButton::clicked, this, &CUploadDlg::OnSelectSound);
  connect(playSound_, &QPushButton::clicked, this, &CUploadDlg::OnPlaySound);
  connect(deleteSound_, &QPushButton::clicked, this, &CUploadDlg::OnDeleteSound);

  // Capture page.
  hotKeyGroup_ =
      Add(ids::kHotKeyGroup, new QGroupBox(QStringLiteral("Hot Key setting(&K):"), this));
  functionKeys_ =
      Add(ids::kFunctionKeyList, new QComboBox(hotKeyGroup_), QStringLiteral("Function key"));
  alt_ = Add(ids::kAlt, new QCheckBox(QStringLiteral("ALT"), hotKeyGroup_));
  ctrl_ = Add(ids::kCtrl, new QCheckBox(QStringLiteral("CTRL"), hotKeyGroup_));
  shift_ = Add(ids::kShift, new QCheckBox(QStringLiteral("SHIFT"), hotKeyGroup_));
  auto* hotKeyLayout = new QHBoxLayout(hotKeyGroup_);
  hotKeyLayout->addWidget(functionKeys_);
  for (QCheckBox* b : {alt_, ctrl_, shift_}) hotKeyLayout->addWidget(b);
  connect(functionKeys_, &QComboBox::activated, this, &CUploadDlg::OnFunctionKeyChosen);
  // toggled: a click and an assistive tool's toggle alike.
  connect(alt_, &QCheckBox::toggled, this, [this](bool on) { OnModifierClicked(1, on); });
  connect(ctrl_, &QCheckBox::toggled, this, [this](bool on) { OnModifierClicked(2, on); });
  connect(shift_, &QCheckBox::toggled, this, [this](bool on) { OnModifierClicked(4, on); });
  newFolder_ = Add(ids::kNewFolder, new QPushButton(QStringLiteral("New Folder(&C)..."), this));
  guide_ = Add(ids::kCaptureGuide, new QLabel(this));
  QString guide;
  for (int n = 550; n <= 557; ++n) guide += Str(n);
  guide_->setText(guide);
  guide_->setWordWrap(true);
  guide_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  guide_->setMargin(8);
  guide_->setAutoFillBackground(true);
  QPalette guideColours = guide_->palette();
  guideColours.setColor(QPalette::Window, app::FromColorRef(app::kGuideBackground));
  guideColours.setColor(QPalette::WindowText, Qt::black);
  guide_->setPalette(guideColours);
  captureStart_ = Add(ids::kCaptureStart, new CHelpBitmapButton(QStringLiteral("CAPSTA"), this),
                      QStringLiteral("Start capture"));
  captureStop_ = Add(ids::kCaptureStop, new CHelpBitmapButton(QStringLiteral("CAPEND"), this),
                     QStringLiteral("Stop capture"));
  connect(newFolder_, &QPushButton::clicked, this, &CUploadDlg::OnNewFolder);
  connect(captureStart_, &QAbstractButton::clicked, this, &CUploadDlg::OnCaptureStart);
  connect(captureStop_, &QAbstractButton::clicked, this, &CUploadDlg::OnCaptureStop);

  // Bottom line.
  helpText_ = Add(ids::kHelpText, new QLabel(this));
  helpText_->setTextFormat(Qt::PlainText);
  helpText_->setWordWrap(true);
  helpText_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  helpText_->setAutoFillBackground(true);
  // Room for the longest help texts (two lines and a wrap) without the
  // window's height changing as the mouse moves.
  helpText_->setFixedHeight(3 * fontMetrics().lineSpacing() + 8);
  helpText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  helpText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette helpColours = helpText_->palette();
  helpColours.setColor(QPalette::Window, app::FromColorRef(app::kHelpBackground));
  helpColours.setColor(QPalette::WindowText, Qt::black);
  helpText_->setPalette(helpColours);
  progress_ = Add(ids::kProgress, new QProgressBar(this), QStringLiteral("Progress"));
  progress_->setTextVisible(false);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  close_ = Add(ids::kClose, new QPushButton(QStringLiteral("Close"), this));
  connect(close_, &QPushButton::clicked, this, &QWidget::close);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(helpText_, 1);
  auto* right = new QVBoxLayout;
  right->addWidget(progress_);
  right->addWidget(close_, 0, Qt::AlignRight);
  bottom->addLayout(right);

  body_ = new QGridLayout;
  outer_->addLayout(body_, 1);
  outer_->addLayout(bottom);
  SetHelpDescriptions();
}

void CUploadDlg::SetHelpDescriptions() {
  // Controls without a help text of their own would all read the product
  // name; a screen reader is better off with no description.
  for (const auto& [id, widget] : controls_) {
    const int number = window::HelpStringFor(id, settings_.TabPage);
    widget->setAccessibleDescription(number == 749 ? QString() : Str(number).trimmed());
  }
}

void CUploadDlg::FillFilesTypeList() {
  filesType_->clear();
  for (const std::string& entry : window::FilterDescriptions(settings_.Filter))
    filesType_->addItem(QString::fromStdString(entry));
  // An index outside the list leaves it without a selection.
  filesType_->setCurrentIndex(settings_.FileTypeIndex >= 0 &&
                                      settings_.FileTypeIndex < filesType_->count()
                                  ? settings_.FileTypeIndex
                                  : -1);
}

void CUploadDlg::FillFunctionKeyList() {
  settings_.HotkeyModifiers &= 7;
  functionKeys_->clear();
  int chosen = 0;
  const int rows = std::min<int>(kKeyboardFunctionKeys, std::size(kFunctionKeys));
  for (int i = 0; i < rows; ++i) {
    functionKeys_->addItem(QString::fromLatin1(kFunctionKeys[i].label), kFunctionKeys[i].code);
    if (kFunctionKeys[i].code == settings_.Hotkey) chosen = i;
  }
  functionKeys_->setCurrentIndex(chosen);
  alt_->setChecked((settings_.HotkeyModifiers & 1) != 0);
  ctrl_->setChecked((settings_.HotkeyModifiers & 2) != 0);
  shift_->setChecked((settings_.HotkeyModifiers & 4) != 0);
}

void CUploadDlg::OnFunctionKeyChosen(int row) {
  if (row >= 0) settings_.Hotkey = functionKeys_->itemData(row).toInt();
}

void CUploadDlg::OnModifierClicked(int bit, bool checked) {
  settings_.HotkeyModifiers =
      checked ? settings_.HotkeyModifiers | bit : settings_.HotkeyModifiers & ~bit;
}

// ---- pages -----------------------------------------------------------------

void CUploadDlg::ResetBody() {
  // The widgets stay; only their places go.
  while (QLayoutItem* item = body_->takeAt(0)) {
    if (QLayout* inner = item->layout()) {
      while (QLayoutItem* innerItem = inner->takeAt(0)) {
        if (QLayout* deeper = innerItem->layout())
          while (QLayoutItem* last = deeper->takeAt(0)) delete last;
        delete innerItem;
      }
    }
    delete item;
  }
}

QVBoxLayout* CUploadDlg::FolderColumn() {
  auto* folders = new QVBoxLayout;
  folders->addWidget(folderLabel_);
  folders->addWidget(folderText_);
  folders->addWidget(folderList_, 1);
  folders->addWidget(driveLabel_);
  folders->addWidget(drives_);
  return folders;
}

void CUploadDlg::BuildConvertLayout() {
  ResetBody();
  const bool debugFiles = (settings_.DebugMode & 0x2) != 0;
  auto* names = new QVBoxLayout;
  names->addWidget(fileNameLabel_);
  names->addWidget(fileNames_, 1);
  if (debugFiles) names->addWidget(standardFiles_, 1);
  names->addWidget(filesTypeLabel_);
  names->addWidget(filesType_);
  QVBoxLayout* folders = FolderColumn();
  auto* transfer = new QVBoxLayout;
  transfer->addStretch(1);
  for (QPushButton* b : {addAll_, addSelected_, removeSelected_, removeAll_})
    transfer->addWidget(b);
  transfer->addStretch(1);
  auto* selected = new QVBoxLayout;
  selected->addWidget(selectedLabel_);
  selected->addWidget(selectedList_, 1);
  auto* sort = new QHBoxLayout;
  sort->addWidget(sortLabel_);
  sort->addWidget(moveUp_);
  sort->addWidget(moveDown_);
  sort->addStretch(1);
  selected->addLayout(sort);
  auto* options = new QVBoxLayout;
  options->addWidget(sizeGroup_);
  options->addWidget(soundGroup_);
  options->addStretch(1);
  auto* view = new QVBoxLayout;
  view->addWidget(preview_);
  view->addWidget(previewFrame_);
  view->addSpacing(5);  // the size text sits 5 pixels under the frame
  view->addWidget(previewSize_);
  view->addStretch(1);
  view->addWidget(convert_, 0, Qt::AlignRight);
  body_->addLayout(names, 0, 0);
  body_->addLayout(folders, 0, 1);
  body_->addLayout(transfer, 0, 2);
  body_->addLayout(selected, 0, 3);
  body_->addLayout(options, 0, 4);
  body_->addLayout(view, 0, 5);
  for (int c : {0, 1, 3}) body_->setColumnStretch(c, c == 3 ? 3 : 2);
  for (int c : {2, 4, 5}) body_->setColumnStretch(c, 0);
  if (debugFiles) outer_->insertWidget(1, fileNameEdit_);
}

void CUploadDlg::BuildCaptureLayout() {
  ResetBody();
  const bool debugFiles = (settings_.DebugMode & 0x2) != 0;
  QVBoxLayout* folders = FolderColumn();
  auto* names = new QVBoxLayout;
  names->addSpacing(folderLabel_->sizeHint().height() + folderText_->sizeHint().height());
  names->addWidget(fileNames_, 1);
  if (debugFiles) names->addWidget(standardFiles_, 1);
  auto* hotKey = new QVBoxLayout;
  hotKey->addWidget(hotKeyGroup_);
  hotKey->addWidget(newFolder_, 0, Qt::AlignLeft);
  hotKey->addWidget(guide_, 1);
  hotKey->addWidget(captureStart_, 0, Qt::AlignRight);
  hotKey->addWidget(captureStop_, 0, Qt::AlignRight);
  body_->addLayout(folders, 0, 0);
  body_->addLayout(names, 0, 1);
  body_->addLayout(hotKey, 0, 2);
  for (int c = 0; c < 6; ++c) body_->setColumnStretch(c, c < 2 ? 2 : c == 2 ? 3 : 0);
}

void CUploadDlg::ShowControlsOf(int page) {
  for (const int id : window::ShownControls(page, captureActive_, (settings_.DebugMode & 0x2) != 0))
    if (QWidget* w = Control(id)) w->show();
  fileNames_->SetListState(page == 0 ? CFileNameList::kNormal : CFileNameList::kCapturePage);
  SetHelpDescriptions();  // the lists' help differs between the pages
}

void CUploadDlg::ShowPage(bool refresh) {
  for (const int id : window::PageControls())
    if (QWidget* w = Control(id)) w->hide();
  HidePreviewUnlessSelection();
  if (tabs_->currentIndex() == 0) {
    if (capturesMade_ != 0) {
      // Back from capturing: show the captures with the picture filter.
      capturesMade_ = 0;
      settings_.PathSelect = settings_.PathCapture;
      filesType_->setCurrentIndex(filesType_->count() > 0 ? 0 : -1);
      settings_.FileTypeIndex = 0;
    }
    settings_.TabPage = 0;
    BuildConvertLayout();
    ShowControlsOf(0);
    if (refresh) NavigateTo(settings_.PathSelect);
    UpdateControls();
  } else {
    settings_.TabPage = 1;
    BuildCaptureLayout();
    ShowControlsOf(1);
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
  if (!initialised_ || index == settings_.TabPage) return;
  fileNames_->clearSelection();
  selectedList_->clearSelection();
  ShowPage(true);
  tabs_->setFocus();
}

// ---- enabled states ----------------------------------------------------------

void CUploadDlg::ApplyRules(const window::WindowState& state) {
  for (const auto& [id, enabled] : window::EnabledControls(state))
    if (QWidget* w = Control(id)) w->setEnabled(enabled);
}

void CUploadDlg::LockControls(bool withPreview) {
  locked_ = true;  // first: disabling moves the focus, which must not unlock
  ApplyRules({0, withPreview ? window::WindowMode::kConverting : window::WindowMode::kWaiting, {}});
  fileNames_->SetListState(CFileNameList::kLocked);
  selected_.SetDimmed(true);
  selectedList_->SetGrey(true);
  ShowSelected(selectedList_->SelectedRows(), selectedList_->currentRow());
}

void CUploadDlg::UpdateControls() {
  locked_ = false;
  if (settings_.TabPage != 0) {
    fileNames_->SetListState(CFileNameList::kCapturePage);
    return;
  }
  const bool wave = WaveMode();
  fileNames_->SetListState(CFileNameList::kNormal);
  std::vector<int> rows = selectedList_->SelectedRows();
  selected_.SetDimmed(false);
  if (selectedList_->Grey()) {
    selectedList_->SetGrey(false);
    ShowSelected(rows, selectedList_->currentRow());
  }

  window::ConvertPageInputs in;
  in.rows = selected_.size();
  in.selectedRows = rows;
  std::vector<convert::SizeTag> sizes;
  for (const int r : rows) {
    in.selectedMarks.push_back(selected_.row(r).mark);
    sizes.push_back(selected_.row(r).sizeTag);
  }
  in.sourceNames = fileNames_->count();
  in.sourceSelected = static_cast<int>(fileNames_->selectedItems().size());
  in.waveMode = wave;
  ApplyRules({0, window::WindowMode::kIdle, in});

  const window::SizeButtons size =
      window::ComputeSizeButtons(sizes, static_cast<convert::SizeTag>(settings_.JpegSize));
  settings_.JpegSize = static_cast<int>(size.currentSize);
  showingSizes_ = true;
  sizeButtons_->setExclusive(false);
  for (QAbstractButton* b : sizeButtons_->buttons())
    b->setChecked(sizeButtons_->id(b) == size.checked);
  sizeButtons_->setExclusive(true);
  showingSizes_ = false;

  HidePreviewUnlessSelection();
  if (wave) preview_->setChecked(false);  // and disabled by the rules
}

// ---- source browser ------------------------------------------------------------

bool CUploadDlg::WaveMode() const {
  return settings_.TabPage == 0 && filesType_->currentIndex() >= 0 &&
         filesType_->currentText().toStdString() == window::kWaveDescription;
}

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

void CUploadDlg::NavigateTo(const std::string& folder) {
  const std::string pattern = PatternForPage();
  const std::string target = folder.empty() ? currentFolder_ : folder;
  const std::string command = folder.empty() ? pattern : window::JoinPath(folder, pattern);
  fileNameEdit_->setText(QString::fromStdString(command));
  if ((settings_.DebugMode & 0x4) != 0) {
    helpText_->setText(QString::fromStdString("Path = " + folder + "  Filter = " + pattern +
                                              "\nFileName = " + command));
    help_.Forget();
  }
  lister_->List(target, pattern, Home());
}

void CUploadDlg::OnListingDone(const FolderListed& result) {
  OnFolderChanged(result);
  OnFilesChanged(result);
}

void CUploadDlg::OnFolderChanged(const FolderListed& result) {
  currentFolder_ = result.listing.folder;
  (settings_.TabPage == 1 ? settings_.PathCapture : settings_.PathSelect) = currentFolder_;
  folderText_->setText(QString::fromStdString(currentFolder_));
  folderText_->setToolTip(QString::fromStdString(currentFolder_));
  folderList_->clear();
  for (const std::string& name : result.listing.subfolders) {
    auto* item = new QListWidgetItem(QString::fromStdString(name), folderList_);
    item->setIcon(
        style()->standardIcon(name == ".." ? QStyle::SP_FileDialogToParent : QStyle::SP_DirIcon));
  }
  if (result.drives != drivePaths_) {
    drivePaths_ = result.drives;
    drives_->clear();
    for (const std::string& d : drivePaths_) drives_->addItem(QString::fromStdString(d));
  }
  const std::string drive = window::DriveOf(currentFolder_, drivePaths_);
  const auto it = std::find(drivePaths_.begin(), drivePaths_.end(), drive);
  drives_->setCurrentIndex(it == drivePaths_.end() ? -1
                                                   : static_cast<int>(it - drivePaths_.begin()));
}

void CUploadDlg::OnFilesChanged(const FolderListed& result) {
  if ((settings_.DebugMode & 0x2) == 0) fileNameEdit_->hide();
  const std::vector<std::string>& names = result.listing.files;
  const bool blocked = fileNames_->blockSignals(true);
  fileNames_->setUpdatesEnabled(false);
  fileNames_->clear();
  progress_->setRange(0, std::max<int>(1, static_cast<int>(names.size())));
  constexpr std::size_t kStep = 2000;
  for (std::size_t i = 0; i < names.size(); i += kStep) {
    QStringList chunk;
    const std::size_t end = std::min(names.size(), i + kStep);
    chunk.reserve(static_cast<qsizetype>(end - i));
    for (std::size_t j = i; j < end; ++j) chunk.append(QString::fromStdString(names[j]));
    fileNames_->addItems(chunk);
    progress_->setValue(static_cast<int>(end));
  }
  progress_->setRange(0, 100);
  progress_->setValue(0);
  fileNames_->setUpdatesEnabled(true);
  fileNames_->blockSignals(blocked);
  if (standardFiles_->isVisible()) {
    standardFiles_->clear();
    for (const std::string& n : names) standardFiles_->addItem(QString::fromStdString(n));
  }
  fileNames_->setSelectionMode(WaveMode() ? QAbstractItemView::SingleSelection
                                          : QAbstractItemView::ExtendedSelection);
  UpdateControls();
  emit listingShown();
}

void CUploadDlg::OnFolderActivated(QListWidgetItem* item) {
  if (item == nullptr) return;
  const std::string name = item->text().toStdString();
  std::string target;
  if (name == "..") {
    const std::size_t slash = currentFolder_.rfind('/');
    target = slash == 0 || slash == std::string::npos ? "/" : currentFolder_.substr(0, slash);
  } else {
    target = window::JoinPath(currentFolder_, name);
  }
  NavigateTo(target);
}

void CUploadDlg::OnDriveActivated(int index) {
  if (index >= 0 && index < static_cast<int>(drivePaths_.size()))
    NavigateTo(drivePaths_[static_cast<std::size_t>(index)]);
}

void CUploadDlg::OnFilesTypeActivated(int index) {
  if (index < 0 || index == settings_.FileTypeIndex) return;
  settings_.FileTypeIndex = index;
  NavigateTo({});
}

void CUploadDlg::OnFileNameSelectionChanged() {
  if (locked_) return;
  UpdateControls();
  if (WaveMode()) {
    const QList<QListWidgetItem*> chosen = fileNames_->selectedItems();
    if (chosen.size() > 1) {
      const bool blocked = fileNames_->blockSignals(true);
      for (qsizetype i = 1; i < chosen.size(); ++i) chosen[i]->setSelected(false);
      fileNames_->blockSignals(blocked);
    }
  } else if (settings_.TabPage == 0 && preview_->isChecked()) {
    RefreshPreview();
  }
}

void CUploadDlg::OnFileNameFocus() {
  listFocus_ = true;
  if (locked_) return;  // the focus moved because controls were disabled
  UpdateControls();
  if (!WaveMode() && settings_.TabPage == 0) selectedList_->clearSelection();
}

// ---- Selected Files List ---------------------------------------------------------

void CUploadDlg::ShowSelected(const std::vector<int>& selected, int current) {
  selectedList_->Show(selected, current);
}

void CUploadDlg::AddPaths(const std::vector<std::string>& paths) {
  std::vector<int> keep = selectedList_->SelectedRows();
  progress_->setRange(0, std::max<int>(1, static_cast<int>(paths.size())));
  int handled = 0;
  for (const std::string& path : paths) {
    progress_->setValue(++handled);
    const auto result = selected_.Add(path, static_cast<convert::SizeTag>(settings_.JpegSize));
    if (result == window::SelectedFiles::AddResult::Full) {
      ShowSelected(keep);
      app::ReportMessage(messages_, std::nullopt, app::message::kListFull, std::nullopt,
                         app::BoxStyle::Ok, false, 0);
      break;
    }
  }
  progress_->setRange(0, 100);
  progress_->setValue(0);
  ShowSelected(keep);
}

void CUploadDlg::AddNames(bool all) {
  std::vector<std::string> paths;
  for (int i = 0; i < fileNames_->count(); ++i) {
    QListWidgetItem* item = fileNames_->item(i);
    if (!all && !item->isSelected()) continue;
    const std::string name = item->text().toStdString();
    if (!name.empty()) paths.push_back(window::JoinPath(settings_.PathSelect, name));
  }
  AddPaths(paths);
  fileNames_->clearSelection();
  UpdateControls();
}

void CUploadDlg::RemoveSelected() {
  selected_.Remove(selectedList_->SelectedRows());
  ShowSelected({});
  fileNames_->clearSelection();
  UpdateControls();
}

void CUploadDlg::OnSelectSound() {
  const std::vector<int> rows = selectedList_->SelectedRows();
  if (rows.size() != 1 || soundPick_->running()) return;
  soundRow_ = rows[0];
  LockControls(false);
  const auto owner = QGuiApplication::platformName() == QStringLiteral("xcb")
                         ? static_cast<std::uint32_t>(winId())
                         : 0u;
  soundPick_->Start(owner, currentFolder_,
                    {Str(518).toStdString(), Str(519).toStdString(), Str(516).toStdString(),
                     Str(517).toStdString()});
}

void CUploadDlg::OnSoundPicked(const std::optional<std::string>& picked) {
  const int row = soundRow_;
  UpdateControls();
  ShowSelected({row}, row);
  if (!picked || !convert::AcceptSoundMemo(*picked, messages_)) return;
  AttachSound(row, *picked);
}

void CUploadDlg::OnPlaySound() {
  const std::vector<int> rows = selectedList_->SelectedRows();
  if (rows.empty() || listFocus_) return;
  const int row = selectedList_->currentRow();
  if (row < 0 || row >= selected_.size() ||
      std::find(rows.begin(), rows.end(), row) == rows.end() || selected_.path(row).empty())
    return;
  if (player_->playing()) {
    player_->Stop();
    playSound_->setText(Str(516));
    return;
  }
  if (!player_->Play(selected_.row(row).soundPath)) {
    app::ReportMessage(messages_, std::nullopt, app::message::kSoundPlayError, std::nullopt,
                       app::BoxStyle::Ok, true, 0);
    return;
  }
  playSound_->setText(Str(517));
  selectedList_->viewport()->update();
}

void CUploadDlg::AttachSound(int row, const std::string& soundPath) {
  if (row < 0 || row >= selected_.size()) return;
  selected_.AttachSound(row, soundPath);
  ShowSelected({row}, row);
  UpdateControls();
}

void CUploadDlg::OnDeleteSound() {
  for (const int row : selectedList_->SelectedRows()) selected_.DetachSound(row);
  ShowSelected({});
  for (QPushButton* b : {selectSound_, playSound_, deleteSound_}) b->setEnabled(false);
}

void CUploadDlg::RemoveAll() {
  selected_.Clear();
  ShowSelected({});
  fileNames_->clearSelection();
  UpdateControls();
}

void CUploadDlg::MoveSelected(int delta) {
  const std::vector<int> rows = selectedList_->SelectedRows();
  if (rows.size() != 1) return;
  const int moved = selected_.Move(rows[0], delta);
  if (moved < 0) return;
  ShowSelected({moved}, moved);
  UpdateControls();
}

void CUploadDlg::ApplySizeTag(convert::SizeTag sizeTag) {
  const std::vector<int> rows = selectedList_->SelectedRows();
  selected_.ApplySizeTag(rows, sizeTag);
  ShowSelected(rows, selectedList_->currentRow());
  settings_.JpegSize = static_cast<int>(sizeTag);
  UpdateControls();
}

void CUploadDlg::OnSelectedSelectionChanged() {
  if (locked_) return;
  UpdateControls();
  if (preview_->isChecked() && settings_.TabPage == 0) RefreshPreview();
}

void CUploadDlg::OnSelectedFocus() {
  listFocus_ = false;
  if (locked_) return;
  if (!WaveMode()) fileNames_->clearSelection();
  UpdateControls();
}

void CUploadDlg::OnPreviewToggled(bool on) {
  if (on && settings_.TabPage == 0) {
    settings_.CehckViewMode |= 1;
    RefreshPreview();
  } else {
    settings_.CehckViewMode &= ~1;
    HidePreviewUnlessSelection();
  }
}

// ---- preview ---------------------------------------------------------------------

void CUploadDlg::ShowPreview(const std::string& path, bool relative) {
  if (path.empty()) return;
  const std::string full = relative ? window::JoinPath(settings_.PathSelect, path) : path;
  // Locked as for a conversion while it loads, but the check box stays.
  LockControls(false);
  // The pane fills its frame (it may be hidden now, so ask the frame).
  previewPane_->LoadPreview(full, previewFrame_->contentsRect().size());
}

void CUploadDlg::OnPreviewLoaded(const PreviewResult& result) {
  if (result.code == 0) {
    previewSize_->setText(QString::asprintf("%u X %u", static_cast<unsigned>(result.sourceWidth),
                                            static_cast<unsigned>(result.sourceHeight)));
    previewSize_->show();
    previewPane_->show();
  } else {
    HidePreview();
  }
  UpdateControls();
  if (result.code != 0)
    app::ReportMessage(messages_, std::nullopt, app::message::kBitmapLoadError, std::nullopt,
                       app::BoxStyle::Ok, true, result.code);
  emit previewDone();
}

void CUploadDlg::HidePreview() {
  if (previewPane_->isHidden()) return;
  previewSize_->hide();
  previewPane_->hide();
}

void CUploadDlg::HidePreviewUnlessSelection() {
  if (preview_->isChecked() &&
      (!fileNames_->selectedItems().isEmpty() || !selectedList_->SelectedRows().empty()))
    return;
  HidePreview();
}

void CUploadDlg::RefreshPreview() {
  if (!WaveMode()) {
    QListWidgetItem* caret = fileNames_->currentItem();
    if (!fileNames_->selectedItems().isEmpty() && caret != nullptr && caret->isSelected()) {
      ShowPreview(caret->text().toStdString(), true);
      fileNames_->setFocus();
    }
  }
  const int row = selectedList_->currentRow();
  if (!selectedList_->SelectedRows().empty() && row >= 0 && selectedList_->IsSelected(row)) {
    // When both lists have a selection this one wins: its load supersedes.
    if (!selected_.path(row).empty()) {
      ShowPreview(selected_.path(row), false);
      selectedList_->setFocus();
    }
  }
}

// ---- convert ---------------------------------------------------------------------

void CUploadDlg::OnConvert() {
  if (busy_ || selected_.empty()) return;
  std::string chosen;
  if (ChooseFolder(this, std::string(app::LoadString(app::strings::kChooseFolder)),
                   settings_.PathSave, chosen) == 0) {
    NavigateTo(settings_.PathSelect);
    UpdateControls();
    return;
  }
  ConvertInto(chosen);
}

void CUploadDlg::ConvertInto(const std::string& chosen) {
  if (busy_ || selected_.empty()) return;
  settings_.CehckSeve = 1;
  settings_.PathSave = chosen;
  settings_.TwainPath = chosen;
  LockControls(true);
  progress_->setRange(0, 100);
  busy_ = true;

  batch_->Start(selected_.Entries(), settings_);
}

void CUploadDlg::OnBatchFinished(const convert::BatchResult& result,
                                 const app::AppSettings& batchSettings) {
  settings_.JpegQualityThum = batchSettings.JpegQualityThum;
  NavigateTo(settings_.PathSelect);
  ShowHelp(HelpLine::Call::Product());
  busy_ = false;
  progress_->setValue(0);
  UpdateControls();
  emit batchDone(result);
}

void CUploadDlg::RequestQuit() {
  batch_->Abandon();
  // Not quit(): that asks the windows to close, and a busy one refuses.
  QCoreApplication::exit(0);
}

void CUploadDlg::FinishWork() {
  batch_->Abandon();
  batch_->Finish();
}

// ---- screen capture ---------------------------------------------------------------

void CUploadDlg::OnCaptureStart() {
  if (captureActive_) return;
  if (!capture_->Start(settings_.Hotkey, settings_.HotkeyModifiers)) {
    app::ReportMessage(messages_, std::nullopt, app::message::kHotKeyTaken, std::nullopt,
                       app::BoxStyle::Ok, false, 0);
    return;
  }
  captureActive_ = true;
  ApplyRules({1, window::WindowMode::kCapturing, {}});
  captureStart_->hide();
  captureStop_->show();
  // The first capture would otherwise wait for the progress pop-up's
  // native window.
  progressDlg_->ensurePolished();
  progressDlg_->winId();
  activateWindow();
  setFocus();
}

void CUploadDlg::OnCaptureStop() {
  capture_->Stop();
  NavigateTo(settings_.PathCapture);
  fileNameEdit_->hide();
  captureStop_->hide();
  captureStart_->show();
  ApplyRules({1, window::WindowMode::kIdle, {}});
  captureActive_ = false;
}

void CUploadDlg::OnHotKey() { RunCapture(-1); }

void CUploadDlg::OnCaptureRequest(int request) { RunCapture(request); }

void CUploadDlg::RunCapture(int request) {
  const auto write = [this](capture::X11Screen& screen) {
    captureStop_->setEnabled(false);
    const CaptureOutcome outcome = CaptureToFile(
        screen, this, progress_, progressDlg_, settings_,
        [this](const std::string& text) { ShowHelp(HelpLine::Call::Status(1, text)); });
    ShowHelp(HelpLine::Call::Product());
    captureStop_->setEnabled(true);
    return outcome;
  };
  capture_->Capture(request, write, [this](const CaptureOutcome& outcome) {
    int result = outcome.result;
    if (outcome.message != 0)
      app::ReportMessage(messages_, std::nullopt, outcome.message, std::nullopt, app::BoxStyle::Ok,
                         outcome.code.has_value(), outcome.code.value_or(0));
    if (result >= 0) {
      ++capturesMade_;
      if (!outcome.fileName.empty()) {
        auto* item = new QListWidgetItem(QString::fromStdString(outcome.fileName));
        fileNames_->addItem(item);
        item->setSelected(true);  // added to the selection
        fileNames_->scrollToItem(item);
      }
      if (result >= static_cast<int>(capture::kMaxCaptures)) {
        app::ReportMessage(messages_, std::nullopt, app::message::kTooManyCaptures, std::nullopt,
                           app::BoxStyle::Ok, false, 0);
        result = -1;
      }
    }
    if (result < 0) OnCaptureStop();
  });
}

void CUploadDlg::OnNewFolder() {
  CNewFolderDlg dialog(settings_.PathCapture, messages_, this);
  if (dialog.exec() != QDialog::Accepted || dialog.parentFolder().empty()) return;
  settings_.PathCapture = app::WithoutTrailingSeparator(dialog.parentFolder());
  NavigateTo(settings_.PathCapture);
}

// ---- help, keys, mouse, closing --------------------------------------------------

QString CUploadDlg::HelpText() const { return helpText_->text(); }

void CUploadDlg::ShowHelp(const HelpLine::Call& call) {
  if (auto text = help_.Handle(call, busy_ || captureActive_, settings_.TabPage))
    helpText_->setText(QString::fromStdString(*text));
}

void CUploadDlg::PostHelp(int id) {
  QMetaObject::invokeMethod(
      this, [this, id] { ShowHelp(HelpLine::Call::Hover(id)); }, Qt::QueuedConnection);
}

bool CUploadDlg::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::Enter:
      if (const int id = ControlId(watched)) PostHelp(id);
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      // Right clicks do nothing anywhere in the window.
      if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) return true;
      break;
    case QEvent::FocusIn:
      if (watched == fileNames_)
        OnFileNameFocus();
      else if (watched == selectedList_)
        OnSelectedFocus();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void CUploadDlg::mouseMoveEvent(QMouseEvent* event) {
  PostHelp(ids::kWindow);
  QWidget::mouseMoveEvent(event);
}

void CUploadDlg::OnEscape() {
  if (!busy_) return;
  if (app::ReportMessage(messages_, std::nullopt, app::message::kStopConverting, std::nullopt,
                         app::BoxStyle::YesNo, false, 0) == app::kIdYes) {
    batch_->Stop();
    emit stopRequested();
  }
}

void CUploadDlg::OnAbout() {
  if (!about_->isEnabled()) return;
  CAboutDlg about(this);
  about.exec();
}

void CUploadDlg::closeEvent(QCloseEvent* event) {
  // Close is refused while the window is locked or capturing, as its
  // disabled button says.
  if (!close_->isEnabled() || busy_ || captureActive_) {
    event->ignore();
    return;
  }
  lister_->Wait();
  event->accept();
}

void CUploadDlg::dragEnterEvent(QDragEnterEvent* event) {
  if ((settings_.DebugMode & 0x200) != 0 && event->mimeData()->hasUrls() && close_->isEnabled())
    event->acceptProposedAction();
}

void CUploadDlg::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  AddPaths(paths);
  event->acceptProposedAction();
  UpdateControls();
}

void CUploadDlg::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (firstPaintReported_) return;
  firstPaintReported_ = true;
  // For the start-up benchmark: say when the window first painted and leave.
  if (qEnvironmentVariableIsSet("CONVEYOR_EXIT_AFTER_FIRST_PAINT")) {
    std::fputs("conveyor: first paint\n", stderr);
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }
}

}  // namespace conveyor::mainwindow

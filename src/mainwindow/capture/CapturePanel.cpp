/*
 * Lays out the capture page's controls and turns what the user does with them into signals
 * carrying plain numbers: a key code, a modifier bit, an area row. The Show methods go the other
 * way and put given settings into the controls. Follow ties the panel to a capture controller,
 * whose started and stopped signals then decide which of the two picture buttons shows, and whose
 * hot key kind decides the guide text. The advice label depends on two calls: ShowKeyAdvice gives
 * it text, and ShowGuide decides whether it is seen.
 */
#include "mainwindow/capture/CapturePanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "app/Strings.h"
#include "app/gui/Texts.h"
#include "mainwindow/capture/CaptureController.h"
#include "mainwindow/widgets/Controls.h"
#include "mainwindow/widgets/Palettes.h"
#include "window/ControlIds.h"

namespace conveyor::mainwindow {

namespace ids = window::id;

namespace {

// The function keys offered for the hot key; there is no F6 row.
struct FunctionKey {
  int code;
  const char* label;
};
// The missing row breaks the step between row and code: row 4 is 0x74, but row 5 is 0x76. So each
// combo row carries its code as item data, and a key is looked up by that, not by arithmetic.
constexpr FunctionKey kFunctionKeys[] = {{0x70, "F1"}, {0x71, "F2"}, {0x72, "F3"},
                                         {0x73, "F4"}, {0x74, "F5"}, {0x76, "F7"},
                                         {0x77, "F8"}, {0x78, "F9"}, {0x79, "F10"}};
constexpr int kKeyboardFunctionKeys = 12;

// Keeps a label enabled as its control is: the rules govern the control.
class GreyWith : public QObject {
 public:
  // The label owns the filter, so callers keep no pointer to it. Only later changes are passed on,
  // so both widgets must start out equally enabled.
  GreyWith(QWidget* control, QWidget* label) : QObject(label), label_(label) {
    control->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange && watched != label_)
      label_->setEnabled(static_cast<QWidget*>(watched)->isEnabled());
    // False lets the control handle the event itself as well.
    return false;
  }

 private:
  QWidget* label_;
};

}  // namespace

CapturePanel::CapturePanel(QWidget* parent) : QWidget(parent) {
  auto* hotKey =
      HelpControl(ids::kHotKeyGroup, new QGroupBox(QStringLiteral("Hot Key setting(&K):"), this));
  functionKeys_ =
      HelpControl(ids::kFunctionKeyList, new QComboBox(hotKey), QStringLiteral("Function key"));
  alt_ = HelpControl(ids::kAlt, new QCheckBox(QStringLiteral("ALT"), hotKey));
  ctrl_ = HelpControl(ids::kCtrl, new QCheckBox(QStringLiteral("CTRL"), hotKey));
  shift_ = HelpControl(ids::kShift, new QCheckBox(QStringLiteral("SHIFT"), hotKey));
  auto* hotKeyLayout = new QHBoxLayout(hotKey);
  hotKeyLayout->addWidget(functionKeys_);
  for (QCheckBox* b : {alt_, ctrl_, shift_}) hotKeyLayout->addWidget(b);
  // The smaller of 12 and the table's 9 rows, so the loop cannot run past the table.
  const int rows = std::min<int>(kKeyboardFunctionKeys, std::size(kFunctionKeys));
  for (int i = 0; i < rows; ++i)
    functionKeys_->addItem(QString::fromLatin1(kFunctionKeys[i].label), kFunctionKeys[i].code);
  // activated fires for the user's choice only, so ShowHotKey setting the row does not come back
  // as a signal.
  connect(functionKeys_, &QComboBox::activated, this, [this](int row) {
    if (row >= 0) emit functionKeyChosen(functionKeys_->itemData(row).toInt());
  });
  // toggled: a click and an assistive tool's toggle alike.
  connect(alt_, &QCheckBox::toggled, this, [this](bool on) { emit modifierToggled(1, on); });
  connect(ctrl_, &QCheckBox::toggled, this, [this](bool on) { emit modifierToggled(2, on); });
  connect(shift_, &QCheckBox::toggled, this, [this](bool on) { emit modifierToggled(4, on); });

  area_ = HelpControl(ids::kCaptureArea, new QComboBox(this), QStringLiteral("Capture area"));
  // Rows in CaptureArea's order.
  for (const char* text : {"Whole screen", "Active window", "Its client area"})
    area_->addItem(QString::fromLatin1(text));
  auto* areaLabel = new QLabel(QStringLiteral("Capture(&A):"), this);
  areaLabel->setBuddy(area_);
  new GreyWith(area_, areaLabel);
  auto* areaRow = new QHBoxLayout;
  areaRow->addWidget(areaLabel);
  areaRow->addWidget(area_, 1);
  connect(area_, &QComboBox::activated, this, [this](int row) {
    if (row >= 0) emit captureAreaChosen(row);
  });

  auto* newFolder =
      HelpControl(ids::kNewFolder, new QPushButton(QStringLiteral("New Folder(&C)..."), this));
  connect(newFolder, &QPushButton::clicked, this, &CapturePanel::newFolderClicked);
  auto* guide = guide_ = HelpControl(ids::kCaptureGuide, new QLabel(this));
  guide->setWordWrap(true);
  guide->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  guide->setMargin(8);
  // Without this a label leaves its background unpainted, and a palette's background colour would
  // not show.
  guide->setAutoFillBackground(true);
  FollowPalette(guide, &GuidePalette);
  advice_ = new QLabel(this);
  advice_->setWordWrap(true);
  advice_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  advice_->hide();
  // Has to come after advice_ is made, since ShowGuide reads its text.
  ShowGuide(window::HotKeys::kGrabbed);
  start_ = HelpControl(ids::kCaptureStart, new PictureButton(QStringLiteral("CAPSTA"), this),
                       QStringLiteral("Start capture"));
  stop_ = HelpControl(ids::kCaptureStop, new PictureButton(QStringLiteral("CAPEND"), this),
                      QStringLiteral("Stop capture"));
  connect(start_, &QAbstractButton::clicked, this, &CapturePanel::startClicked);
  connect(stop_, &QAbstractButton::clicked, this, &CapturePanel::stopClicked);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(hotKey);
  layout->addLayout(areaRow);
  layout->addWidget(newFolder, 0, Qt::AlignLeft);
  // The guide alone stretches, which keeps the advice and the buttons at the bottom.
  layout->addWidget(guide, 1);
  layout->addWidget(advice_);
  layout->addWidget(start_, 0, Qt::AlignRight);
  layout->addWidget(stop_, 0, Qt::AlignRight);
}

// A key that is not in the list falls back to row 0. For example, 0x76 with modifiers 6 selects F7
// and checks CTRL (2) and SHIFT (4). A box whose state changes here emits modifierToggled, just as
// a click does.
void CapturePanel::ShowHotKey(int key, int modifiers) {
  int chosen = 0;
  for (int i = 0; i < functionKeys_->count(); ++i)
    if (functionKeys_->itemData(i).toInt() == key) chosen = i;
  functionKeys_->setCurrentIndex(chosen);
  alt_->setChecked((modifiers & 1) != 0);
  ctrl_->setChecked((modifiers & 2) != 0);
  shift_->setChecked((modifiers & 4) != 0);
}

// An area outside the rows, such as -1 or 3, shows as row 0, the whole screen.
void CapturePanel::ShowCaptureArea(int area) {
  area_->setCurrentIndex(area >= 0 && area < area_->count() ? area : 0);
}

int CapturePanel::captureArea() const { return area_->currentIndex(); }

// Call it once per controller, before capture mode starts: a second call would double the
// connections, and a start already past is not caught up on. startClicked is not connected here,
// as Start needs a key and modifiers.
void CapturePanel::Follow(CaptureController* capture) {
  connect(this, &CapturePanel::stopClicked, capture, &CaptureController::Stop);
  connect(capture, &CaptureController::started, this, [this] { SetCapturing(true); });
  connect(capture, &CaptureController::stopped, this, [this] { SetCapturing(false); });
  if (capture->session() == capture::DesktopSession::kWayland)
    ShowKeyAdvice(CaptureController::KeyCommand());
  // Comes after the advice text is set, because ShowGuide keeps an empty advice hidden. The kind
  // known now is shown first; on Wayland a later answer from the desktop replaces it through the
  // signal.
  ShowGuide(capture->hotKeys());
  connect(capture, &CaptureController::hotKeysKnown, this, &CapturePanel::ShowGuide);
}

void CapturePanel::ShowGuide(window::HotKeys hotKeys) {
  const bool bound = hotKeys == window::HotKeys::kBoundByUser;
  QString text;
  // Texts 558 to 563 for a key the user binds, 550 to 557 for the other kinds. They are joined
  // with nothing between, so any line break must be in the texts themselves.
  for (int n = bound ? 558 : 550; n <= (bound ? 563 : 557); ++n) text += app::LoadText(n);
  guide_->setText(text);
  advice_->setVisible(bound && !advice_->text().isEmpty());
}

void CapturePanel::SetCapturing(bool capturing) {
  start_->setVisible(!capturing);
  stop_->setVisible(capturing);
}

void CapturePanel::SetStopEnabled(bool enabled) { stop_->setEnabled(enabled); }

void CapturePanel::ShowKeyAdvice(const QString& command) {
  advice_->setText(
      QStringLiteral("This Wayland desktop gives no program a hot key of its own; the command "
                     "to bind (select it to copy):\n") +
      command);
}

}  // namespace conveyor::mainwindow

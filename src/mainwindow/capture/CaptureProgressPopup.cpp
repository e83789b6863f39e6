#include "mainwindow/capture/CaptureProgressPopup.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include "app/gui/Art.h"
#include "mainwindow/widgets/Controls.h"

namespace conveyor::mainwindow {
namespace {

// Red is the lowest byte: 0x00FFFF is full red and green, hence yellow, and 0x800000 is half blue,
// hence navy.
constexpr std::uint32_t kNavy = 0x800000;
constexpr std::uint32_t kYellow = 0x00FFFF;
constexpr std::uint32_t kCream = 0xF0FBFF;
constexpr std::uint32_t kLightBlue = 0xFF8000;

void Colour(QWidget* w, std::uint32_t text, std::uint32_t background) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, app::FromColorRef(text));
  p.setColor(QPalette::Window, app::FromColorRef(background));
  w->setPalette(p);
  // Without this a child label would not paint its Window colour.
  w->setAutoFillBackground(true);
}

}  // namespace

CaptureProgressPopup::CaptureProgressPopup(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
  // It shows during a capture: taking the focus would change which window
  // the next capture of the active window finds.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAccessibleName(QStringLiteral("Progress"));
  setFixedSize(300, 117);
  Colour(this, kNavy, kLightBlue);
  // Created first so that the widgets made after it, its siblings, lie on top of it.
  panel_ = new QLabel(this);
  TagControl(panel_, 1646);
  panel_->setGeometry(8, 10, 284, 97);
  Colour(panel_, kNavy, kYellow);
  icon_ = new QLabel(this);
  TagControl(icon_, 1644);
  icon_->setPixmap(app::RenderSvg(QStringLiteral(":/pictures/conveyor.svg"), QSize(32, 32),
                                  devicePixelRatioF()));
  icon_->setGeometry(22, 32, 32, 32);
  icon_->setAttribute(Qt::WA_TranslucentBackground);
  caption_ = new QLabel(QStringLiteral("Capture..."), this);
  TagControl(caption_, 1647);
  caption_->setAlignment(Qt::AlignCenter);
  caption_->setGeometry(74, 32, 150, 20);
  Colour(caption_, kNavy, kCream);
  bar_ = new QProgressBar(this);
  TagControl(bar_, 1642);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  bar_->setGeometry(74, 60, 150, 18);
  percent_ = new QLabel(QStringLiteral("100 %"), this);
  TagControl(percent_, 1643);
  percent_->setAlignment(Qt::AlignCenter);
  percent_->setGeometry(231, 60, 52, 18);
  Colour(percent_, kNavy, kCream);
}

// A run of 0, 50, 99, 100 reads 0 %, 50 %, 100 %, and on the last call is set to 100 % and hidden
// at once. A call without a window changes no figures and ends the run, whatever its percentage.
void CaptureProgressPopup::Percent(unsigned percent, QWidget* window) {
  if (percent == 0) active_ = true;
  if (!active_) return;
  if (window != nullptr) {
    if (!shown_) {
      shown_ = true;
      if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
      show();
      raise();
    }
    const int shownValue = percent >= 99 ? 100 : static_cast<int>(percent);
    bar_->setValue(shownValue);
    percent_->setText(QStringLiteral("%1 %").arg(shownValue));
  }
  if (percent >= 100 || window == nullptr) Hide();
}

void CaptureProgressPopup::Prepare() {
  ensurePolished();
  // Not winId(): that marks this pop-up native, and Qt then makes each of
  // its siblings, the main window's own children, native too. On Wayland
  // they become subsurfaces that never get a buffer, and what the window
  // paints there after it no longer reaches the screen.
  create();
}

void CaptureProgressPopup::Hide() {
  active_ = false;
  hide();
  bar_->setValue(0);
  // Makes the next run centre and raise the window afresh.
  shown_ = false;
}

int CaptureProgressPopup::value() const { return bar_->value(); }
QString CaptureProgressPopup::text() const { return percent_->text(); }

}  // namespace conveyor::mainwindow

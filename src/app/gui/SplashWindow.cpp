/*
 * Shows one picture above the other windows and takes it away after a time, a click or a key
 * press. EnableSplash must come before ShowSplash, as the splash is off at first. The timer, the
 * mouse and the program-wide event filter all end in Close, which emits closed() once; Qt then
 * deletes the window, and the destructor clears g_live.
 */
#include "app/gui/SplashWindow.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>

#include "app/gui/Art.h"

namespace conveyor::app {
namespace {
bool g_enabled = false;
QPointer<SplashWindow> g_live;
}  // namespace

void SplashWindow::EnableSplash(bool enable) { g_enabled = enable; }

SplashWindow* SplashWindow::Live() { return g_live.data(); }

void SplashWindow::ShowSplash(QWidget* parent, const QString& picture) {
  if (!g_enabled || g_live) return;
  const qreal ratio = parent != nullptr ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
  QPixmap pixmap = RenderSvg(picture, {}, ratio);
  if (pixmap.isNull()) return;
  auto* splash = new SplashWindow(parent, std::move(pixmap));
  g_live = splash;
  splash->show();
  // Paints at once, without waiting for the event loop, which start-up work may keep busy.
  splash->repaint();
}

SplashWindow::SplashWindow(QWidget* parent, QPixmap picture)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      picture_(std::move(picture)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAccessibleName(QStringLiteral("Splash"));
  // Logical size: a picture of 800 x 600 pixels at ratio 2 needs a window of 400 x 300.
  const QSize size = picture_.deviceIndependentSize().toSize();
  setFixedSize(size);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
  // Key presses anywhere in the program close the splash, as a keyboard
  // hook on the thread would.
  qApp->installEventFilter(this);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &SplashWindow::Close);
  timer_.start(kPeriodMs);
}

SplashWindow::~SplashWindow() {
  qApp->removeEventFilter(this);
  if (g_live == this) g_live = nullptr;
}

void SplashWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, picture_);
}

void SplashWindow::mousePressEvent(QMouseEvent*) { Close(); }

// Close is queued so that the key event first reaches its own target; returning false lets it
// through.
bool SplashWindow::eventFilter(QObject*, QEvent* event) {
  // A press may arrive as a shortcut check first; releases never close.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
    QMetaObject::invokeMethod(this, &SplashWindow::Close, Qt::QueuedConnection);
  return false;
}

void SplashWindow::Close() {
  // One key press can queue two calls, and a click or the timer may add another. The flag is set
  // before closed() is emitted, so a nested call stops here as well.
  if (closing_) return;
  closing_ = true;
  qApp->removeEventFilter(this);
  timer_.stop();
  emit closed();
  close();
}

}  // namespace conveyor::app

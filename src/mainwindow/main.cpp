// conveyor-window: the window of Conveyor (`conveyor` with no command).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "app/DesktopId.h"
#include "app/IniProfile.h"
#include "app/InstanceGuard.h"
#include "app/Settings.h"
#include "app/Strings.h"
#include "app/gui/Art.h"
#include "app/gui/SplashWindow.h"
#include "app/gui/Texts.h"
#include "capture/CaptureRequest.h"
#include "imaging/MemoryBudget.h"
#include "imaging/SelfCheck.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/capture/CaptureRequestServer.h"
#include "mainwindow/settings/ProfileKeeper.h"
#include "mainwindow/widgets/WindowPlacement.h"

namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void OnTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// A closed terminal or a polite kill closes the window as Close would, so
// the settings are still written.
void CloseOnSignals(conveyor::mainwindow::MainWindow* window) {
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
    char byte;
    while (::read(g_signalPipe[0], &byte, 1) > 0) {
    }
    window->RequestQuit();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &action, nullptr);
}

// The window while its event loop runs, for RollBackOnLostDisplay.
conveyor::mainwindow::MainWindow* g_running = nullptr;

// Qt's X11 platform ends the process with exit(1) from inside the event
// loop when its connection breaks ("The X11 connection broke"): exec()
// never returns and aboutToQuit is not sent, so the batch would stay half
// written. An exit handler still runs then; it rolls the batch back as a
// terminate does (nothing else calls exit while the loop runs).
extern "C" void RollBackOnLostDisplay() {
  conveyor::mainwindow::MainWindow* window = std::exchange(g_running, nullptr);
  if (window == nullptr) return;
  const std::string said = window->EndOnLostDisplay();
  if (!said.empty())
    std::fprintf(stderr, "conveyor: the connection to the display broke: %s\n", said.c_str());
}

// Registered once the window is made, after the statics a batch uses, so
// that it runs before they are destroyed (exit handlers and static
// destructors run in the reverse order of their making).
void RollBackWhenTheDisplayGoes(conveyor::mainwindow::MainWindow* window) {
  QThreadPool::globalInstance();
  conveyor::imaging::MemoryBudget::Shared();
  g_running = window;
  std::atexit(RollBackOnLostDisplay);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace conveyor;
  // One window per user: a second start brings the first to the front and
  // leaves.
  std::string runtimeNotice;
  std::optional<app::InstanceGuard> guard =
      app::InstanceGuard::Acquire("conveyor", app::PrivateRuntimeFolder(&runtimeNotice));
  if (!guard) {
    // The desktop's token for this start lets the compositor raise the
    // first window instead.
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    if (token == nullptr) token = std::getenv("DESKTOP_STARTUP_ID");
    const bool tokened = token != nullptr && *token != '\0';
    if (!capture::RequestShow(capture::CaptureSocketPath(), tokened ? token : "")) {
      std::fputs(
          "conveyor: Conveyor is already running, but its window did not answer; it may be "
          "closing or busy.\n",
          stderr);
      return 1;
    }
    // A Wayland compositor raises a window only for a start it handed a
    // token to (a launcher's); from a terminal the window can only ask
    // for attention, which may pass unseen: said here.
    if (!tokened && std::getenv("WAYLAND_DISPLAY") != nullptr)
      std::fputs(
          "conveyor: Conveyor is already running; its window is asked for attention, as this "
          "desktop brings a window to the front only when a launcher starts it.\n",
          stderr);
    else
      std::fputs("conveyor: Conveyor is already running; its window is brought to the front.\n",
                 stderr);
    return 0;
  }
  if (!runtimeNotice.empty()) std::fprintf(stderr, "conveyor: %s\n", runtimeNotice.c_str());

  // Qt aborts without a display; say it plainly instead.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("QT_QPA_PLATFORM") == nullptr) {
    std::fputs(
        "conveyor: there is no desktop to open the window on (neither DISPLAY nor "
        "WAYLAND_DISPLAY is set).\n'conveyor convert PICTURE...' works without one; "
        "'conveyor --help' says more.\n",
        stderr);
    return 1;
  }
  QApplication application(argc, argv);
  Q_INIT_RESOURCE(conveyor);
  QApplication::setApplicationName(QStringLiteral("conveyor"));
  // The desktop entry, AppStream id, icon and Wayland app_id are one id.
  QApplication::setDesktopFileName(QString::fromLatin1(
      conveyor::app::kDesktopId.data(), static_cast<qsizetype>(conveyor::app::kDesktopId.size())));
  QApplication::setWindowIcon(app::SvgIcon(QStringLiteral(":/pictures/conveyor.svg")));

  if (!imaging::SelfCheck()) {
    QMessageBox::warning(nullptr, app::LoadText(app::strings::kProductName),
                         app::LoadText(app::message::kFileMissing));
    return 1;
  }

  const std::filesystem::path profilePath = app::DefaultProfilePath("conveyor");
  app::AppSettings settings =
      app::LoadSettings(app::IniProfile::Load(profilePath), app::CurrentEnvironment());

  app::SplashWindow::EnableSplash(true);
  std::error_code noProfile;
  const bool freshProfile = !std::filesystem::exists(profilePath, noProfile);
  mainwindow::MainWindow window(std::move(settings), nullptr, freshProfile);
  // Settings are written soon after they change, not only at the end.
  mainwindow::ProfileKeeper keeper(profilePath, [&window] { return window.settings(); });
  const auto where = [&window]() -> std::pair<std::string, std::string> {
    if (!window.isVisible() || window.isMinimized() || window.screen() == nullptr) return {};
    return {mainwindow::ScreenKey(window.screen()->size()),
            mainwindow::FormatGeometry(window.geometry())};
  };
  keeper.FollowPlace(where);
  // Opens inside the screen's free area, where it was last on a screen of
  // this size, else at a size that uses what the screen offers.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const std::string key = mainwindow::ScreenKey(screen->size());
    std::optional<QRect> remembered;
    if (const auto place = keeper.Place(key)) remembered = mainwindow::ParseGeometry(*place);
    const QRect available = screen->availableGeometry();
    window.setGeometry(mainwindow::InitialGeometry(available, mainwindow::PreferredSize(available),
                                                   window.minimumSize(), remembered));
  }
  app::SplashWindow::ShowSplash(&window);
  CloseOnSignals(&window);
  const std::filesystem::path socketPath = capture::CaptureSocketPath();
  std::optional<capture::CaptureListener> listener =
      socketPath.empty() ? std::nullopt : capture::CaptureListener::Listen(socketPath);
  // `conveyor --capture` asks over a socket only this user can reach.
  if (listener) {
    auto* server = new mainwindow::CaptureRequestServer(*listener, &window);
    QObject::connect(server, &mainwindow::CaptureRequestServer::requested, &window,
                     &mainwindow::MainWindow::OnCaptureRequest);
    QObject::connect(server, &mainwindow::CaptureRequestServer::showRequested, &window,
                     &mainwindow::MainWindow::ComeToFront);
  }
  window.show();
  // The frame the window manager adds is known only once it is shown: keep
  // that inside the screen too (later, if the window starts minimized).
  std::function<void()> keepInside = [&window, &keepInside] {
    if (window.isMinimized()) return void(QTimer::singleShot(500, &window, keepInside));
    QScreen* screen = window.screen();
    if (screen == nullptr || window.isMaximized() || window.isFullScreen()) return;
    const QRect available = screen->availableGeometry();
    const QRect frame = window.frameGeometry();
    if (available.contains(frame)) return;
    const QRect inner = window.geometry();
    const QMargins edges(inner.left() - frame.left(), inner.top() - frame.top(),
                         frame.right() - inner.right(), frame.bottom() - inner.bottom());
    QRect fitted(frame.topLeft(), frame.size().boundedTo(available.size()));
    fitted.moveLeft(
        std::clamp(fitted.left(), available.left(), available.right() - fitted.width() + 1));
    fitted.moveTop(
        std::clamp(fitted.top(), available.top(), available.bottom() - fitted.height() + 1));
    window.setGeometry(fitted.marginsRemoved(edges));
  };
  QTimer::singleShot(300, &window, keepInside);
  RollBackWhenTheDisplayGoes(&window);
  application.exec();
  g_running = nullptr;  // the loop ended: the batch ends here, as usual
  window.FinishWork();  // a batch stopped by a signal is rolled back before we save
  if (const auto [screen, place] = where(); !screen.empty()) keeper.SetPlace(screen, place);
  window.hide();

  // Written over the profile as it is now, so lines and keys that others
  // wrote meanwhile stay.
  const std::optional<std::string> why = keeper.SaveNow(true);
  for (const std::string& key : keeper.refusedKeys())
    std::fprintf(stderr,
                 "conveyor: %s keeps its old value in the settings: the new one has a line "
                 "break, which the profile cannot hold\n",
                 key.c_str());
  if (why) {
    std::fprintf(stderr, "conveyor: the settings were not saved: %s\n", why->c_str());
    // A profile the user made read-only is left alone on purpose: not a failure.
    return app::IniProfile::ReadOnly(profilePath) ? 0 : 1;
  }
  return 0;
}

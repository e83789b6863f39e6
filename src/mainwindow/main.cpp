// conveyor-window: the window of Conveyor (`conveyor` with no command).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/IniProfile.h"
#include "app/InstanceGuard.h"
#include "app/Settings.h"
#include "app/Strings.h"
#include "app/gui/Art.h"
#include "app/gui/SplashWindow.h"
#include "capture/CaptureRequest.h"
#include "imaging/SelfCheck.h"
#include "mainwindow/CUploadDlg.h"
#include "mainwindow/capture/CaptureRequestServer.h"

namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void OnTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// A closed terminal or a polite kill closes the window as Close would, so
// the settings are still written.
void CloseOnSignals(conveyor::mainwindow::CUploadDlg* window) {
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

QString Str(int number) { return QString::fromUtf8(conveyor::app::LoadString(number).data()); }

}  // namespace

int main(int argc, char** argv) {
  using namespace conveyor;
  // One window per user: a second start brings the first to the front and
  // leaves.
  std::string runtimeNotice;
  std::optional<app::InstanceGuard> guard =
      app::InstanceGuard::Acquire("conveyor", app::PrivateRuntimeFolder(&runtimeNotice));
  if (!guard) {
    capture::RequestShow(capture::CaptureSocketPath());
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
  QApplication::setDesktopFileName(QStringLiteral("conveyor"));
  QApplication::setWindowIcon(app::SvgIcon(QStringLiteral(":/pictures/conveyor.svg")));

  if (!imaging::SelfCheck()) {
    QMessageBox::warning(nullptr, Str(app::strings::kProductName), Str(app::message::kFileMissing));
    return 1;
  }

  const std::filesystem::path profilePath = app::DefaultProfilePath("conveyor");
  app::AppSettings settings =
      app::LoadSettings(app::IniProfile::Load(profilePath), app::CurrentEnvironment());

  app::SplashWindow::EnableSplash(true);
  mainwindow::CUploadDlg window(std::move(settings));
  app::SplashWindow::ShowSplash(&window);
  CloseOnSignals(&window);
  const std::filesystem::path socketPath = capture::CaptureSocketPath();
  std::optional<capture::CaptureListener> listener =
      socketPath.empty() ? std::nullopt : capture::CaptureListener::Listen(socketPath);
  // `conveyor --capture` asks over a socket only this user can reach.
  if (listener) {
    auto* server = new mainwindow::CaptureRequestServer(*listener, &window);
    QObject::connect(server, &mainwindow::CaptureRequestServer::requested, &window,
                     &mainwindow::CUploadDlg::OnCaptureRequest);
    QObject::connect(server, &mainwindow::CaptureRequestServer::showRequested, &window,
                     &mainwindow::CUploadDlg::ComeToFront);
  }
  window.show();
  application.exec();
  window.FinishWork();  // a batch stopped by a signal is rolled back before we save
  window.hide();

  // Written over the profile as it is now, so lines and keys that others
  // wrote meanwhile stay.
  app::IniProfile profile = app::IniProfile::Load(profilePath);
  app::SaveSettings(profile, window.settings());
  for (const std::string& key : profile.refusedKeys())
    std::fprintf(stderr,
                 "conveyor: %s keeps its old value in the settings: the new one has a line "
                 "break, which the profile cannot hold\n",
                 key.c_str());
  if (const auto why = profile.SaveOrSayWhy(profilePath)) {
    std::fprintf(stderr, "conveyor: the settings were not saved: %s\n", why->c_str());
    // A profile the user made read-only is left alone on purpose: not a failure.
    return app::IniProfile::ReadOnly(profilePath) ? 0 : 1;
  }
  return 0;
}

#pragma once

#include <QDBusConnection>
#include <QString>

namespace conveyor::mainwindow {

// What the desktop is told of a batch: its progress on the dock or task
// bar where one listens (com.canonical.Unity.LauncherEntry), and a
// notification when it ends unseen (org.freedesktop.Notifications, or the
// portal's Notification inside a sandbox). Said on the session bus; with
// none, nothing is said and nothing fails.
class DesktopSignals {
 public:
  explicit DesktopSignals(QDBusConnection bus = QDBusConnection::sessionBus());

  // The launcher's URI: "application://<desktop id>.desktop".
  static QString LauncherUri();
  // Entry `index` of `count` at `percent`: the batch's share done.
  void Progress(int index, int count, int percent);
  // The bar taken off the launcher.
  void ClearProgress();
  // A notification: `summary` as its title line, `body` below.
  void Notify(const QString& summary, const QString& body);
  // Whether notifications go through the portal (inside a sandbox).
  bool throughPortal() const { return portal_; }

 private:
  void SendLauncher(double progress, bool visible);

  QDBusConnection bus_;
  bool portal_ = false;
  double shown_ = -1;
};

// The first line of a summary, for a notification's title: up to its first
// "; " or line break, the rest its body.
QString SummaryTitle(const QString& summary);
QString SummaryBody(const QString& summary);

}  // namespace conveyor::mainwindow

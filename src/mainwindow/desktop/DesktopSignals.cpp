/*
 * Tells the desktop over D-Bus how a batch is going and splits a summary into a notification's
 * title and body. Progress and ClearProgress both end in SendLauncher and share shown_, the last
 * share reported, which lets Progress drop repeats. Notify takes one of two routes, fixed at
 * construction. Nothing waits for a reply, and without a connected bus nothing is sent.
 */
#include "mainwindow/desktop/DesktopSignals.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QVariantMap>

#include <algorithm>

#include "app/DesktopId.h"

namespace conveyor::mainwindow {
namespace {

QString DesktopId() {
  return QString::fromLatin1(app::kDesktopId.data(),
                             static_cast<qsizetype>(app::kDesktopId.size()));
}

// An object path takes letters, digits and '_' only: the id's dots go.
QString LauncherPath() {
  QString element = DesktopId();
  for (QChar& c : element) {
    // isLetterOrNumber also accepts letters beyond ASCII, which an object path refuses, hence the
    // 0x80 bound.
    if (!(c.isLetterOrNumber() && c.unicode() < 0x80)) c = QLatin1Char('_');
  }
  return QStringLiteral("/com/canonical/unity/launcherentry/") + element;
}

// Index of the earlier separator, or -1 when the summary has neither: "a\nb; c" gives 1, the line
// break.
qsizetype TitleEnd(const QString& summary) {
  const qsizetype semicolon = summary.indexOf(QLatin1String("; "));
  const qsizetype line = summary.indexOf(QLatin1Char('\n'));
  if (semicolon < 0) return line;
  return line < 0 ? semicolon : std::min(semicolon, line);
}

}  // namespace

DesktopSignals::DesktopSignals(QDBusConnection bus) : bus_(std::move(bus)) {
  // A flatpak's sandbox lets notifications out only through the portal.
  portal_ = QFile::exists(QStringLiteral("/.flatpak-info")) ||
            qEnvironmentVariableIsSet("CONVEYOR_NOTIFY_THROUGH_PORTAL");
}

QString DesktopSignals::LauncherUri() {
  return QStringLiteral("application://") + DesktopId() + QStringLiteral(".desktop");
}

void DesktopSignals::Progress(int index, int count, int percent) {
  if (count <= 0) return;
  // Index counts from 0: index 1 of 4 at 50 percent gives (1 + 0.5) / 4 = 0.375. At 51 percent it
  // is 0.3775, still 37 in whole percents, so no signal follows.
  const double done = (index + std::clamp(percent, 0, 100) / 100.0) / count;
  // A signal for each whole percent, not for each event of the decoder.
  if (shown_ >= 0 && static_cast<int>(done * 100) == static_cast<int>(shown_ * 100)) return;
  shown_ = done;
  SendLauncher(done, true);
}

void DesktopSignals::ClearProgress() {
  // Below zero means no bar is shown, so the next Progress is sent whatever its value.
  shown_ = -1;
  SendLauncher(0, false);
}

void DesktopSignals::SendLauncher(double progress, bool visible) {
  if (!bus_.isConnected()) return;
  QDBusMessage update = QDBusMessage::createSignal(
      LauncherPath(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
      QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), progress);
  properties.insert(QStringLiteral("progress-visible"), visible);
  update << LauncherUri() << properties;
  bus_.send(update);
}

void DesktopSignals::Notify(const QString& summary, const QString& body) {
  if (!bus_.isConnected()) return;
  if (portal_) {
    QDBusMessage add = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Notification"), QStringLiteral("AddNotification"));
    QVariantMap notification;
    notification.insert(QStringLiteral("title"), summary);
    notification.insert(QStringLiteral("body"), body);
    // The fixed id makes a later notification replace the earlier one.
    add << QStringLiteral("batch") << notification;
    bus_.asyncCall(add);
    return;
  }
  // Here 0u replaces no earlier notification, and the final -1 leaves the expiry to the server.
  QDBusMessage notify = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), DesktopId());
  // Not waited for: a desktop without the service costs nothing.
  notify << QStringLiteral("Conveyor") << 0u << DesktopId() << summary << body << QStringList()
         << hints << -1;
  bus_.asyncCall(notify);
}

// "3 written; one skipped" gives the title "3 written." and the body "One skipped"; an uncut
// summary gets no added full stop.
QString SummaryTitle(const QString& summary) {
  const qsizetype end = TitleEnd(summary);
  QString title = end < 0 ? summary : summary.left(end);
  if (end >= 0 && !title.endsWith(QLatin1Char('.'))) title += QLatin1Char('.');
  return title;
}

QString SummaryBody(const QString& summary) {
  const qsizetype end = TitleEnd(summary);
  if (end < 0) return {};
  // Steps over the semicolon or line break; trimming drops the space after it and may leave
  // nothing, hence the check before body[0].
  QString body = summary.mid(end + 1).trimmed();
  if (!body.isEmpty()) body[0] = body[0].toUpper();
  return body;
}

}  // namespace conveyor::mainwindow

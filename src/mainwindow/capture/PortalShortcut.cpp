/*
 * Has the desktop watch for one global key and emits a signal when it is pressed. Bind starts a
 * chain in which each answer triggers the next step: the portal's version, a session, then the
 * key's binding; it ends in unavailable, failed or bound. Release and Bind raise attempt_, and
 * each step compares its own copy with it, so answers to a replaced attempt are dropped. session_
 * names the open session, and presses are reported only for it.
 */
#include "mainwindow/capture/PortalShortcut.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <chrono>

#include "mainwindow/capture/PortalRequest.h"

namespace {

// One entry of the portal's a(sa{sv}): an id and its properties.
struct PortalShortcutEntry {
  QString id;
  QVariantMap properties;
};

// The order of the fields is the wire format: the string first, then the map, inside one
// structure. The reading operator below must keep the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry) {
  argument.beginStructure();
  argument << entry.id << entry.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry) {
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.endStructure();
  return argument;
}

}  // namespace

// QVariant::fromValue needs this to carry the entries in BindTo; the macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(PortalShortcutEntry)

namespace conveyor::mainwindow {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// Sent when binding, looked for in the portal's answer and compared on each press, so the three
// uses must agree.
const QString kShortcutId = QStringLiteral("capture");
constexpr std::chrono::seconds kSessionWait{5};
}  // namespace

PortalShortcut::PortalShortcut(QObject* parent) : QObject(parent) {
  // Both the entry and its list must be registered before BindTo sends them, or Qt D-Bus cannot
  // marshal the argument.
  qDBusRegisterMetaType<PortalShortcutEntry>();
  qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
}

PortalShortcut::~PortalShortcut() { Release(); }

// Builds the portal's text for a key from its code, where 0x70 gives F1. Code 0x78 with modifiers
// 3 (ALT and CTRL) gives CTRL+ALT+F9.
QString PortalShortcut::Trigger(int hotkey, int modifiers) {
  QString trigger;
  if ((modifiers & 2) != 0) trigger += QStringLiteral("CTRL+");
  if ((modifiers & 1) != 0) trigger += QStringLiteral("ALT+");
  if ((modifiers & 4) != 0) trigger += QStringLiteral("SHIFT+");
  return trigger + QStringLiteral("F%1").arg(hotkey - 0x6F);
}

// The caller connects to the returned watcher and deletes it when it has finished; until then it
// belongs to this object.
QDBusPendingCallWatcher* PortalShortcut::AskVersion() {
  QDBusMessage get = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << kInterface << QStringLiteral("version");
  return new QDBusPendingCallWatcher(
      QDBusConnection::sessionBus().asyncCall(
          get, static_cast<int>(std::chrono::milliseconds(kSessionWait).count())),
      this);
}

void PortalShortcut::Probe(std::function<void(bool offered)> done) {
  auto* watcher = AskVersion();
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [done = std::move(done)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            // Any error counts as not offered, a reply that takes longer than kSessionWait
            // included.
            done(!QDBusPendingReply<QDBusVariant>(*w).isError());
          });
}

void PortalShortcut::Bind(int hotkey, int modifiers, const QString& parentWindow) {
  // Closes the previous session first, so that one key at most is bound through this object.
  Release();
  const unsigned attempt = ++attempt_;
  // Whether the desktop has the portal at all: its version, or an error.
  auto* watcher = AskVersion();
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, attempt, hotkey, modifiers, parentWindow](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            // Another Bind or a Release came while the version was being asked for; going on would
            // open a session nobody wants.
            if (attempt != attempt_) return;
            if (QDBusPendingReply<QDBusVariant>(*w).isError()) {
              emit unavailable();
              return;
            }
            CreateSession(hotkey, modifiers, parentWindow);
          });
}

void PortalShortcut::CreateSession(int hotkey, int modifiers, const QString& parentWindow) {
  const unsigned attempt = attempt_;
  request_ = new PortalRequest(
      kInterface, QStringLiteral("CreateSession"),
      {QVariantMap{{QStringLiteral("session_handle_token"),
                    QStringLiteral("conveyor_%1").arg(QCoreApplication::applicationPid())}}},
      kSessionWait,
      [this, attempt, hotkey, modifiers, parentWindow](const PortalRequest::Answer& answer) {
        request_->deleteLater();
        request_ = nullptr;
        if (attempt != attempt_) return;
        // A missing handle reads as empty and counts as a failure even with response 0, since
        // nothing can be bound without it.
        const QString session = answer.results.value(QStringLiteral("session_handle")).toString();
        if (!answer.error.isEmpty() || answer.response != 0 || session.isEmpty()) {
          emit failed(PortalRequest::Refusal(QStringLiteral("shortcuts portal"), answer,
                                             QStringLiteral("a session for the key")));
          return;
        }
        // Stored before binding begins, so a Release while the user is still being asked can close
        // the session.
        session_ = session;
        QDBusConnection::sessionBus().connect(
            kService, kPath, kInterface, QStringLiteral("Activated"), this,
            SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        BindTo(session, hotkey, modifiers, parentWindow);
      },
      this);
}

void PortalShortcut::BindTo(const QString& session, int hotkey, int modifiers,
                            const QString& parentWindow) {
  const unsigned attempt = attempt_;
  // The trigger is only a preference. The desktop may settle on another key, which is why its
  // description is read back from the answer.
  const QList<PortalShortcutEntry> shortcuts = {
      {kShortcutId,
       {{QStringLiteral("description"), QStringLiteral("Capture the screen into a file")},
        {QStringLiteral("preferred_trigger"), Trigger(hotkey, modifiers)}}}};
  // No time limit: the desktop asks the user to confirm the key.
  request_ = new PortalRequest(
      kInterface, QStringLiteral("BindShortcuts"),
      {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), parentWindow,
       QVariantMap{}},
      std::chrono::milliseconds(0),
      [this, attempt](const PortalRequest::Answer& answer) {
        request_->deleteLater();
        request_ = nullptr;
        if (attempt != attempt_) return;
        if (!answer.error.isEmpty() || answer.response != 0) {
          // The session stays open after a refusal, until Release or the next Bind closes it.
          emit failed(PortalRequest::Refusal(QStringLiteral("shortcuts portal"), answer,
                                             QStringLiteral("binding the key")));
          return;
        }
        // Stays empty when the answer does not describe our shortcut; bound is emitted all the
        // same.
        QString trigger;
        const QDBusArgument list =
            answer.results.value(QStringLiteral("shortcuts")).value<QDBusArgument>();
        // The list arrives still packed as a D-Bus argument, and is unpacked only if it really is
        // an array.
        if (list.currentType() == QDBusArgument::ArrayType) {
          QList<PortalShortcutEntry> entries;
          list >> entries;
          for (const PortalShortcutEntry& e : entries)
            if (e.id == kShortcutId)
              trigger = e.properties.value(QStringLiteral("trigger_description")).toString();
        }
        emit bound(trigger);
      },
      this);
}

void PortalShortcut::Release() {
  // Raised even with nothing open: the version question is not held in request_, so the counter is
  // the only thing that can call it off.
  ++attempt_;
  if (request_ != nullptr) {
    request_->deleteLater();
    request_ = nullptr;
  }
  // The Activated signal is subscribed only along with a session, so without one there is nothing
  // to undo.
  if (session_.isEmpty()) return;
  QDBusConnection::sessionBus().disconnect(
      kService, kPath, kInterface, QStringLiteral("Activated"), this,
      SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  // The reply is not waited for, so the destructor does not block here. session_ is the path of
  // this call and is cleared only afterwards.
  QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
      kService, session_, QStringLiteral("org.freedesktop.portal.Session"),
      QStringLiteral("Close")));
  session_.clear();
}

void PortalShortcut::OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                 const QVariantMap&) {
  // The signal is subscribed on the portal's common path, not on one of the session's own, so both
  // the session and the id are compared.
  if (session.path() == session_ && id == kShortcutId) emit pressed();
}

}  // namespace conveyor::mainwindow

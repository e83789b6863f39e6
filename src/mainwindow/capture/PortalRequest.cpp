/*
 * Makes one method call to the desktop portal on the session bus and hands a single answer to a
 * callback. The constructor works out the path the portal will answer on, subscribes to its
 * Response signal there and then sends the call. A failed call, the timer and the signal all end
 * in Finish, which stops the timer, drops the subscription and runs the callback. The object does
 * not delete itself; whoever made it does that once the callback has run.
 */
#include "mainwindow/capture/PortalRequest.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

namespace conveyor::mainwindow {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
}  // namespace

PortalRequest::PortalRequest(const QString& interface, const QString& method,
                             QVariantList arguments, std::chrono::milliseconds timeout, Done done,
                             QObject* parent)
    : QObject(parent), done_(std::move(done)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // Put off to the event loop, because a callback may use the pointer to this request, which its
    // owner stores only after the constructor has returned.
    QTimer::singleShot(0, this, [this] {
      Finish({2, {}, QStringLiteral("there is no session bus to reach it on"), {}});
    });
    return;
  }
  // Unique for the connection, whichever object asks.
  static unsigned requests = 0;
  // The first request of process 4242 gets conveyor_4242_1, the next one conveyor_4242_2.
  const QString token =
      QStringLiteral("conveyor_%1_%2").arg(QCoreApplication::applicationPid()).arg(++requests);
  // A bus name of :1.57 becomes 1_57, so the path ends in /request/1_57/conveyor_4242_1.
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  // Listening before asking, or a quick portal's answer is lost.
  Listen(QStringLiteral("%1/request/%2/%3").arg(kPath, sender, token));

  // The options map is taken off the end, given the token and put back last, so the other
  // arguments keep their places. An empty list becomes a lone options map.
  QVariantMap options = arguments.isEmpty() ? QVariantMap() : arguments.takeLast().toMap();
  options.insert(QStringLiteral("handle_token"), token);
  arguments.append(options);
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
  call.setArguments(arguments);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *w;
    if (reply.isError()) {
      // The bus's error name goes along, so that the callback can tell a missing service
      // (Unserved) from other failures.
      Finish(
          {2,
           {},
           reply.error().name() + QStringLiteral(" (") + reply.error().message() + QLatin1Char(')'),
           reply.error().name()});
      return;
    }
    // Older portals choose the path themselves.
    if (const QString path = reply.value().path(); !handle_.isEmpty() && path != handle_)
      Listen(path);
  });
  // With a zero timeout the timer never starts, and only a reply or the signal ends the request.
  if (timeout.count() > 0) {
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this, timeout] {
      // Asking the user after all, or stuck: ended, so no dialog stays.
      QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
          kService, handle_, kRequestInterface, QStringLiteral("Close")));
      Finish({2,
              {},
              QStringLiteral("it did not answer within %1 seconds (it may be waiting for "
                             "an answer in a dialog of its own)")
                  .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()),
              {}});
    });
    timeout_.start(timeout);
  }
}

// Destroying an open request unsubscribes it without running the callback.
PortalRequest::~PortalRequest() { StopListening(); }

QString PortalRequest::Refusal(const QString& what, const Answer& answer, const QString& without) {
  const QString subject = QStringLiteral("The desktop's ") + what;
  // Checked before the response number, which is 2 on these paths and would hide the real reason.
  if (!answer.error.isEmpty())
    return subject + QStringLiteral(" could not be used: ") + answer.error + '.';
  if (answer.response == 1)
    return subject + QStringLiteral(" answered that the user cancelled the request.");
  // 2 is the portal's own end of a request (its backend failed or would
  // not): nobody said no.
  return subject +
         QStringLiteral(" ended the request without %1 (response %2); the user did not cancel it.")
             .arg(without)
             .arg(answer.response);
}

bool PortalRequest::Unserved(const QString& errorName) {
  for (const char* name :
       {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.UnknownMethod",
        "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownProperty"})
    if (errorName == QLatin1String(name)) return true;
  return false;
}

void PortalRequest::Listen(const QString& handle) {
  // One path is subscribed at a time; moving to another drops the old one first, while handle_
  // still names it.
  StopListening();
  handle_ = handle;
  QDBusConnection::sessionBus().connect(kService, handle_, kRequestInterface,
                                        QStringLiteral("Response"), this,
                                        SLOT(OnResponse(uint, QVariantMap)));
}

void PortalRequest::StopListening() {
  if (handle_.isEmpty()) return;
  QDBusConnection::sessionBus().disconnect(kService, handle_, kRequestInterface,
                                           QStringLiteral("Response"), this,
                                           SLOT(OnResponse(uint, QVariantMap)));
}

void PortalRequest::OnResponse(uint response, const QVariantMap& results) {
  Finish({response, results, {}, {}});
}

void PortalRequest::Finish(const Answer& answer) {
  timeout_.stop();
  StopListening();
  // Cleared only after StopListening has used it. A reply to the call that comes later sees the
  // empty handle and does not subscribe again.
  handle_.clear();
  // The callback is moved out before it runs, so a second Finish finds none and the answer is
  // heard once.
  if (Done done = std::exchange(done_, nullptr)) done(answer);
}

}  // namespace conveyor::mainwindow

/*
 * Gets a picture of the whole screen from the desktop portal and turns it into a 24-bit capture.
 * Request opens a PortalRequest, and its answer must pass the tests for a missing service, a
 * refusal and a local file before ReadPortalPicture checks and decodes the file. Probe only asks
 * for the interface's version, apart from any open request. request_ is set while a request is
 * open, which is how a second one is turned away.
 */
#include "mainwindow/capture/PortalScreenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QImage>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <utility>

#include "mainwindow/capture/PortalRequest.h"

namespace conveyor::mainwindow {

namespace {

// Larger than any screen; a bigger file is not a screenshot.
constexpr qint64 kMaxPictureBytes = qint64{1} << 30;
// Tested on both width and height: 32768 still passes, 32769 is refused.
constexpr int kMaxSide = 32768;

std::string Said(const QString& text) { return text.toStdString(); }

std::string Errno(int error) { return std::strerror(error); }

}  // namespace

std::expected<capture::Capture, std::string> ReadPortalPicture(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_NONBLOCK
  // keeps it from hanging on a pipe that has no writer, which the regular-file test below then
  // refuses.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected("cannot open " + path + ": " + Errno(errno));
  struct stat st {};
  QByteArray bytes;
  std::string refused;
  // The tests look at the open descriptor rather than the path, so they hold for the very file
  // that is read, even if the name is given to another file meanwhile.
  if (::fstat(fd, &st) != 0)
    refused = "cannot read " + path + ": " + Errno(errno);
  else if (!S_ISREG(st.st_mode))
    refused = path + " is not a regular file";
  else if (st.st_uid != ::geteuid())
    refused = path + " belongs to another user";
  // The portal's file may lie in a shared folder under a fixed name:
  // another user could have linked one of ours there, or write into it.
  else if (st.st_nlink > 1)
    refused = path + " has other names (hard links), so it may not be the screenshot";
  else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    refused = path + " may be written by other users, so it may not be the screenshot";
  else if (st.st_size > kMaxPictureBytes)
    refused = path + " is too large for a screenshot";
  else {
    // The size found above fixes how much is read; bytes added to the file later are ignored. An
    // empty file skips the loop and fails at decoding.
    bytes.resize(static_cast<qsizetype>(st.st_size));
    qsizetype got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
      if (n < 0 && errno == EINTR) continue;
      // Zero means that the file ended before the size it had when tested, so the picture would be
      // incomplete.
      if (n <= 0) {
        refused = "cannot read " + path + (n < 0 ? ": " + Errno(errno) : ": cut short");
        break;
      }
      got += n;
    }
  }
  ::close(fd);
  // Returned only here, after the close, so that a refused file's descriptor is not leaked.
  if (!refused.empty()) return std::unexpected(refused);

  QImage image;
  if (!image.loadFromData(bytes) || image.isNull())
    return std::unexpected(path + " is not a picture Conveyor can read");
  if (image.width() > kMaxSide || image.height() > kMaxSide)
    return std::unexpected(path + " is larger than any screen");
  // The copy loop relies on this format's three bytes a pixel, in the order red, green, blue.
  image = image.convertToFormat(QImage::Format_RGB888);

  capture::Capture capture;
  capture.width = image.width();
  capture.height = image.height();
  capture.bitsPerPixel = 24;
  capture.rows.assign(capture.stride() * static_cast<std::size_t>(capture.height), 0);
  for (int y = 0; y < capture.height; ++y) {
    const uchar* in = image.constScanLine(y);
    std::uint8_t* out = capture.row(capture.height - 1 - y);
    for (int x = 0; x < capture.width; ++x, in += 3, out += 3) {
      // Red and blue change places, so a pixel of 10, 20, 30 is stored as 30, 20, 10.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
  return capture;
}

PortalScreenshot::PortalScreenshot(QObject* parent) : QObject(parent) {}

QString PortalScreenshot::NoService(const QString& errorName) {
  return QStringLiteral(
             "This desktop offers no screenshot service, so no capture can be made. Install "
             "the desktop portal's part for this desktop (xdg-desktop-portal-gnome on GNOME, "
             "xdg-desktop-portal-kde on Plasma, xdg-desktop-portal-wlr on sway and other "
             "wlroots desktops) and log in again") +
         (errorName.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(errorName)) +
         QLatin1Char('.');
}

void PortalScreenshot::Probe(std::function<void(const QString& missing)> done) {
  // The portal offers the interface only when a backend of its serves it.
  QDBusMessage get = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.freedesktop.portal.Screenshot") << QStringLiteral("version");
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // Even without a bus the answer comes from the event loop, so `done` never runs inside Probe.
    QTimer::singleShot(
        0, this, [done = std::move(done)] { done(NoService(QStringLiteral("no session bus"))); });
    return;
  }
  auto* watcher =
      new QDBusPendingCallWatcher(bus.asyncCall(get, static_cast<int>(timeout_.count())), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [done = std::move(done)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *w;
            // Any other failure (a slow portal) is said by the capture itself.
            // A portal without the interface answers a Get with InvalidArgs.
            const QString name = reply.isError() ? reply.error().name() : QString();
            // An empty name, from a reply without an error, matches neither test, so error() is
            // read only when there is one. Empty text means that the service was not found
            // missing, not that a capture will succeed.
            done(PortalRequest::Unserved(name) ||
                         name == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs")
                     ? NoService(reply.error().name())
                     : QString());
          });
}

PortalScreenshot::~PortalScreenshot() = default;

bool PortalScreenshot::Request(const QString& parentWindow, Done done) {
  if (pending()) return false;
  const auto answered = [this, done = std::move(done)](const PortalRequest::Answer& answer) {
    // Deleted later, since this code is running inside that request's own callback. request_ is
    // cleared before `done` is called, so `done` may start the next request at once.
    request_->deleteLater();
    request_ = nullptr;
    const QString what = QStringLiteral("screenshot portal");
    // This comes first because such an answer has error text too, and would otherwise get the
    // general refusal instead of the advice on what to install.
    if (PortalRequest::Unserved(answer.errorName)) {
      done(std::unexpected(NoService(answer.errorName).toStdString()));
      return;
    }
    if (!answer.error.isEmpty() || answer.response != 0) {
      done(std::unexpected(
          PortalRequest::Refusal(what, answer, QStringLiteral("a picture")).toStdString()));
      return;
    }
    // An answer without a uri gives an empty URL, which is not a local file and so is reported
    // below.
    const QUrl uri(answer.results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile()) {
      done(std::unexpected("The desktop's screenshot portal answered without a picture file" +
                           (uri.isEmpty() ? std::string() : " (" + Said(uri.toString()) + ")") +
                           "."));
      return;
    }
    std::expected<capture::Capture, std::string> picture =
        ReadPortalPicture(QFile::encodeName(uri.toLocalFile()).toStdString());
    if (!picture)
      picture = std::unexpected(
          "The desktop's screenshot portal's picture could not be used: " + picture.error() + ".");
    done(std::move(picture));
  };
  // Both options ask the portal to go ahead without a dialog of its own. The timeout is read here,
  // so SetTimeout affects the next request and not an open one.
  request_ = new PortalRequest(
      QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"),
      {parentWindow,
       QVariantMap{{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), false}}},
      timeout_, answered, this);
  return true;
}

}  // namespace conveyor::mainwindow

#include "mainwindow/capture/PortalScreenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QImage>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <utility>

namespace conveyor::mainwindow {

namespace {

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kRequestInterface = "org.freedesktop.portal.Request";
// Larger than any screen; a bigger file is not a screenshot.
constexpr qint64 kMaxPictureBytes = qint64{1} << 30;
constexpr int kMaxSide = 32768;

std::string Said(const QString& text) { return text.toStdString(); }

std::string Errno(int error) { return std::strerror(error); }

}  // namespace

std::expected<capture::Capture, std::string> ReadPortalPicture(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected("cannot open " + path + ": " + Errno(errno));
  struct stat st {};
  QByteArray bytes;
  std::string refused;
  if (::fstat(fd, &st) != 0)
    refused = "cannot read " + path + ": " + Errno(errno);
  else if (!S_ISREG(st.st_mode))
    refused = path + " is not a regular file";
  else if (st.st_uid != ::geteuid())
    refused = path + " belongs to another user";
  else if (st.st_size > kMaxPictureBytes)
    refused = path + " is too large for a screenshot";
  else {
    bytes.resize(static_cast<qsizetype>(st.st_size));
    qsizetype got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        refused = "cannot read " + path + (n < 0 ? ": " + Errno(errno) : ": cut short");
        break;
      }
      got += n;
    }
  }
  ::close(fd);
  if (!refused.empty()) return std::unexpected(refused);

  QImage image;
  if (!image.loadFromData(bytes) || image.isNull())
    return std::unexpected(path + " is not a picture Conveyor can read");
  if (image.width() > kMaxSide || image.height() > kMaxSide)
    return std::unexpected(path + " is larger than any screen");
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
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
  return capture;
}

PortalScreenshot::PortalScreenshot(QObject* parent) : QObject(parent) {
  timeout_.setSingleShot(true);
  timeout_.setInterval(std::chrono::seconds(5));
  connect(&timeout_, &QTimer::timeout, this, [this] {
    // Asked the user after all, or stuck: end the request so no dialog
    // stays behind, and say so.
    if (!handle_.isEmpty())
      QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
          QString::fromLatin1(kPortalService), handle_, QString::fromLatin1(kRequestInterface),
          QStringLiteral("Close")));
    Finish(std::unexpected("The desktop's screenshot portal did not answer within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::milliseconds(timeout_.interval()))
                                              .count()) +
                           " seconds (it may be waiting for an answer in a dialog of its own)."));
  });
}

PortalScreenshot::~PortalScreenshot() { StopListening(); }

bool PortalScreenshot::Request(const QString& parentWindow, Done done) {
  if (pending()) return false;
  done_ = std::move(done);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    const QString why = bus.lastError().message();
    QTimer::singleShot(0, this, [this, why] {
      Finish(
          std::unexpected("The desktop's screenshot portal cannot be reached: there is no "
                          "session bus" +
                          (why.isEmpty() ? std::string() : " (" + Said(why) + ")") + "."));
    });
    return true;
  }
  // The answer comes as a signal on a path made from our name and a token
  // of ours; listen there before asking, or a quick portal's answer is lost.
  // Unique for the connection, whichever object asks.
  static unsigned requests = 0;
  serial_ = ++requests;
  const QString token =
      QStringLiteral("conveyor_%1_%2").arg(QCoreApplication::applicationPid()).arg(serial_);
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  Listen(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
      QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
  call << parentWindow
       << QVariantMap{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("interactive"), false},
                      {QStringLiteral("modal"), false}};
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  const unsigned serial = serial_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, serial](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            if (serial != serial_ || !pending()) return;  // an earlier request's answer
            const QDBusPendingReply<QDBusObjectPath> reply = *answered;
            if (reply.isError()) {
              Finish(std::unexpected("The desktop's screenshot portal refused the request: " +
                                     Said(reply.error().name()) + " (" +
                                     Said(reply.error().message()) + ")."));
              return;
            }
            // Older portals choose the path themselves.
            if (const QString path = reply.value().path(); path != handle_) Listen(path);
          });
  timeout_.start();
  return true;
}

void PortalScreenshot::Listen(const QString& handle) {
  StopListening();
  handle_ = handle;
  QDBusConnection::sessionBus().connect(
      QString::fromLatin1(kPortalService), handle_, QString::fromLatin1(kRequestInterface),
      QStringLiteral("Response"), this, SLOT(OnResponse(uint, QVariantMap)));
}

void PortalScreenshot::StopListening() {
  if (handle_.isEmpty()) return;
  QDBusConnection::sessionBus().disconnect(
      QString::fromLatin1(kPortalService), handle_, QString::fromLatin1(kRequestInterface),
      QStringLiteral("Response"), this, SLOT(OnResponse(uint, QVariantMap)));
  handle_.clear();
}

void PortalScreenshot::OnResponse(uint response, const QVariantMap& results) {
  if (!pending()) return;
  if (response == 1) {
    Finish(std::unexpected(std::string(
        "The desktop's screenshot portal answered that the screenshot was cancelled.")));
    return;
  }
  if (response != 0) {
    Finish(std::unexpected("The desktop's screenshot portal refused the screenshot (response " +
                           std::to_string(response) + ")."));
    return;
  }
  const QUrl uri(results.value(QStringLiteral("uri")).toString());
  if (!uri.isLocalFile()) {
    Finish(std::unexpected("The desktop's screenshot portal answered without a picture file" +
                           (uri.isEmpty() ? std::string() : " (" + Said(uri.toString()) + ")") +
                           "."));
    return;
  }
  std::expected<capture::Capture, std::string> picture =
      ReadPortalPicture(QFile::encodeName(uri.toLocalFile()).toStdString());
  if (!picture)
    picture = std::unexpected(
        "The desktop's screenshot portal's picture could not be used: " + picture.error() + ".");
  Finish(std::move(picture));
}

void PortalScreenshot::Finish(std::expected<capture::Capture, std::string> picture) {
  timeout_.stop();
  StopListening();
  if (Done done = std::exchange(done_, nullptr)) done(std::move(picture));
}

}  // namespace conveyor::mainwindow

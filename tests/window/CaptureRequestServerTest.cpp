// `conveyor --capture` served without blocking the window: a connection
// that says nothing holds up neither the loop nor another request, and is
// closed after the deadline.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstring>

#include "mainwindow/capture/CaptureRequestServer.h"
#include "support/TempDir.h"

using conveyor::mainwindow::CaptureRequestServer;

namespace {

int Connect(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  return fd;
}

}  // namespace

class CaptureRequestServerTest : public QObject {
  Q_OBJECT

 private slots:
  void ASilentClientHoldsUpNothing() {
    conveyor::test::TempDir dir;
    const auto path = dir / "capture.socket";
    auto listener = conveyor::capture::CaptureListener::Listen(path);
    QVERIFY(listener.has_value());
    CaptureRequestServer server(*listener);
    QSignalSpy requested(&server, &CaptureRequestServer::requested);

    const int silent = Connect(path);
    QVERIFY(silent >= 0);
    QTRY_COMPARE(server.pending(), std::size_t{1});
    // The loop goes on turning while the client says nothing: other timers
    // fire while it is still pending (not dropped to free the loop).
    int ticks = 0;
    std::size_t pendingAtFifthTick = 0;
    QTimer other;
    connect(&other, &QTimer::timeout, [&] {
      if (++ticks == 5) pendingAtFifthTick = server.pending();
    });
    other.start(10);
    QTRY_VERIFY2(ticks >= 5, "the loop stood still while a client said nothing");
    QCOMPARE(pendingAtFifthTick, std::size_t{1});

    // Another asks meanwhile: served before the silent one's deadline,
    // which still waits.
    const int asking = Connect(path);
    QVERIFY(asking >= 0);
    QCOMPARE(::send(asking, "capture\n", 8, 0), ssize_t{8});
    QVERIFY(requested.wait(5000));
    QCOMPARE(server.pending(), std::size_t{1});
    conveyor::capture::Answer(requested.at(0).at(0).toInt(),
                              {conveyor::capture::CaptureAnswer::Kind::Off, {}});
    char answer[64] = {};
    QVERIFY(::recv(asking, answer, sizeof answer - 1, 0) > 0);
    QVERIFY(QByteArray(answer).startsWith("off"));

    // The silent one is closed after the deadline, unanswered.
    QTRY_COMPARE_WITH_TIMEOUT(server.pending(), std::size_t{0}, 5000);
    char byte;
    QCOMPARE(::recv(silent, &byte, 1, 0), ssize_t{0});
    QCOMPARE(requested.count(), 1);
    ::close(silent);
    ::close(asking);
  }
};

QTEST_GUILESS_MAIN(CaptureRequestServerTest)
#include "CaptureRequestServerTest.moc"

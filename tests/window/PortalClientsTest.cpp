// The desktop portal's clients against a stand-in portal on a private
// session bus (fake_portal.py runs this program): each answer the
// screenshot portal may give and the picture file it hands back; the hot
// key bound through the shortcuts portal; and capture mode on Wayland, where
// a request is captured through the portal and no key is grabbed.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <expected>
#include <optional>
#include <string>

#include "mainwindow/capture/CaptureController.h"
#include "mainwindow/capture/PortalScreenshot.h"
#include "mainwindow/capture/PortalShortcut.h"
#include "support/ScriptedSink.h"

using conveyor::capture::Capture;
using conveyor::capture::DesktopSession;
using conveyor::mainwindow::CaptureController;
using conveyor::mainwindow::CaptureOutcome;
using conveyor::mainwindow::Grabbed;
using conveyor::mainwindow::PortalScreenshot;
using conveyor::mainwindow::PortalShortcut;
using conveyor::mainwindow::ReadPortalPicture;

namespace {

using Answer = std::expected<Capture, std::string>;

// Asks the stand-in, which answers as `parent` says, and waits for `done`.
std::optional<Answer> Ask(PortalScreenshot& portal, const QString& parent) {
  std::optional<Answer> answer;
  if (!portal.Request(parent, [&](Answer a) { answer = std::move(a); })) return std::nullopt;
  if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10000)) return std::nullopt;
  return answer;
}

// A small picture with a different colour in each corner, as a PNG.
QString WriteShot(const QString& folder, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(10, 20, 30));
  image.setPixelColor(0, 0, QColor(255, 0, 0));
  image.setPixelColor(width - 1, 0, QColor(0, 255, 0));
  image.setPixelColor(0, height - 1, QColor(0, 0, 255));
  image.setPixelColor(width - 1, height - 1, QColor(1, 2, 3));
  const QString path = folder + QStringLiteral("/shot.png");
  image.save(path);
  return path;
}

// The B, G, R bytes of the pixel at (x, y) counted from the top.
QByteArray Pixel(Capture& capture, int x, int y) {
  const std::uint8_t* p = capture.row(capture.height - 1 - y) + 3 * x;
  return QByteArray(reinterpret_cast<const char*>(p), 3);
}

// What the stand-in counts: "closed" requests, open "sessions".
uint Counted(const char* what) {
  QDBusInterface portal(QStringLiteral("org.freedesktop.portal.Desktop"),
                        QStringLiteral("/org/freedesktop/portal/desktop"),
                        QStringLiteral("org.freedesktop.portal.Screenshot"));
  return portal.property(what).toUInt();
}

bool HasShortcutsPortal() {
  QDBusInterface portal(QStringLiteral("org.freedesktop.portal.Desktop"),
                        QStringLiteral("/org/freedesktop/portal/desktop"),
                        QStringLiteral("org.freedesktop.portal.GlobalShortcuts"));
  return portal.property("version").isValid();
}

}  // namespace

class PortalScreenshotTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                 QStringLiteral("org.freedesktop.portal.Desktop")),
             "run by fake_portal.py on a private bus");
  }

  void thePictureComesBackBottomUpInBgr() {
    QTemporaryDir folder;
    const QString shot = WriteShot(folder.path(), 7, 5);
    PortalScreenshot portal;
    std::optional<Answer> answer = Ask(portal, QStringLiteral("answer:0:") + shot);
    QVERIFY(answer.has_value());
    QVERIFY2(answer->has_value(), answer->has_value() ? "" : answer->error().c_str());
    Capture& capture = **answer;
    QCOMPARE(capture.width, 7);
    QCOMPARE(capture.height, 5);
    QCOMPARE(capture.bitsPerPixel, 24);
    QCOMPARE(capture.rows.size(), std::size_t{24 * 5});  // rows padded to 4 bytes
    QCOMPARE(Pixel(capture, 0, 0), QByteArray("\x00\x00\xff", 3));
    QCOMPARE(Pixel(capture, 6, 0), QByteArray("\x00\xff\x00", 3));
    QCOMPARE(Pixel(capture, 0, 4), QByteArray("\xff\x00\x00", 3));
    QCOMPARE(Pixel(capture, 6, 4), QByteArray("\x03\x02\x01", 3));
    QCOMPARE(Pixel(capture, 3, 2), QByteArray("\x1e\x14\x0a", 3));
  }

  void eachRefusalIsSaidInWords() {
    QTemporaryDir folder;
    const QString shot = WriteShot(folder.path(), 4, 4);
    const struct {
      QString parent;
      const char* said;
    } cases[] = {
        {QStringLiteral("answer:1:") + shot, "answered that the user cancelled the request"},
        {QStringLiteral("answer:2:") + shot,
         "ended the request without a picture (response 2); the user did not cancel it"},
        {QStringLiteral("answer:3:") + shot, "ended the request without a picture (response 3)"},
        {QStringLiteral("answer:0:"), "answered without a picture file"},
        {QStringLiteral("error"),
         "could not be used: org.freedesktop.portal.Error.NotAllowed (screenshots are not "
         "allowed here)"},
        {QStringLiteral("answer:0:") + folder.path() + QStringLiteral("/missing.png"),
         "cannot open"},
    };
    for (const auto& c : cases) {
      PortalScreenshot portal;
      const std::optional<Answer> answer = Ask(portal, c.parent);
      QVERIFY2(answer.has_value(), qPrintable(c.parent));
      QVERIFY2(!answer->has_value(), qPrintable(c.parent));
      QVERIFY2(QString::fromStdString(answer->error()).contains(QLatin1String(c.said)),
               answer->error().c_str());
      QVERIFY(!portal.pending());
    }
  }

  void theProbeFindsTheService() {
    PortalScreenshot portal;
    std::optional<QString> missing;
    portal.Probe([&](const QString& why) { missing = why; });
    QTRY_VERIFY(missing.has_value());
    QCOMPARE(*missing, QString());
  }

  // A portal that never answers (it asks the user, or hangs) is given up
  // on, its request closed; one request at a time meanwhile.
  void aSilentPortalTimesOut() {
    PortalScreenshot portal;
    portal.SetTimeout(std::chrono::milliseconds(300));
    const uint closedBefore = Counted("closed");
    std::optional<Answer> answer;
    QVERIFY(portal.Request(QStringLiteral("silent"), [&](Answer a) { answer = std::move(a); }));
    QVERIFY(!portal.Request(QStringLiteral("silent"), [](Answer) {}));
    QVERIFY(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    QVERIFY(!answer->has_value());
    QVERIFY2(QString::fromStdString(answer->error()).contains(QLatin1String("did not answer")),
             answer->error().c_str());
    QVERIFY(QTest::qWaitFor([&] { return Counted("closed") == closedBefore + 1; }, 5000));
  }

  // The portal's folder may be shared: a link, a file with another name
  // (a hard link another user made to one of ours), one others may write
  // or another user's file put where the answer points is not taken for
  // the screen.
  void onlyAPictureFileOfOursIsRead() {
    QTemporaryDir folder;
    const QString shot = WriteShot(folder.path(), 4, 4);
    QVERIFY(ReadPortalPicture(QFile::encodeName(shot).toStdString()).has_value());
    const QString link = folder.path() + QStringLiteral("/link.png");
    QVERIFY(QFile::link(shot, link));
    QTemporaryDir linked, groupWritable, otherWritable;
    const QString twice = WriteShot(linked.path(), 4, 4);
    QCOMPARE(::link(QFile::encodeName(twice).constData(),
                    QFile::encodeName(linked.path() + QStringLiteral("/other.png")).constData()),
             0);
    const QString group = WriteShot(groupWritable.path(), 4, 4);
    QCOMPARE(::chmod(QFile::encodeName(group).constData(), 0664), 0);
    const QString other = WriteShot(otherWritable.path(), 4, 4);
    QCOMPARE(::chmod(QFile::encodeName(other).constData(), 0646), 0);
    const QString text = folder.path() + QStringLiteral("/notes.png");
    QFile notes(text);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture");
    notes.close();
    const QString fifo = folder.path() + QStringLiteral("/fifo.png");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct {
      QString path;
      const char* said;
    } cases[] = {
        {link, "cannot open"},
        {text, "is not a picture"},
        {fifo, "is not a regular file"},
        {folder.path(), "is not a regular file"},
        {twice, "has other names (hard links)"},
        {group, "may be written by other users"},
        {other, "may be written by other users"},
    };
    for (const auto& c : cases) {
      const Answer answer = ReadPortalPicture(QFile::encodeName(c.path).toStdString());
      QVERIFY2(!answer.has_value(), qPrintable(c.path));
      QVERIFY2(QString::fromStdString(answer.error()).contains(QLatin1String(c.said)),
               answer.error().c_str());
    }
    if (::geteuid() == 0) {
      const QString theirs = WriteShot(folder.path() + QStringLiteral("/"), 4, 4);
      QCOMPARE(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
      const Answer answer = ReadPortalPicture(QFile::encodeName(theirs).toStdString());
      QVERIFY(!answer.has_value());
      QVERIFY2(QString::fromStdString(answer.error()).contains(QLatin1String("another user")),
               answer.error().c_str());
    }
  }

  // Capture mode on Wayland: Start grabs nothing and says so; a request is
  // captured through the portal and hears the file; an area that needs the
  // active window is taken as the whole screen, said once.
  void waylandCaptureModeGoesThroughThePortal() {
    QTemporaryDir folder;
    const QString shot = WriteShot(folder.path(), 6, 3);
    CaptureController controller(DesktopSession::kWayland);
    QVERIFY(controller.Start(0x76, 2) == CaptureController::Started::kWithoutHotKey);
    QVERIFY(controller.active());
    controller.SetPortalParent(QStringLiteral("answer:0:") + shot);
    QSignalSpy notices(&controller, &CaptureController::notice);

    for (const int area : {1, 2}) {
      int pair[2];
      QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      std::optional<Grabbed> grabbed;
      bool reported = false;
      controller.Capture(
          pair[0], area,
          [&](Grabbed g) {
            grabbed = std::move(g);
            return CaptureOutcome{area, "cap0001.bmp", "/shots/cap0001.bmp", 0, {}, {}};
          },
          [&](const CaptureOutcome&) { reported = true; });
      QVERIFY(QTest::qWaitFor([&] { return reported; }, 10000));
      QVERIFY(grabbed.has_value() && grabbed->has_value());
      QCOMPARE((*grabbed)->width, 6);
      char answer[64] = {};
      QVERIFY(::recv(pair[1], answer, sizeof answer - 1, 0) > 0);
      QVERIFY2(QByteArray(answer).contains("/shots/cap0001.bmp"), answer);
      ::close(pair[1]);
    }
    QCOMPARE(notices.count(), 1);
    QVERIFY(notices.at(0).at(0).toString().contains(QLatin1String("whole screen")));

    // A refusal reaches the request with the portal's words.
    controller.SetPortalParent(QStringLiteral("answer:2:"));
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    bool reported = false;
    controller.Capture(
        pair[0], 0,
        [&](Grabbed g) {
          CaptureOutcome failed;
          failed.message = 611;
          failed.detail = g.has_value() ? std::string() : g.error().detail;
          return failed;
        },
        [&](const CaptureOutcome&) { reported = true; });
    QVERIFY(QTest::qWaitFor([&] { return reported; }, 10000));
    char answer[256] = {};
    QVERIFY(::recv(pair[1], answer, sizeof answer - 1, 0) > 0);
    QVERIFY2(QByteArray(answer).contains(
                 "screenshot portal ended the request without a picture (response 2)"),
             answer);
    ::close(pair[1]);
  }

  // Without a report of its own the controller tells the user: a capture
  // is said with where it went (and that the whole screen was taken), a
  // failure or numbers run out show their message and end capture mode;
  // capture mode's turning on and off is signalled.
  void theControllerTellsWhatCameOfACapture() {
    QTemporaryDir folder;
    const QString shot = WriteShot(folder.path(), 6, 3);
    conveyor::test::ScriptedSink sink;
    CaptureController controller(DesktopSession::kWayland);
    controller.SetMessages(&sink);
    QSignalSpy started(&controller, &CaptureController::started);
    QSignalSpy stopped(&controller, &CaptureController::stopped);
    QSignalSpy said(&controller, &CaptureController::said);
    QSignalSpy captured(&controller, &CaptureController::captured);
    QSignalSpy notBound(&controller, &CaptureController::keyNotBound);
    QVERIFY(controller.Start(0x76, 2) == CaptureController::Started::kWithoutHotKey);
    QCOMPARE(started.count(), 1);
    // The desktop's answer about the key (its session, if any, is made by
    // then and closes with capture mode) is said in words.
    QTRY_COMPARE(notBound.count(), 1);
    QVERIFY2(said.last().at(0).toString().endsWith(
                 QLatin1String(" in its keyboard settings captures the screen.")),
             qPrintable(said.last().at(0).toString()));
    QVERIFY(std::any_of(said.begin(), said.end(), [](const QList<QVariant>& args) {
      return args.at(0).toString() ==
             QLatin1String("Capturing is on. The desktop is asked for the hot key CTRL+F7.");
    }));
    // A desktop that has a screenshot service hears nothing about one.
    QVERIFY(std::none_of(said.begin(), said.end(), [](const QList<QVariant>& args) {
      return args.at(0).toString().contains(QLatin1String("screenshot service"));
    }));

    controller.SetPortalParent(QStringLiteral("answer:0:") + shot);
    controller.Capture(-1, 1, [](Grabbed) {
      return CaptureOutcome{1, "cap0001.bmp", "/shots/cap0001.bmp", 0, {}, {}};
    });
    QVERIFY(captured.wait(10000));
    QCOMPARE(captured.at(0).at(0).toString(), QStringLiteral("cap0001.bmp"));
    const QString sentence = captured.at(0).at(1).toString();
    QVERIFY2(sentence.startsWith(QLatin1String("Captured the screen into /shots/cap0001.bmp. ")) &&
                 sentence.contains(QLatin1String("whole screen")),
             qPrintable(sentence));
    QVERIFY(sink.shown.empty());
    QCOMPARE(stopped.count(), 0);

    // The portal refuses: 611 with its words, and capture mode ends.
    controller.SetPortalParent(QStringLiteral("answer:2:"));
    controller.Capture(-1, 0, [](Grabbed g) {
      CaptureOutcome failed;
      failed.message = 611;
      failed.detail = g.has_value() ? std::string() : g.error().detail;
      return failed;
    });
    QVERIFY(stopped.wait(10000));
    QCOMPARE(sink.shown.size(), std::size_t{1});
    QCOMPARE(sink.shown.at(0).number, 611);
    QVERIFY2(sink.shown.at(0).detail.find("without a picture (response 2)") != std::string::npos,
             sink.shown.at(0).detail.c_str());
    QVERIFY(!controller.active());
    QCOMPARE(captured.count(), 1);
    QTRY_COMPARE(Counted("sessions"), 0u);  // the key's session closed with capture mode

    // No number left: counted, nothing to show, 613, and capture mode ends.
    QVERIFY(controller.Start(0x76, 2) == CaptureController::Started::kWithoutHotKey);
    QCOMPARE(started.count(), 2);
    QTRY_COMPARE(notBound.count(), 2);
    controller.SetPortalParent(QStringLiteral("answer:0:") + shot);
    controller.Capture(-1, 0, [](Grabbed) {
      return CaptureOutcome{
          static_cast<int>(conveyor::capture::kMaxCaptures) + 1, {}, {}, 0, {}, {}};
    });
    QVERIFY(stopped.wait(10000));
    QCOMPARE(captured.count(), 2);
    QCOMPARE(captured.at(1).at(0).toString(), QString());
    QCOMPARE(sink.shown.size(), std::size_t{2});
    QCOMPARE(sink.shown.at(1).number, 613);
    QTRY_COMPARE(Counted("sessions"), 0u);
  }
};

class PortalShortcutTest : public QObject {
  Q_OBJECT

 private slots:
  void theTriggerIsWrittenAsThePortalReadsIt() {
    const struct {
      int key, modifiers;
      const char* trigger;
    } cases[] = {{0x76, 2, "CTRL+F7"},
                 {0x70, 7, "CTRL+ALT+SHIFT+F1"},
                 {0x79, 0, "F10"},
                 {0x74, 4, "SHIFT+F5"}};
    for (const auto& c : cases)
      QCOMPARE(PortalShortcut::Trigger(c.key, c.modifiers), QString::fromLatin1(c.trigger));
  }

  // Start on Wayland asks the desktop for the key; once bound, a press
  // there is a press of the hot key, and Stop closes the portal's session.
  void theBoundKeyCaptures() {
    if (!HasShortcutsPortal()) QSKIP("the stand-in runs without the shortcuts portal");
    CaptureController controller(DesktopSession::kWayland);
    // The page teaches the key chosen there once the desktop has said it binds one.
    QCOMPARE(controller.hotKeys(), conveyor::window::HotKeys::kBoundByUser);
    QTRY_COMPARE(controller.hotKeys(), conveyor::window::HotKeys::kAskedOfDesktop);
    controller.SetPortalParent(QStringLiteral("bind:ok"));
    QSignalSpy bound(&controller, &CaptureController::keyBound);
    QSignalSpy pressed(&controller, &CaptureController::hotKeyPressed);
    QVERIFY(controller.Start(0x76, 2) == CaptureController::Started::kWithoutHotKey);
    QVERIFY(bound.wait(5000));
    QCOMPARE(bound.at(0).at(0).toString(), QStringLiteral("CTRL+F7 (fake)"));
    QCOMPARE(Counted("sessions"), 1u);
    QVERIFY(pressed.wait(5000));
    controller.Stop();
    QTRY_COMPARE(Counted("sessions"), 0u);
  }

  void aDeclinedKeyIsSaid() {
    if (!HasShortcutsPortal()) QSKIP("the stand-in runs without the shortcuts portal");
    CaptureController controller(DesktopSession::kWayland);
    controller.SetPortalParent(QStringLiteral("bind:refuse"));
    QSignalSpy notBound(&controller, &CaptureController::keyNotBound);
    QVERIFY(controller.Start(0x76, 2) == CaptureController::Started::kWithoutHotKey);
    QVERIFY(notBound.wait(5000));
    QVERIFY2(notBound.at(0).at(0).toString().contains(QLatin1String("cancelled")),
             qPrintable(notBound.at(0).at(0).toString()));
    QVERIFY(controller.active());  // requests still capture
    controller.Stop();
    QTRY_COMPARE(Counted("sessions"), 0u);
  }

  // A desktop without the shortcuts portal (Debian 12's): said as such,
  // with nothing to explain, and capture mode stays on.
  void noShortcutsPortal() {
    if (HasShortcutsPortal()) QSKIP("the stand-in runs with the shortcuts portal");
    CaptureController controller(DesktopSession::kWayland);
    QSignalSpy known(&controller, &CaptureController::hotKeysKnown);
    QSignalSpy notBound(&controller, &CaptureController::keyNotBound);
    QVERIFY(controller.Start(0x76, 2) == CaptureController::Started::kWithoutHotKey);
    QVERIFY(notBound.wait(5000));
    QCOMPARE(notBound.at(0).at(0).toString(), QString());
    QVERIFY(controller.active());
    QTRY_COMPARE(known.count(), 1);
    QCOMPARE(controller.hotKeys(), conveyor::window::HotKeys::kBoundByUser);
  }
};

// A session bus with no portal to start, as where the portal's backend for
// the desktop is not installed: every call is answered ServiceUnknown.
class NoPortalTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
                 QStringLiteral("org.freedesktop.portal.Desktop")),
             "run on a bus without the portal");
  }

  // Start says at once, in words, that no capture can be made and what to
  // install, beside what it says of the key; each capture says the same.
  void noScreenshotServiceIsSaidAtStart() {
    conveyor::test::ScriptedSink sink;
    CaptureController controller(DesktopSession::kWayland);
    controller.SetMessages(&sink);
    QSignalSpy said(&controller, &CaptureController::said);
    QSignalSpy notBound(&controller, &CaptureController::keyNotBound);
    QVERIFY(controller.Start(0x76, 2) == CaptureController::Started::kWithoutHotKey);
    QVERIFY(controller.active());
    QTRY_COMPARE(notBound.count(), 1);
    QTRY_VERIFY2(said.last().at(0).toString().startsWith(
                     QLatin1String("This desktop offers no screenshot service")),
                 qPrintable(said.last().at(0).toString()));
    const QString sentence = said.last().at(0).toString();
    for (const char* part : {"xdg-desktop-portal-gnome", "xdg-desktop-portal-kde",
                             "xdg-desktop-portal-wlr", "gives no program a hot key"})
      QVERIFY2(sentence.contains(QLatin1String(part)), qPrintable(sentence));
    QVERIFY(sink.shown.empty());

    controller.Capture(-1, 0, [](Grabbed g) {
      CaptureOutcome failed;
      failed.result = -1;
      failed.message = 611;
      failed.detail = g.has_value() ? std::string() : g.error().detail;
      return failed;
    });
    QTRY_COMPARE(sink.shown.size(), std::size_t{1});
    QCOMPARE(sink.shown.at(0).number, 611);
    QVERIFY2(sink.shown.at(0).detail.starts_with("This desktop offers no screenshot service") &&
                 sink.shown.at(0).detail.find("ServiceUnknown") != std::string::npos,
             sink.shown.at(0).detail.c_str());
    QVERIFY(!controller.active());
  }

  void theProbeSaysWhatIsMissing() {
    PortalScreenshot portal;
    std::optional<QString> missing;
    portal.Probe([&](const QString& why) { missing = why; });
    QTRY_VERIFY(missing.has_value());
    QVERIFY2(missing->contains(QLatin1String("no screenshot service")), qPrintable(*missing));
  }
};

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (qEnvironmentVariableIsSet("CONVEYOR_TEST_NO_PORTAL")) {
    NoPortalTest noPortal;
    return QTest::qExec(&noPortal, argc, argv);
  }
  PortalScreenshotTest screenshots;
  PortalShortcutTest shortcuts;
  return QTest::qExec(&screenshots, argc, argv) | QTest::qExec(&shortcuts, argc, argv);
}

#include "PortalClientsTest.moc"

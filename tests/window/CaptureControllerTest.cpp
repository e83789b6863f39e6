// Capture mode's controller on its own (no X11 here): what a request hears
// for each outcome, and that nothing is captured while capture mode is off.
#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include "capture/CaptureStore.h"
#include "mainwindow/capture/CaptureController.h"
#include "support/ScriptedSink.h"

using conveyor::capture::CaptureAnswer;
using conveyor::mainwindow::AnswerFor;
using conveyor::mainwindow::CaptureController;
using conveyor::mainwindow::CaptureOutcome;

// Checks AnswerFor as a plain mapping from outcome to answer, then the controller itself over a
// real socket while capture is off.
class CaptureControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void EachOutcomeIsAnswered() {
    // Each row pairs an outcome with the answer's kind and exact text. A successful outcome
    // answers with its full path. A failed one answers with its message, and further detail goes
    // on a second line: 611 with 7 gives "Capture error." and then "[7]". The last row has no
    // message number, and its index, one past kMaxCaptures, alone selects the text.
    const struct {
      const char* what;
      CaptureOutcome outcome;
      CaptureAnswer::Kind kind;
      const char* text;
    } cases[] = {
        {"made",
         {3, "cap0003.bmp", "/shots/cap0003.bmp", 0, {}, {}},
         CaptureAnswer::Kind::Captured,
         "/shots/cap0003.bmp"},
        {"the grab failed",
         {-1, {}, {}, 611, 7, {}},
         CaptureAnswer::Kind::Failed,
         "Capture error.\n[7]"},
        {"not written",
         {-1, {}, {}, 610, {}, {}},
         CaptureAnswer::Kind::Failed,
         "The capture file can not be created."},
        {"the portal said no",
         {-1, {}, {}, 611, {}, "The desktop's screenshot portal refused the screenshot."},
         CaptureAnswer::Kind::Failed,
         "Capture error.\nThe desktop's screenshot portal refused the screenshot."},
        {"no number left",
         {static_cast<int>(conveyor::capture::kMaxCaptures) + 1, {}, {}, 0, {}, {}},
         CaptureAnswer::Kind::Failed,
         "Too many files captured."},
    };
    for (const auto& c : cases) {
      const CaptureAnswer answer = AnswerFor(c.outcome);
      // The row's label is printed on failure, since the loop would otherwise not tell which case
      // broke.
      QVERIFY2(answer.kind == c.kind, c.what);
      QCOMPARE(QString::fromStdString(answer.text), QString::fromLatin1(c.text));
    }
  }

  // Off (and there is no X11 screen to turn it on here): turning it on is
  // refused with 603, a request hears "off" at once, nothing is written and
  // nothing is reported.
  void NothingIsCapturedWhileOff() {
    CaptureController controller(conveyor::capture::DesktopSession::kNone);
    conveyor::test::ScriptedSink sink;
    controller.SetMessages(&sink);
    QSignalSpy started(&controller, &CaptureController::started);
    QVERIFY(controller.Start(0x74, 0) == CaptureController::Started::kNoScreen);
    QVERIFY(!controller.active());
    QCOMPARE(started.count(), 0);
    // The count is checked first, as at(0) needs an entry; it also proves the refusal was shown
    // just once.
    QCOMPARE(sink.shown.size(), std::size_t{1});
    QCOMPARE(sink.shown.at(0).number, 603);
    // A connected pair takes the place of a requesting client: the controller answers on pair[0]
    // and the test listens on pair[1].
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    bool wrote = false, reported = false;
    controller.Capture(
        pair[0], 0,
        [&](conveyor::mainwindow::Grabbed) {
          // Both callbacks only raise a flag, so the check at the end can tell whether either ran.
          wrote = true;
          return CaptureOutcome{};
        },
        [&](const CaptureOutcome&) { reported = true; });
    // Zero-filled and read one byte short, so the text stays terminated for QByteArray.
    char answer[16] = {};
    QVERIFY(::recv(pair[1], answer, sizeof answer - 1, 0) > 0);
    QCOMPARE(QByteArray(answer), QByteArray("off\n"));
    QVERIFY(!wrote && !reported);
    ::close(pair[1]);
  }
};

int main(int argc, char** argv) {
  // The application object comes first, so it exists before the test makes a controller and
  // outlives it.
  QGuiApplication app(argc, argv);
  CaptureControllerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "CaptureControllerTest.moc"

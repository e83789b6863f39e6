// Select Sound's session on its own, with a stand-in for SoundPick whose
// behaviour comes from PICKER_HELPER: how each ending is said, and that the
// window's loop keeps turning while SoundPick is open.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdlib>

#include "mainwindow/memo/SoundPickSession.h"

using conveyor::mainwindow::SoundPickSession;

class SoundPickSessionTest : public QObject {
  Q_OBJECT

 private slots:
  void EachEndingIsSaid() {
    const struct {
      const char* mode;
      const char* program;
      const char* signal;
    } cases[] = {
        {"choose", PICKER_HELPER, "picked"},
        {"cancel", PICKER_HELPER, "cancelled"},
        {"silent", PICKER_HELPER, "cancelled"},  // ended without answering
        {"choose", "/nonexistent/SoundPick.mdl", "programMissing"},
    };
    for (const auto& c : cases) {
      qputenv("PICKER_HELPER", c.mode);
      SoundPickSession session(c.program);
      QSignalSpy picked(&session, &SoundPickSession::picked);
      QSignalSpy cancelled(&session, &SoundPickSession::cancelled);
      QSignalSpy missing(&session, &SoundPickSession::programMissing);
      QVERIFY(session.Start(0, "/music", {"Open", "Cancel", "Play Sound", "Stop"}));
      QTRY_VERIFY_WITH_TIMEOUT(!session.running(), 10000);
      const QString said = QString::fromLatin1(c.signal);
      QCOMPARE(picked.count(), said == QStringLiteral("picked") ? 1 : 0);
      QCOMPARE(cancelled.count(), said == QStringLiteral("cancelled") ? 1 : 0);
      QCOMPARE(missing.count(), said == QStringLiteral("programMissing") ? 1 : 0);
      if (!picked.isEmpty())
        QCOMPARE(picked.at(0).at(0).value<std::string>(), std::string("/music/chosen.wav"));
    }
  }

  // While SoundPick is open nothing waits: timers of the window fire, and a
  // second Start is refused until the first ends.
  void TheWindowKeepsTurning() {
    qputenv("PICKER_HELPER", "slow");
    SoundPickSession session(PICKER_HELPER);
    QVERIFY(session.Start(0, "/music", {"Open", "Cancel", "Play Sound", "Stop"}));
    QVERIFY(session.running());
    QVERIFY(!session.Start(0, "/music", {"Open", "Cancel", "Play Sound", "Stop"}));
    int ticks = 0;
    QTimer other;
    connect(&other, &QTimer::timeout, [&] { ++ticks; });
    other.start(10);
    QSignalSpy cancelled(&session, &SoundPickSession::cancelled);
    QTest::qWait(200);
    QVERIFY(ticks >= 5);
    QVERIFY(session.running());
    QVERIFY(cancelled.wait(10000));
    QVERIFY(!session.running());
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qRegisterMetaType<std::string>();
  SoundPickSessionTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "SoundPickSessionTest.moc"

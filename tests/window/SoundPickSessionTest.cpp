// Select Sound's session on its own, with a stand-in for SoundPick whose
// behaviour comes from PICKER_HELPER: how each ending is said, and that the
// window's loop keeps turning while SoundPick is open.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mainwindow/memo/SoundPickSession.h"
#include "wayland/Activation.h"

using conveyor::mainwindow::SoundPickSession;

namespace {

// This process's children, running or zombies, as "pid:state".
QStringList ChildrenOfOurs() {
  QStringList found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (name) state ppid ...: the name may hold blanks, so read after ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long parent = 0;
    if (rest >> state >> parent && parent == ::getpid())
      found << QString::fromStdString(entry.path().filename().string() + ":" + state);
  }
  return found;
}

}  // namespace

class SoundPickSessionTest : public QObject {
  Q_OBJECT

 private slots:
  // Where SoundPick opens: the folder of the row's memo, else where a memo
  // was last picked from, else the window's folder; each passed over when
  // it is not there (any more) or not a folder.
  void TheFolderSoundPickOpensIn() {
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const std::filesystem::path base = root.path().toStdString();
    const std::string memos = (base / "Memos").string(), last = (base / "Last").string(),
                      window = (base / "Window").string(), gone = (base / "Gone").string(),
                      file = (base / "file.txt").string();
    for (const auto& folder : {memos, last, window}) std::filesystem::create_directories(folder);
    std::ofstream(file) << "not a folder";
    const std::string memo = memos + "/chime.wav";  // the memo itself need not be there
    const struct {
      const char* name;
      std::string rowMemo, lastPicked, windowFolder, expected;
    } cases[] = {
        {"the row's memo", memo, last, window, memos},
        {"a row without a memo", "", last, window, last},
        {"the memo's folder gone", gone + "/chime.wav", last, window, last},
        {"the memo's folder is a file", file + "/chime.wav", last, window, last},
        {"nothing picked yet", "", "", window, window},
        {"the last folder gone", "", gone, window, window},
        {"the last folder is a file", "", file, window, window},
        {"all gone", gone + "/a.wav", gone, gone, ""},
        {"nothing at all", "", "", "", ""},
        {"a memo with no folder part", "chime.wav", last, window, last},
    };
    for (const auto& c : cases)
      QVERIFY2(conveyor::mainwindow::SoundPickFolder(c.rowMemo, c.lastPicked, c.windowFolder) ==
                   c.expected,
               c.name);
  }

  void EachEndingIsSaid() {
    const struct {
      const char* mode;
      const char* program;
      const char* signal;
    } cases[] = {
        {"choose", PICKER_HELPER, "picked"},
        {"cancel", PICKER_HELPER, "cancelled"},
        {"silent", PICKER_HELPER, "cancelled"},  // ended without answering
        {"choose", "/nonexistent/soundpick", "programMissing"},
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

  // What ties the dialog to the user's key (a startup id, a token) reaches
  // SoundPick's environment beside the record's names.
  void TheActivationReachesSoundPick() {
    qputenv("PICKER_HELPER", "echo");
    for (const char* given : {"SoundPick-4242-1_TIME1234567", ""}) {
      SoundPickSession session(PICKER_HELPER);
      QSignalSpy picked(&session, &SoundPickSession::picked);
      QVERIFY(session.Start(0, "/music", {"Open", "Cancel", "Play Sound", "Stop"}, {},
                            {std::string("PICKER_GIVEN=") + given}));
      QTRY_VERIFY_WITH_TIMEOUT(!session.running(), 10000);
      QCOMPARE(picked.count(), 1);
      QCOMPARE(picked.at(0).at(0).value<std::string>(), std::string(given));
    }
  }

  // Startup ids as launchers make them, and the time read back; an id
  // without a time (or with a broken one) gives none.
  void StartupIdsCarryTheTime() {
    using conveyor::wayland::MakeStartupId;
    using conveyor::wayland::StartupIdTime;
    QCOMPARE(MakeStartupId("SoundPick", 4242, 3, 1234567),
             std::string("SoundPick-4242-3_TIME1234567"));
    QCOMPARE(StartupIdTime(MakeStartupId("SoundPick", 1, 1, 4294967295u)),
             std::optional<std::uint32_t>(4294967295u));
    QCOMPARE(StartupIdTime("launcher-12-host_TIME0"), std::optional<std::uint32_t>(0));
    for (const char* none :
         {"", "no-time-here", "x_TIME", "x_TIME12a", "x_TIME-5", "x_TIME99999999999"})
      QVERIFY2(!StartupIdTime(none), none);
  }

  // A SoundPick that answered and ended is reaped then, not left a zombie
  // until the next Select Sound: after each ending no child of ours
  // remains, in any state.
  void NoZombieIsLeft() {
    for (const char* mode : {"cancel", "choose", "silent", "slow"}) {
      qputenv("PICKER_HELPER", mode);
      SoundPickSession session(PICKER_HELPER);
      QSignalSpy picked(&session, &SoundPickSession::picked);
      QSignalSpy cancelled(&session, &SoundPickSession::cancelled);
      QVERIFY(session.Start(0, "/music", {"Open", "Cancel", "Play Sound", "Stop"}));
      QTRY_VERIFY_WITH_TIMEOUT(picked.count() + cancelled.count() == 1, 10000);
      QTRY_VERIFY2_WITH_TIMEOUT(ChildrenOfOurs().isEmpty(),
                                qPrintable(mode + (": " + ChildrenOfOurs().join(' '))), 5000);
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

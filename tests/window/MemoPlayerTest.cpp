// Play Sound's player on its own, on a private sound server: a memo plays
// to its end and says so, a stop says so too, a file that is no WAVE plays
// nothing, and no temporary file of ours is left behind.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mainwindow/memo/MemoPlayer.h"
#include "sound/SoundMemo.h"
#include "support/DeadSocket.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

using conveyor::mainwindow::MemoPlayer;
namespace fs = std::filesystem;

namespace {

// Counts at every depth below the folder. The hyphen matters: the fixture memo.wav lies in the
// same tree and must not be counted, while a name such as memo-1 is.
std::size_t MemoFilesIn(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    n += e.path().filename().string().rfind("memo-", 0) == 0;
  return n;
}

}  // namespace

class MemoPlayerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const fs::path script = dir_ / "default.pa";
    std::ofstream(script) << "load-module module-null-sink sink_name=memo norewinds=1\n"
                             "set-default-sink memo\n"
                             "load-module module-native-protocol-unix auth-anonymous=1 socket="
                          << (dir_ / "native").string() << "\n";
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir_.path().string()));
    qputenv("HOME", QByteArray::fromStdString(dir_.path().string()));
    server_ = std::make_unique<conveyor::test::RunningProgram>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                 "--log-level=0", "-F", script.string()});
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(dir_ / "native"), 5000);
    qputenv("PULSE_SERVER", QByteArray::fromStdString("unix:" + (dir_ / "native").string()));
    std::vector<std::uint8_t> tone(2400);  // 0.3 s
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<std::uint8_t>(128 + 80 * std::sin(i * 0.3));
    QVERIFY(conveyor::sound::WriteWaveFile(dir_ / "memo.wav", tone, conveyor::sound::kMemoFormat));
    std::ofstream(dir_ / "notes.wav") << "not a sound";
    // The same tone as a phone's recorder keeps it, and one cut short.
    const auto made = conveyor::test::RunProgram(
        {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", (dir_ / "memo.wav").string(),
         "-c:a", "aac", "-movflags", "+faststart", (dir_ / "memo.m4a").string()});
    QVERIFY2(made.exitCode == 0, made.err.c_str());
    fs::copy_file(dir_ / "memo.m4a", dir_ / "cut.m4a");
    fs::resize_file(dir_ / "cut.m4a", fs::file_size(dir_ / "memo.m4a") * 2 / 3);
  }

  void PlaysToTheEndOrUntilStopped() {
    MemoPlayer player;
    QSignalSpy ended(&player, &MemoPlayer::ended);
    QVERIFY(player.Play((dir_ / "memo.wav").string()));
    QVERIFY(player.playing());
    QCOMPARE(MemoFilesIn(dir_.path()), std::size_t{1});
    QVERIFY(ended.wait(10000));
    QVERIFY(!player.playing());
    // Polled, because the file may go a little after the signal.
    QTRY_COMPARE(MemoFilesIn(dir_.path()), std::size_t{0});

    QVERIFY(player.Play((dir_ / "memo.wav").string()));
    player.Stop();
    QVERIFY(!player.playing());
    // playing() must be false as soon as Stop returns, but the file is given time to go.
    QTRY_COMPARE_WITH_TIMEOUT(MemoFilesIn(dir_.path()), std::size_t{0}, 10000);
  }

  // A compressed memo plays as the camera will, through the same file of ours.
  void ACompressedMemoPlaysAsTheCameraWill() {
    MemoPlayer player;
    QSignalSpy ended(&player, &MemoPlayer::ended);
    QVERIFY2(player.Play((dir_ / "memo.m4a").string()), player.problem().c_str());
    QCOMPARE(MemoFilesIn(dir_.path()), std::size_t{1});
    QVERIFY(ended.wait(10000));
    QTRY_COMPARE(MemoFilesIn(dir_.path()), std::size_t{0});
  }

  void ANonWaveFilePlaysNothing() {
    MemoPlayer player;
    QSignalSpy ended(&player, &MemoPlayer::ended);
    QVERIFY(!player.Play((dir_ / "notes.wav").string()));
    QVERIFY(!player.Play((dir_ / "missing.wav").string()));
    QVERIFY(!player.playing());
    QCOMPARE(MemoFilesIn(dir_.path()), std::size_t{0});
    // Runs the event loop for a while, so that an ended signal arriving late would be counted too.
    QTest::qWait(100);
    QCOMPARE(ended.count(), 0);
  }

  // Each failure says why, as Play Sound's box shows beneath its message:
  // the memo's fault in the conversion's words, or the sound server's own
  // when it is gone (a socket nobody answers on).
  void AFailureSaysWhy() {
    const fs::path dead = dir_ / "dead";
    QVERIFY(conveyor::test::MakeDeadSocket(dead));
    const QByteArray server = qgetenv("PULSE_SERVER");
    const std::string memo = (dir_ / "memo.wav").string(), notes = (dir_ / "notes.wav").string();
    const struct {
      const char* name;
      std::string memo;
      bool serverGone;
      std::string why;
    } cases[] = {
        {"not a WAVE", notes, false,
         "The sound memo " + notes +
             " cannot be played: it is not a WAVE file, nor an M4A, MP4, 3GP, Ogg, MP3, FLAC or "
             "AMR sound."},
        {"an M4A cut short", (dir_ / "cut.m4a").string(), false,
         "The sound memo " + (dir_ / "cut.m4a").string() +
             " cannot be played: its sound is cut short or corrupt."},
        {"no sound server", memo, true, "The sound server cannot be reached: Connection refused."},
    };
    for (const auto& c : cases) {
      qputenv("PULSE_SERVER",
              c.serverGone ? QByteArray::fromStdString("unix:" + dead.string()) : server);
      MemoPlayer player;
      QVERIFY2(!player.Play(c.memo), c.name);
      QCOMPARE(player.problem(), c.why);
      QVERIFY(!player.playing());
      QCOMPARE(MemoFilesIn(dir_.path()), std::size_t{0});
    }
    qputenv("PULSE_SERVER", server);
    fs::remove(dead);
  }

  // Gone while a sound plays: it stops, and its file goes with it.
  void GoneWhilePlaying() {
    {
      MemoPlayer player;
      QVERIFY(player.Play((dir_ / "memo.wav").string()));
    }
    // Checked once without waiting: the destructor has to remove the file before it returns.
    QCOMPARE(MemoFilesIn(dir_.path()), std::size_t{0});
  }

 private:
  // Declared before server_, so it is destroyed after it and the folder outlives the server
  // object.
  conveyor::test::TempDir dir_;
  std::unique_ptr<conveyor::test::RunningProgram> server_;
};

QTEST_GUILESS_MAIN(MemoPlayerTest)
#include "MemoPlayerTest.moc"

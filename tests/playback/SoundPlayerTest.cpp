#include "playback/SoundPlayer.h"
#include "support/DeadSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "../sound/WaveFixture.h"
#include "sound/SoundMemo.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace conveyor::playback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private sound server: a null sink as the default output, whose monitor
// the tests record.
class SoundServer : public ::testing::Test {
 protected:
  // Runs once for the suite. The script's stream is a temporary, closed at the end of its
  // statement, so the file is complete before the server reads it.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    const fs::path script = *dir_ / "default.pa";
    std::ofstream(script) << "load-module module-null-sink sink_name=memo norewinds=1\n"
                             "set-default-sink memo\n"
                             "load-module module-native-protocol-unix auth-anonymous=1 socket="
                          << (*dir_ / "native").string() << "\n";
    ::setenv("XDG_RUNTIME_DIR", dir_->path().c_str(), 1);
    ::setenv("HOME", dir_->path().c_str(), 1);
    server_ = new test::RunningProgram({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                        "--log-level=0", "-F", script.string()});
    // Polls for the socket for at most 500 x 10 ms = 5 s. Running out of time is not reported
    // here; SetUp finds the socket missing and fails the test.
    for (int i = 0; i < 500 && !fs::exists(*dir_ / "native"); ++i)
      std::this_thread::sleep_for(10ms);
    ::setenv("PULSE_SERVER", ("unix:" + (*dir_ / "native").string()).c_str(), 1);
  }
  // The server goes first, since its socket and script lie in the directory deleted after it.
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(fs::exists(*dir_ / "native")) << "pulseaudio did not start"; }

  // Records the sink for `seconds` as 8 kHz unsigned 8-bit mono.
  static test::RunningProgram* Record(const fs::path& into, int seconds) {
    // `timeout` ends parec, which would otherwise record without end, so a Wait on the result
    // returns by itself. The caller owns the returned pointer.
    auto* recorder = new test::RunningProgram({"timeout", std::to_string(seconds), "parec", "--raw",
                                               "--format=u8", "--rate=8000", "--channels=1", "-d",
                                               "memo.monitor", into.string()});
    std::this_thread::sleep_for(300ms);  // the recording runs before the sound starts
    return recorder;
  }

  static test::TempDir* dir_;
  static test::RunningProgram* server_;
};
test::TempDir* SoundServer::dir_ = nullptr;
test::RunningProgram* SoundServer::server_ = nullptr;

// A memo: 8 kHz, 8 bits, mono, a sine tone.
fs::path Tone(const fs::path& path, double seconds, double hertz) {
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(seconds * 8000));
  // Unsigned 8-bit sound rests at 128. An amplitude of 80 keeps samples within 48 to 208, so the
  // cast cannot wrap.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint8_t>(128 + 80 * std::sin(2 * M_PI * hertz * i / 8000.0));
  EXPECT_TRUE(sound::WriteWaveFile(path, samples, sound::kMemoFormat));
  return path;
}

struct Heard {
  double seconds = 0;  // from the first to the last loud sample
  double hertz = 0;    // by zero crossings over that span
};
// Loud means more than 40 from the middle, half of Tone's amplitude, so slight noise around the
// tone does not lengthen the span.
Heard Analyse(const fs::path& raw) {
  std::ifstream in(raw, std::ios::binary);
  const std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), {});
  // These starting values make a silent or empty recording end with first >= last, which returns
  // zeros and avoids a division by zero below.
  std::size_t first = d.size(), last = 0;
  for (std::size_t i = 0; i < d.size(); ++i)
    if (std::abs(d[i] - 128) > 40) first = std::min(first, i), last = i;
  Heard heard;
  if (first >= last) return heard;
  int crossings = 0;
  // A sine crosses the middle twice per period: about 1000 crossings in 1 s give 1000 / 2 / 1 =
  // 500 Hz.
  for (std::size_t i = first + 1; i <= last; ++i)
    if ((d[i - 1] >= 128) != (d[i] >= 128)) ++crossings;
  heard.seconds = static_cast<double>(last - first) / 8000;
  heard.hertz = crossings / 2.0 / heard.seconds;
  return heard;
}

// Counts completions and lets a test wait for the next one.
struct Completions {
  // Atomic, so a completion may come from another thread while the test reads the count.
  std::atomic<int> count{0};
  SoundPlayer::Completion Make() {
    // The callback holds a bare `this`, so this object must outlive any call of it. Tests that
    // expect completions declare it before the player, which is then destroyed first.
    return [this] { ++count; };
  }
  // `n` is the total since construction, not a number of further calls: after two completions,
  // WaitFor(3, ...) waits for one more.
  bool WaitFor(int n, std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit; waited += 10ms) {
      if (count >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return count >= n;
  }
};

// A memo, and the same tone as today's recorders write it (sox makes those
// from the memo): each heard as it is, for as long as it lasts.
TEST_F(SoundServer, PlaysTheToneItIsGiven) {
  test::TempDir work;
  const fs::path memo = Tone(work / "memo.wav", 1.0, 500);
  const struct {
    const char* name;
    const char* file;                 // what it is made into
    std::vector<std::string> format;  // the program and its options; none: the memo itself
  } cases[] = {
      {"a memo", "variant.wav", {}},
      {"24-bit stereo, extensible", "variant.wav", {"sox", "-b", "24", "-c", "2"}},
      {"32-bit floating point", "variant.wav", {"sox", "-e", "floating-point", "-b", "32"}},
      // Compressed sources are decoded as they play, at their own rate.
      {"AAC in M4A", "phone.m4a", {"ffmpeg", "-c:a", "aac", "-ar", "44100"}},
      {"Opus in Ogg, stereo", "chat.opus", {"ffmpeg", "-c:a", "libopus", "-ac", "2"}},
      {"MP3", "kept.mp3", {"ffmpeg", "-c:a", "libmp3lame", "-ar", "22050"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path played = memo;
    if (!c.format.empty()) {
      played = work / c.file;
      std::vector<std::string> argv;
      if (c.format[0] == "sox")
        argv = {"sox", memo.string()};
      else
        argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", memo.string()};
      argv.insert(argv.end(), c.format.begin() + 1, c.format.end());
      argv.push_back(played.string());
      ASSERT_EQ(test::RunProgram(argv).exitCode, 0);
    }
    std::unique_ptr<test::RunningProgram> recorder(Record(work / "heard.raw", 3));
    Completions done;
    SoundPlayer player;
    ASSERT_EQ(player.Play(played, done.Make()), kPlaying);
    EXPECT_TRUE(player.Playing());
    ASSERT_TRUE(done.WaitFor(1, 3s));
    EXPECT_FALSE(player.Playing());
    recorder->Wait();
    const Heard heard = Analyse(work / "heard.raw");
    EXPECT_NEAR(heard.seconds, 1.0, 0.1);
    EXPECT_NEAR(heard.hertz, 500, 25);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(done.count, 1);  // once per sound
  }
}

TEST_F(SoundServer, StopEndsTheSoundAndASecondPlayReplacesTheFirst) {
  test::TempDir work;
  const fs::path longMemo = Tone(work / "long.wav", 5.0, 400);
  // The 5 s tone outlasts this 3 s recording. Without a working StopSound the loud span would be
  // well over the 1.5 s limit below; stopped after 500 ms it is about 0.5 s.
  std::unique_ptr<test::RunningProgram> recorder(Record(work / "heard.raw", 3));
  Completions done;
  SoundPlayer player;
  ASSERT_EQ(player.Play(longMemo, done.Make()), kPlaying);
  std::this_thread::sleep_for(500ms);
  player.StopSound();
  // A stopped sound completes too, not just one that runs to its end.
  ASSERT_TRUE(done.WaitFor(1, 1s));
  EXPECT_FALSE(player.Playing());
  recorder->Wait();
  EXPECT_LT(Analyse(work / "heard.raw").seconds, 1.5);

  // Playing again while a sound plays: the first ends (its completion
  // comes), the second plays.
  ASSERT_EQ(player.Play(longMemo, done.Make()), kPlaying);
  ASSERT_EQ(player.Play(Tone(work / "short.wav", 0.3, 600), done.Make()), kPlaying);
  // Checked without waiting: the replaced sound's completion must have come by the time the second
  // Play returns. One from the stop and one from the replacement make 2; the short tone adds the
  // third.
  EXPECT_EQ(done.count, 2);
  ASSERT_TRUE(done.WaitFor(3, 2s));
}

TEST_F(SoundServer, FailuresSayWhy) {
  using test::Bytes;
  test::TempDir work;
  const auto write = [&](const char* name, const Bytes& bytes) {
    std::ofstream(work / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return work / name;
  };
  Bytes truncated = test::Riff({test::Fmt(1, 1, 8000, 8), test::Chunk("data", {1, 2, 3, 4}, 8000)});
  const struct {
    const char* name;
    fs::path path;
    int expected;
    std::string why;  // what is wrong with the file, said after its name
  } cases[] = {
      {"missing", work / "missing.wav", kCannotRead, "there is no such file"},
      {"a folder", work.path(), kCannotRead, "it is a folder, not a file"},
      {"not RIFF",
       write("text.wav", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}),
       kNotWave, "it is not a WAVE file, nor an M4A, MP4, 3GP, Ogg, MP3, FLAC or AMR sound"},
      {"no data chunk", write("nodata.wav", test::Riff({test::Fmt(1, 1, 8000, 8)})), kNotWave,
       "it has no \"fmt \" or no \"data\" chunk, so it holds no sound"},
      {"empty data",
       write("empty.wav", test::Riff({test::Fmt(1, 1, 8000, 8), test::Chunk("data", {})})),
       kNotWave, "its \"data\" chunk is empty, so it holds no sound"},
      {"ADPCM",
       write("adpcm.wav", test::Riff({test::Fmt(2, 1, 8000, 4), test::Chunk("data", {1, 2})})),
       kNotPcm, "its samples are Microsoft ADPCM, not plain PCM"},
      {"fewer samples than announced", write("cut.wav", truncated), kCannotRead,
       "it holds 4 bytes of samples of the 8000 its header announces"},
      {"an M4A of its header alone",
       write("cut.m4a", Bytes{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ',
                              0, 0, 0, 0,    'M', '4', 'A', ' ', 'i', 's', 'o', 'm'}),
       kCannotRead, "its sound is cut short or corrupt"},
      {"12-bit samples",
       write("odd.wav", test::Riff({test::Fmt(1, 1, 8000, 12), test::Chunk("data", {1, 2})})),
       kDeviceRefused,
       "its samples have 12 bits; the sound server plays 8-, 16-, 24- and 32-bit integer samples "
       "and 32-bit floating point ones"},
  };
  SoundPlayer player;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Completions done;
    EXPECT_EQ(player.Play(c.path, done.Make()), c.expected);
    EXPECT_EQ(player.Problem(),
              "The sound file " + c.path.string() + " cannot be played: " + c.why + ".");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(done.count, 0);  // no sound, no completion
  }
  // A sound that starts leaves no reason behind from the one before.
  ASSERT_EQ(player.Play(Tone(work / "fine.wav", 0.2, 500), {}), kPlaying);
  EXPECT_EQ(player.Problem(), "");
}

// A server that is gone (its socket left behind, no one listening) or was
// never there: a failure, not a hang, said in libpulse's own words and not
// blamed on the file.
TEST_F(SoundServer, NoServerIsAFailureNotAHang) {
  test::TempDir work;
  const fs::path memo = Tone(work / "memo.wav", 1.0, 500);
  const fs::path dead = work / "dead";
  ASSERT_TRUE(test::MakeDeadSocket(dead));  // the socket file stays; nothing answers on it
  const std::string server = std::getenv("PULSE_SERVER");
  for (const fs::path& socket : {dead, work / "nobody-here"}) {
    SCOPED_TRACE(socket.string());
    ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
    SoundPlayer player;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(player.Play(memo, {}), kDeviceRefused);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(player.Problem(), "The sound server cannot be reached: Connection refused.");
  }
  ::setenv("PULSE_SERVER", server.c_str(), 1);
}

}  // namespace
}  // namespace conveyor::playback

// Recording through a private sound server whose default input is a null
// sink's monitor, fed with a known tone; and servers with no input, or none.
#include "playback/SoundRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace conveyor::playback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private pulseaudio started from `script` (its socket added), and
// PULSE_SERVER naming it while it lives.
class PrivateServer {
 public:
  explicit PrivateServer(const std::string& modules) {
    const fs::path script = dir_ / "default.pa";
    std::ofstream(script) << modules
                          << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                          << (dir_ / "native").string() << "\n";
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    ::setenv("HOME", dir_.path().c_str(), 1);
    server_ = std::make_unique<test::RunningProgram>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                 "--log-level=0", "-F", script.string()});
    for (int i = 0; i < 500 && !fs::exists(dir_ / "native"); ++i) std::this_thread::sleep_for(10ms);
    ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "native").string()).c_str(), 1);
  }
  ~PrivateServer() {
    server_.reset();
    ::unsetenv("PULSE_SERVER");
  }
  bool up() const { return fs::exists(dir_ / "native"); }
  const test::TempDir& dir() const { return dir_; }

 private:
  test::TempDir dir_;
  std::unique_ptr<test::RunningProgram> server_;
};

// What a recording's callbacks said.
struct Heard {
  std::mutex lock;
  std::vector<double> seconds;
  int loudest = 0;
  std::atomic<int> ended{0};
  SoundRecorder::Progress Progress() {
    return [this](double s, int level) {
      std::lock_guard guard(lock);
      seconds.push_back(s);
      loudest = std::max(loudest, level);
    };
  }
  SoundRecorder::Ended Ended() {
    return [this] { ++ended; };
  }
  bool WaitForEnd(std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit && ended == 0; waited += 10ms)
      std::this_thread::sleep_for(10ms);
    return ended > 0;
  }
};

// The tone's pitch by zero crossings over the loud part of the samples.
double Hertz(const std::vector<std::uint8_t>& d) {
  std::size_t first = d.size(), last = 0;
  for (std::size_t i = 0; i < d.size(); ++i)
    if (std::abs(d[i] - 128) > 30) first = std::min(first, i), last = i;
  if (first >= last) return 0;
  int crossings = 0;
  for (std::size_t i = first + 1; i <= last; ++i)
    if ((d[i - 1] >= 128) != (d[i] >= 128)) ++crossings;
  return crossings / 2.0 / (static_cast<double>(last - first) / 8000);
}

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default input is the monitor of a sink the tone is played into.
    server_ = std::make_unique<PrivateServer>(
        "load-module module-null-sink sink_name=room norewinds=1\n"
        "set-default-source room.monitor\n");
    ASSERT_TRUE(server_->up()) << "pulseaudio did not start";
    tone_ = server_->dir() / "tone.wav";
    ASSERT_EQ(test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", tone_.string(), "synth", "4",
                                "sine", "600", "vol", "0.8"})
                  .exitCode,
              0);
  }
  // Plays the tone into the sink the default input listens to.
  std::unique_ptr<test::RunningProgram> PlayTone() {
    auto player = std::make_unique<test::RunningProgram>(
        std::vector<std::string>{"paplay", "-d", "room", tone_.string()});
    std::this_thread::sleep_for(400ms);  // the tone is heard before recording starts
    return player;
  }
  std::unique_ptr<PrivateServer> server_;
  fs::path tone_;
};

TEST_F(Recording, RecordsTheDefaultInputAndStopsAtItsLimit) {
  EXPECT_EQ(SoundRecorder::InputProblem(), "");
  const auto player = PlayTone();
  Heard heard;
  SoundRecorder recorder;
  ASSERT_TRUE(recorder.Start(1.5, heard.Progress(), heard.Ended())) << recorder.Problem();
  EXPECT_TRUE(recorder.Recording());
  ASSERT_TRUE(heard.WaitForEnd(4s)) << "it did not stop by itself";
  EXPECT_FALSE(recorder.Recording());
  const std::vector<std::uint8_t> samples = recorder.Samples();
  EXPECT_EQ(samples.size(), 12'000u);  // exactly its limit
  EXPECT_NEAR(Hertz(samples), 600, 20);
  std::lock_guard guard(heard.lock);
  ASSERT_GE(heard.seconds.size(), 5u) << "the seconds are said as they pass";
  EXPECT_TRUE(std::is_sorted(heard.seconds.begin(), heard.seconds.end()));
  EXPECT_DOUBLE_EQ(heard.seconds.back(), 1.5);
  EXPECT_GT(heard.loudest, 50);  // the tone at 0.8 of full scale
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(heard.ended, 1);
}

TEST_F(Recording, StopEndsItAtOnceAndSilenceIsQuiet) {
  Heard heard;
  SoundRecorder recorder;
  ASSERT_TRUE(recorder.Start(10, heard.Progress(), heard.Ended())) << recorder.Problem();
  std::this_thread::sleep_for(700ms);
  recorder.Stop();
  ASSERT_TRUE(heard.WaitForEnd(1s));
  const std::vector<std::uint8_t> samples = recorder.Samples();
  EXPECT_GT(samples.size(), 2'000u);
  EXPECT_LT(samples.size(), 16'000u);
  std::lock_guard guard(heard.lock);
  EXPECT_LT(heard.loudest, 5);  // nothing played into the room
}

// No input, or no server: said in words, nothing recorded.
TEST(RecordingRefused, NoInputOrNoServerIsSaid) {
  const std::string noInput =
      "The sound server has no input to record from: no microphone or other source is there.";
  {
    // A server with neither sinks nor sources.
    PrivateServer bare("");
    ASSERT_TRUE(bare.up());
    EXPECT_EQ(SoundRecorder::InputProblem(), noInput);
    SoundRecorder recorder;
    Heard heard;
    EXPECT_FALSE(recorder.Start(10, heard.Progress(), heard.Ended()));
    EXPECT_EQ(recorder.Problem(), noInput);
    EXPECT_FALSE(recorder.Recording());
    EXPECT_EQ(heard.ended, 0);
  }
  {
    test::TempDir dir;
    ::setenv("PULSE_SERVER", ("unix:" + (dir / "nobody-here").string()).c_str(), 1);
    const auto before = std::chrono::steady_clock::now();
    const std::string why = SoundRecorder::InputProblem();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(why.rfind("The sound server cannot be reached: ", 0), 0u) << why;
    SoundRecorder recorder;
    EXPECT_FALSE(recorder.Start(10, {}, {}));
    EXPECT_EQ(recorder.Problem().rfind("The sound server cannot be reached: ", 0), 0u);
    ::unsetenv("PULSE_SERVER");
  }
}

}  // namespace
}  // namespace conveyor::playback

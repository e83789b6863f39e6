// From Play to the first sample the sound server plays, as its monitor
// records it: a 10-second camera memo, ten times. Needs PULSE_SERVER with a
// null sink named "memo" (bench/sound_bench.sh starts one).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "playback/SoundPlayer.h"
#include "sound/SoundMemo.h"

// A parec child records the sink's monitor while a reader thread drains its output; main plays a
// generated tone and waits for that thread to stamp the first loud sample. The two threads talk
// through the atomics armed and heardAt: main clears heardAt, arms, then takes the start time, and
// the reader stamps once per arming. A latency is the stamp minus the start, so main's 1 ms
// polling adds nothing to it.
extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Reads the monitor and notes when the first loud sample arrives.
struct Listener {
  pid_t pid = -1;
  int fd = -1;
  std::atomic<bool> armed{false};
  // Clock ticks since its epoch; 0 means nothing heard yet.
  std::atomic<long long> heardAt{0};
  std::thread reader;

  Listener() {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    char* argv[] = {const_cast<char*>("parec"), const_cast<char*>("--raw"),
                    const_cast<char*>("--format=u8"), const_cast<char*>("--rate=8000"),
                    const_cast<char*>("--channels=1"), const_cast<char*>("--latency-msec=5"),
                    const_cast<char*>("-d"), const_cast<char*>("memo.monitor"), nullptr};
    posix_spawnp(&pid, "parec", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    fd = pipeFds[0];
    // Reading goes on while not armed, so old sound is thrown away and does not wait in the pipe
    // to be taken for the next run's.
    reader = std::thread([this] {
      std::uint8_t buffer[256];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        if (!armed || heardAt != 0) continue;
        for (ssize_t i = 0; i < n; ++i)
          if (std::abs(buffer[i] - 128) > 40) {
            heardAt = Clock::now().time_since_epoch().count();
            break;
          }
      }
    });
  }
  ~Listener() {
    // The kill comes before the join: once parec is gone its write end is closed, read returns 0
    // and the thread can end. fd is closed only after that.
    if (pid > 0) ::kill(pid, SIGTERM), ::waitpid(pid, nullptr, 0);
    if (reader.joinable()) reader.join();
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

int main() {
  char folder[] = "/tmp/play-latency-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::string memo = std::string(folder) + "/memo.wav";
  std::vector<std::uint8_t> samples(80'000);
  // A period is 16 samples around silence at 128. Sample 1 is 158, within the Listener's threshold
  // of 40; sample 2 is 184, 56 off, so the tone counts as heard 0.25 ms in.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint8_t>(128 + 80 * std::sin(2 * M_PI * 500 * i / 8000.0));
  conveyor::sound::WriteWaveFile(memo, samples, conveyor::sound::kMemoFormat);

  Listener listener;
  std::this_thread::sleep_for(500ms);
  std::vector<double> ms;
  for (int run = 0; run < 10; ++run) {
    conveyor::playback::SoundPlayer player;
    listener.heardAt = 0;
    listener.armed = true;
    const auto start = Clock::now();
    if (player.Play(memo, {}) != conveyor::playback::kPlaying) {
      std::fprintf(stderr, "play_latency: the sound server refused the memo\n");
      return 1;
    }
    while (listener.heardAt == 0 && Clock::now() - start < 5s) std::this_thread::sleep_for(1ms);
    listener.armed = false;
    if (listener.heardAt == 0) {
      std::fprintf(stderr, "play_latency: nothing was heard\n");
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(
                     Clock::time_point(Clock::duration(listener.heardAt)) - start)
                     .count());
    player.StopSound();
    std::this_thread::sleep_for(300ms);
  }
  std::sort(ms.begin(), ms.end());
  // With ten runs the median is ms[5], the upper of the two middle values.
  std::printf("Play to first heard sample: min %.0f ms, median %.0f ms, max %.0f ms (10 runs)\n",
              ms.front(), ms[ms.size() / 2], ms.back());
  std::remove(memo.c_str());
  ::rmdir(folder);
  return 0;
}

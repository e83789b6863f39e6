/*
 * Records from the sound server's default input into memory, up to a limit fixed at the start.
 * Start opens the connection, checks that there is an input, connects a record stream and starts a
 * waiter thread; after that the loop's thread appends samples in OnRead and reports progress. The
 * limit, a failed stream or Stop wakes the waiter, which closes the connection and calls `ended`.
 * The samples have a lock of their own, so they can be copied out during a recording, and they
 * stay until the next Start.
 */
#include "playback/SoundRecorder.h"

#include "playback/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace conveyor::playback {
namespace {

// One unsigned byte per sample and one channel, so bytes, samples and frames are the same number.
// The limit, the seconds and the level in OnRead all rest on this.
constexpr pa_sample_spec kMemoSpec{PA_SAMPLE_U8, 8000, 1};
// Samples arrive in tenths of a second: the level and the seconds follow
// the voice.
constexpr std::uint32_t kFragment = 800;

// Asks in two steps, first for the default source's name and then for that source, since a name
// alone does not prove that the source exists. Both need the loop's lock, which Await releases
// between its checks so that the answers can arrive.
struct Connection : PulseConnection {
  // Whether the server has a default input that exists (under the lock).
  bool HasInput() {
    std::string source;
    const auto onServer = [](pa_context*, const pa_server_info* info, void* into) {
      if (info != nullptr && info->default_source_name != nullptr)
        *static_cast<std::string*>(into) = info->default_source_name;
    };
    if (!Await(pa_context_get_server_info(context, onServer, &source)) || source.empty())
      return false;
    bool found = false;
    const auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* into) {
      // The server calls this for a source and once more with `eol` set to close the list or
      // report an error, so only a real entry counts.
      if (eol == 0 && info != nullptr) *static_cast<bool*>(into) = true;
    };
    return Await(pa_context_get_source_info_by_name(context, source.c_str(), onSource, &found)) &&
           found;
  }
};

constexpr const char* kNoInput =
    "The sound server has no input to record from: no microphone or other source is there.";

}  // namespace

struct SoundRecorder::Session {
  Connection connection;
  pa_stream* stream = nullptr;
  mutable std::mutex samplesLock;
  std::vector<std::uint8_t> samples;
  std::size_t limit = 0;
  Progress progress;
  Ended ended;
  bool done = false;     // under the loop's lock
  bool stopped = false;  // under the loop's lock
  std::atomic<bool> finished{false};
  std::thread waiter;
  std::mutex closing;  // the waiter closes while a stop may still reach in

  // Joins before closing, as the waiter works on the connection until it has closed it. A session
  // that failed to start has no waiter and is closed here.
  ~Session() {
    if (waiter.joinable()) waiter.join();
    CloseStream();
  }

  void CloseStream() {
    std::lock_guard guard(closing);
    connection.Close(&stream);
  }

  void Finish() {  // under the lock
    done = true;
    pa_threaded_mainloop_signal(connection.loop, 0);
  }

  static void OnState(pa_stream* s, void* self) {
    auto* r = static_cast<Session*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) r->Finish();
    pa_threaded_mainloop_signal(r->connection.loop, 0);
  }

  static void OnRead(pa_stream* s, std::size_t, void* self) {
    auto* r = static_cast<Session*>(self);
    const void* data = nullptr;
    std::size_t n = 0;
    // An empty peek has nothing to drop and ends the loop. A hole has a length but no data, and
    // must be dropped like any other fragment.
    while (!r->done && pa_stream_peek(s, &data, &n) == 0 && n > 0) {
      int level = 0;
      double seconds = 0;
      {
        std::lock_guard guard(r->samplesLock);
        // With a limit of 8000 and 7600 samples held, a fragment of 800 adds only 400; that
        // reaches the limit and ends the recording at 1.0 seconds.
        const std::size_t room = r->limit - std::min(r->limit, r->samples.size());
        const std::size_t taken = std::min(n, room);
        if (data == nullptr) {
          r->samples.insert(r->samples.end(), taken, 128);  // a hole: silence
        } else {
          const auto* bytes = static_cast<const std::uint8_t*>(data);
          r->samples.insert(r->samples.end(), bytes, bytes + taken);
          // Silence is 128, so the distance from it is the loudness: a byte of 192 gives 64,
          // reported as 6400 / 127 = 50.
          for (std::size_t i = 0; i < taken; ++i) level = std::max(level, std::abs(bytes[i] - 128));
        }
        seconds = static_cast<double>(r->samples.size()) / kMemoSpec.rate;
        if (r->samples.size() >= r->limit) r->Finish();
      }
      // The fragment's memory is the server's until this call, so it comes after the copy.
      // `samplesLock` is free again by now, so a slow `progress` does not hold up Samples.
      pa_stream_drop(s);
      if (r->progress) r->progress(seconds, std::min(100, level * 100 / 127));
    }
  }
};

SoundRecorder::SoundRecorder() = default;

SoundRecorder::~SoundRecorder() {
  Stop();
  session_.reset();
}

std::string SoundRecorder::InputProblem() {
  Connection connection;
  if (!connection.Open()) return connection.why;
  const bool input = connection.HasInput();
  // Open left the loop locked; it must be unlocked before the connection's destructor stops the
  // loop's thread.
  pa_threaded_mainloop_unlock(connection.loop);
  return input ? std::string() : kNoInput;
}

bool SoundRecorder::Recording() const { return session_ && !session_->finished; }

// Sets the flag and returns without waiting. `closing` keeps the waiter from freeing the loop
// between the null test and the unlock.
void SoundRecorder::Stop() {
  Session* r = session_.get();
  if (r == nullptr) return;
  std::lock_guard guard(r->closing);
  if (r->connection.loop == nullptr) return;
  pa_threaded_mainloop_lock(r->connection.loop);
  r->stopped = true;
  pa_threaded_mainloop_signal(r->connection.loop, 0);
  pa_threaded_mainloop_unlock(r->connection.loop);
}

std::vector<std::uint8_t> SoundRecorder::Samples() const {
  if (!session_) return {};
  std::lock_guard guard(session_->samplesLock);
  return session_->samples;
}

bool SoundRecorder::Start(double limitSeconds, Progress progress, Ended ended) {
  problem_.clear();
  Stop();
  // This also discards the previous recording's samples, even if the new one then fails to start.
  session_.reset();  // waits for the previous recording's end
  auto r = std::make_unique<Session>();
  // A limit of 60 seconds is 480000 samples; a negative one counts as 0. Reserving that much below
  // keeps the loop's thread from moving the samples as they grow.
  r->limit = static_cast<std::size_t>(std::max(0.0, limitSeconds) * kMemoSpec.rate);
  r->progress = std::move(progress);
  r->ended = std::move(ended);
  r->samples.reserve(r->limit);
  Connection& c = r->connection;
  if (!c.Open()) {
    problem_ = c.why;
    return false;
  }
  if (!c.HasInput()) {
    pa_threaded_mainloop_unlock(c.loop);
    problem_ = kNoInput;
    return false;
  }
  r->stream = pa_stream_new(c.context, "Sound memo", &kMemoSpec, nullptr);
  // To be called with the loop locked: the words are fetched first, and then the lock is released
  // so that `r` can be closed on return.
  const auto refuse = [&](const std::string& words) {
    pa_threaded_mainloop_unlock(c.loop);
    problem_ = "The sound server would not record: " + words + ".";
    return false;
  };
  if (r->stream == nullptr) return refuse(c.ServerWords());
  pa_stream_set_state_callback(r->stream, &Session::OnState, r.get());
  pa_stream_set_read_callback(r->stream, &Session::OnRead, r.get());
  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof attr);
  attr.fragsize = kFragment;
  bool late = false;
  const bool started =
      pa_stream_connect_record(r->stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) == 0 &&
      c.WaitFor([&] { return pa_stream_get_state(r->stream) == PA_STREAM_READY; },
                [&] { return PA_STREAM_IS_GOOD(pa_stream_get_state(r->stream)); }, late);
  if (!started) return refuse(late ? PulseConnection::kLate : c.ServerWords());
  pa_threaded_mainloop_unlock(c.loop);

  Session* raw = r.get();
  // The same order as in playing: closed, then `finished`, then `ended`. Samples has everything by
  // then, as the loop's thread has stopped.
  raw->waiter = std::thread([raw] {
    pa_threaded_mainloop_lock(raw->connection.loop);
    while (!raw->done && !raw->stopped) pa_threaded_mainloop_wait(raw->connection.loop);
    pa_threaded_mainloop_unlock(raw->connection.loop);
    raw->CloseStream();
    raw->finished = true;
    if (raw->ended) raw->ended();
  });
  session_ = std::move(r);
  return true;
}

}  // namespace conveyor::playback

#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>
#include <thread>

namespace conveyor::playback {

// A connection to the sound server on a main loop of its own, as playing
// and recording both want it.
struct PulseConnection {
  using Clock = std::chrono::steady_clock;
  // A server that does not answer within this is no server.
  static constexpr auto kSetUpTimeout = std::chrono::seconds(3);

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::string why;        // a failed Open's sentence
  bool noMemory = false;  // what made Open fail

  PulseConnection() = default;
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;
  ~PulseConnection() { Close(); }

  // Connected and locked, or false (unlocked) with `why`.
  bool Open();
  // Disconnects `stream` (when given) and the context, and ends the loop.
  void Close(pa_stream** stream = nullptr);

  // The server's own words for the context's last error.
  std::string ServerWords() const;

  // Waits under the lock until `ready`, a failure (`good` false) or the
  // time limit; `late` says the last.
  template <class Ready, class Good>
  bool WaitFor(Ready ready, Good good, bool& late) {
    const auto deadline = Clock::now() + kSetUpTimeout;
    late = false;
    while (!ready()) {
      if (!good()) return false;
      if (Clock::now() > deadline) {
        late = true;
        return false;
      }
      pa_threaded_mainloop_unlock(loop);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pa_threaded_mainloop_lock(loop);
    }
    return true;
  }

  // Runs `op` (under the lock) and waits for its end.
  bool Await(pa_operation* op);

  static constexpr const char* kLate = "it did not answer within 3 seconds";

 private:
  bool Unreachable(const std::string& words);
  static void OnContext(pa_context*, void* self);
};

}  // namespace conveyor::playback

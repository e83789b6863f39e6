/*
 * Brings a PulseAudio context on its own loop thread up and down for an owner that adds a stream
 * to it. Open returns with the loop's lock held, so the owner can go on to set up its stream
 * before unlocking. When Open fails, whatever it had built stays in place until Close, which the
 * destructor also runs.
 */
#include "playback/PulseConnection.h"

namespace conveyor::playback {

bool PulseConnection::Unreachable(const std::string& words) {
  why = "The sound server cannot be reached: " + words + ".";
  return false;
}

void PulseConnection::OnContext(pa_context*, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->loop, 0);
}

std::string PulseConnection::ServerWords() const {
  const char* words = context != nullptr ? pa_strerror(pa_context_errno(context)) : nullptr;
  return words != nullptr && *words != '\0' ? words : "no reason given";
}

bool PulseConnection::Open() {
  noMemory = false;
  loop = pa_threaded_mainloop_new();
  if (loop != nullptr) context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Conveyor");
  if (context == nullptr) {
    noMemory = true;
    return Unreachable("there was not enough memory");
  }
  pa_context_set_state_callback(context, &PulseConnection::OnContext, this);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return Unreachable(ServerWords());
  if (pa_threaded_mainloop_start(loop) < 0)
    return Unreachable("the thread that talks to it could not be started");
  pa_threaded_mainloop_lock(loop);
  bool late = false;
  if (!WaitFor([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; },
               [&] { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }, late)) {
    // Taken before the unlock, because the loop's thread may change the context's error once it
    // has the lock.
    const std::string words = late ? kLate : ServerWords();
    pa_threaded_mainloop_unlock(loop);
    return Unreachable(words);
  }
  return true;
}

void PulseConnection::Close(pa_stream** stream) {
  if (loop == nullptr) return;
  pa_threaded_mainloop_lock(loop);
  if (stream != nullptr && *stream != nullptr) {
    // The callbacks go first, so that disconnecting does not call back into an owner that is being
    // torn down.
    pa_stream_set_write_callback(*stream, nullptr, nullptr);
    pa_stream_set_read_callback(*stream, nullptr, nullptr);
    pa_stream_set_state_callback(*stream, nullptr, nullptr);
    pa_stream_disconnect(*stream);
    pa_stream_unref(*stream);
    *stream = nullptr;
  }
  if (context != nullptr) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }
  // Stopping waits for the loop's thread, which needs this lock to finish, so the lock is released
  // first.
  pa_threaded_mainloop_unlock(loop);
  pa_threaded_mainloop_stop(loop);
  pa_threaded_mainloop_free(loop);
  loop = nullptr;
}

// Takes over the caller's reference to `op` and drops it on success and failure alike. A cancelled
// operation also counts as ended.
bool PulseConnection::Await(pa_operation* op) {
  if (op == nullptr) return false;
  bool late = false;
  const bool done =
      WaitFor([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
              [&] { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }, late);
  pa_operation_unref(op);
  return done;
}

}  // namespace conveyor::playback

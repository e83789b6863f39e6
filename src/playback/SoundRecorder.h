#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace conveyor::playback {

// Records a memo from the default input of the sound server (PulseAudio, or
// PipeWire's pulse service) as 8000 Hz 8-bit mono samples, one recording at
// a time per recorder.
class SoundRecorder {
 public:
  // Called on the recorder's own thread (hand them to the UI thread): as
  // samples arrive, with the seconds recorded and the loudest of the last
  // ones (0-100); once when a recording that started has ended (its limit,
  // Stop, or the server gone).
  using Progress = std::function<void(double seconds, int level)>;
  using Ended = std::function<void()>;

  SoundRecorder();
  ~SoundRecorder();  // stops a recording and waits for its end
  SoundRecorder(const SoundRecorder&) = delete;
  SoundRecorder& operator=(const SoundRecorder&) = delete;

  // Empty when the sound server answers and has an input to record from;
  // else the sentence that says why not (it cannot be reached, or it has
  // no input).
  static std::string InputProblem();

  // Starts recording for at most `limitSeconds` and returns at once: true,
  // or false with Problem() saying why.
  bool Start(double limitSeconds, Progress progress, Ended ended);
  // Ends the recording now; Ended follows.
  void Stop();
  bool Recording() const;
  // What was recorded (all of it once Ended has come).
  std::vector<std::uint8_t> Samples() const;
  const std::string& Problem() const { return problem_; }

  struct Session;

 private:
  std::unique_ptr<Session> session_;
  std::string problem_;
};

}  // namespace conveyor::playback

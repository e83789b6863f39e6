#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

struct pa_sample_spec;
struct pa_channel_map;

namespace conveyor::playback {

struct Playback;

// Results of Play.
enum PlayResult : int {
  kPlaying = 0,        // playing; the completion follows
  kCannotRead = 1,     // the file cannot be opened, or holds fewer samples than it announces
  kNotWave = 2,        // no RIFF "WAVE" form, no "fmt " or "data" chunk, or no samples
  kNotPcm = 3,         // the format tag is not 1
  kDeviceRefused = 4,  // no sound server, or it refuses the format or the stream
  kNoMemory = 5,
};

// Plays PCM WAVE files on the default output of the sound server, one at a
// time per player, and the compressed sounds memos are made from (M4A,
// Ogg, MP3, FLAC, AMR: told by content), decoded by the audio module as
// they play. The samples are streamed from the file, so an hour of sound
// starts as fast as a second and holds only a few buffers.
class SoundPlayer {
 public:
  // Called once for every sound that started, when it ended or was
  // stopped, on the player's own thread (hand it to the UI thread).
  using Completion = std::function<void()>;

  SoundPlayer();
  ~SoundPlayer();  // stops any sound and waits for its completion
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Starts playing and returns at once. A sound still playing is stopped
  // (and its completion delivered) first.
  int Play(const std::filesystem::path& path, Completion completion);
  // Ends the sound playing now, if any; its completion follows.
  void StopSound();
  bool Playing() const;
  // Why the last Play that failed did, as a sentence for under the
  // message: what is wrong with the file, or the sound server's own words
  // for why it cannot be reached or would not take the sound. Empty after
  // a Play that started.
  const std::string& Problem() const { return problem_; }

 private:
  // Connects the sound set up in `p` and hands it to its waiting thread.
  int Begin(std::unique_ptr<Playback> p, const pa_sample_spec& spec, const pa_channel_map& map,
            Completion completion);
  struct Session;
  std::unique_ptr<Session> session_;
  std::string problem_;
};

}  // namespace conveyor::playback

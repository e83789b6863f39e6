/*
 * Plays one sound at a time by answering a PulseAudio stream's requests for data. Play checks the
 * file and derives the sample spec, Begin connects and starts a waiter thread, and the loop's
 * thread then pulls samples from the file or the decoder until there are no more and the stream
 * drains. The drain's end, a lost server or StopSound sets a flag under the loop's lock and
 * signals; the waiter wakes, closes the connection and runs the completion. Where locks nest, the
 * order is the session's mutex, then `closing`, then the loop's lock.
 */
#include "playback/SoundPlayer.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "playback/PulseConnection.h"
#include "sound/CompressedSound.h"
#include "sound/SoundMemo.h"
#include "sound/WaveReader.h"

namespace conveyor::playback {
namespace {

// Kept small: a stop is heard at once and the buffers stay small.
constexpr pa_usec_t kBufferedSound = 200'000;

// Put together byte by byte, so the result does not depend on the machine's byte order: 44 AC 00
// 00 in hex gives 0xAC44, which is 44100.
std::uint32_t Le32(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

// One sound from the file to the server: its own main loop, connection and
// stream, torn down by the thread that waits for its end.
struct Playback : PulseConnection {
  sound::WaveFileReader file;
  // A compressed source, decoded as it is played (the file then serves
  // nothing).
  std::unique_ptr<sound::CompressedSound> decoded;
  // Byte offsets in the WAVE file: the next sample to send and the end of the last whole frame.
  // Both stay 0 for a decoded sound.
  std::uint64_t next = 0, end = 0;
  // Bytes of one sample across the channels, such as 4 for 16-bit stereo. Writes are cut to
  // multiples of it.
  std::size_t frame = 1;
  pa_stream* stream = nullptr;
  bool draining = false;
  bool done = false;     // under the loop's lock
  bool stopped = false;  // under the loop's lock
  std::thread waiter;
  std::atomic<bool> finished{false};
  std::mutex closing;  // the waiter closes while a stop may still reach in

  // The waiter uses the loop until its own Close returns, so it is joined before anything is torn
  // down. The Close here serves a sound whose Start failed and which has no waiter; after a
  // waiter's Close it finds no loop and does nothing.
  ~Playback() {
    if (waiter.joinable()) waiter.join();
    Close();
  }

  // Holds `closing` for the whole teardown, so StopSound finds either a loop it can still lock or
  // a null one, not one being freed.
  void Close() {
    std::lock_guard guard(closing);
    PulseConnection::Close(&stream);
  }

  void Finish() {  // under the lock
    done = true;
    pa_threaded_mainloop_signal(loop, 0);
  }

  // Takes the place of the base's callback once Open has succeeded. A context that fails or ends
  // sets `done`, so the waiter does not wait for a drain that cannot come.
  static void OnContext(pa_context* c, void* self) {
    auto* p = static_cast<Playback*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) p->Finish();
    pa_threaded_mainloop_signal(p->loop, 0);
  }
  static void OnStream(pa_stream* s, void* self) {
    auto* p = static_cast<Playback*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) p->Finish();
    pa_threaded_mainloop_signal(p->loop, 0);
  }
  static void OnDrained(pa_stream*, int, void* self) { static_cast<Playback*>(self)->Finish(); }
  // Runs on the loop's thread with its lock held, so `next`, `draining` and `done` need no further
  // guarding here.
  static void OnWrite(pa_stream* s, std::size_t wanted, void* self) {
    auto* p = static_cast<Playback*>(self);
    if (p->decoded) return p->WriteDecoded(s, wanted);
    while (!p->draining && wanted > 0) {
      // The smaller of the two is taken in 64 bits, so a long remainder is not cut short where
      // size_t is narrower.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, p->end - p->next));
      n -= n % p->frame;
      void* buffer = nullptr;
      if (n == 0 || pa_stream_begin_write(s, &buffer, &n) < 0 || buffer == nullptr) {
        p->Drain();
        return;
      }
      // The server may hand back a buffer of another size than was asked for, so the count is cut
      // to whole frames again.
      n -= n % p->frame;
      if (n == 0 || !p->file.Read(p->next, static_cast<std::uint8_t*>(buffer), n)) {
        // A buffer that was begun but will not be written has to be given back before the stream
        // is used further.
        pa_stream_cancel_write(s);
        p->Drain();  // the file ended early: what was sent plays out
        return;
      }
      pa_stream_write(s, buffer, n, nullptr, 0, PA_SEEK_RELATIVE);
      p->next += n;
      wanted -= std::min(wanted, n);
      // Drains as soon as the last frame is sent, without waiting for another request.
      if (p->next >= p->end) p->Drain();
    }
  }
  // What the stream wants, decoded now; the sound's end, or a part that
  // does not decode, ends it after what was sent has played.
  void WriteDecoded(pa_stream* s, std::size_t wanted) {
    // A request is served in whole frames: with 4-byte frames, 4098 wanted bytes become 4096,
    // which asks the decoder for up to 1024 frames. The decoder may return fewer, and the loop
    // then goes round for the rest.
    while (!draining && wanted >= frame) {
      std::size_t n = wanted - wanted % frame;
      void* buffer = nullptr;
      if (pa_stream_begin_write(s, &buffer, &n) < 0 || buffer == nullptr || n < frame) {
        Drain();
        return;
      }
      const long frames =
          decoded->Read(static_cast<std::int16_t*>(buffer), static_cast<long>(n / frame));
      if (frames <= 0) {
        pa_stream_cancel_write(s);
        Drain();
        return;
      }
      const std::size_t bytes = static_cast<std::size_t>(frames) * frame;
      pa_stream_write(s, buffer, bytes, nullptr, 0, PA_SEEK_RELATIVE);
      wanted -= std::min(wanted, bytes);
    }
  }
  // Asks once for word that all sent sound has been heard; `draining` also stops the write loops.
  // Dropping the operation's reference does not cancel it, so OnDrained still comes. If no
  // operation could be made there will be no callback, so the sound is finished at once.
  void Drain() {
    if (draining) return;
    draining = true;
    if (pa_operation* op = pa_stream_drain(stream, &Playback::OnDrained, this))
      pa_operation_unref(op);
    else
      Finish();
  }

  int Refused(std::string_view words) {
    why = "The sound server would not take the sound: " + std::string(words) + ".";
    return kDeviceRefused;
  }

  // Gives kPlaying or the refusal's code with `why` set, and leaves the loop unlocked in both
  // cases. The stream and context of a failed start are left for the destructor to close.
  int Start(const pa_sample_spec& spec, const pa_channel_map& map) {
    if (!Open()) return noMemory ? NoMemory() : kDeviceRefused;
    // From here a lost server also ends the sound.
    pa_context_set_state_callback(context, &Playback::OnContext, this);
    bool late = false;
    stream = pa_stream_new(context, "Sound memo", &spec, &map);
    if (stream == nullptr) {
      // Read while the lock is still held, as the next line lets the loop's thread run on.
      const std::string words = ServerWords();
      pa_threaded_mainloop_unlock(loop);
      return Refused(words);
    }
    // Both callbacks are in place before connecting, so the first state change and the first
    // request for data are not missed. Samples may therefore flow before Start returns.
    pa_stream_set_state_callback(stream, &Playback::OnStream, this);
    pa_stream_set_write_callback(stream, &Playback::OnWrite, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xFF, sizeof attr);  // the server's choice for the rest
    // At 44100 Hz in 16-bit stereo, 200 ms is 8820 frames of 4 bytes, so 35280 bytes.
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferedSound, &spec));
    const bool started =
        pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) == 0 &&
        WaitFor([&] { return pa_stream_get_state(stream) == PA_STREAM_READY; },
                [&] { return PA_STREAM_IS_GOOD(pa_stream_get_state(stream)); }, late);
    const std::string words = started ? std::string() : late ? kLate : ServerWords();
    pa_threaded_mainloop_unlock(loop);
    return started ? kPlaying : Refused(words);
  }

  int NoMemory() {
    why = "There was not enough memory to play it.";
    return kNoMemory;
  }
};

namespace {

// The server's sample format for a WAVE's samples: integer PCM of a width,
// or floating point.
bool SampleFormat(std::uint16_t kind, unsigned bits, pa_sample_format_t& format) {
  if (kind == sound::kWaveFloat) {
    format = PA_SAMPLE_FLOAT32LE;
    return bits == 32;
  }
  switch (bits) {
    // WAVE keeps 8-bit samples unsigned and wider integer ones signed, hence the one U8 among the
    // signed formats.
    case 8:
      format = PA_SAMPLE_U8;
      return true;
    case 16:
      format = PA_SAMPLE_S16LE;
      return true;
    case 24:
      format = PA_SAMPLE_S24LE;
      return true;
    case 32:
      format = PA_SAMPLE_S32LE;
      return true;
    default:
      return false;
  }
}

// What is wrong with the file at `path`, in the words conversion uses
// where it has some, else `otherwise`.
std::string FileProblem(const std::filesystem::path& path, std::string_view otherwise) {
  const std::string reason = otherwise.empty()
                                 ? sound::MemoProblem(path).value_or("it cannot be read")
                                 : std::string(otherwise);
  return "The sound file " + path.string() + " cannot be played: " + reason + ".";
}

}  // namespace

struct SoundPlayer::Session {
  mutable std::mutex mutex;
  std::unique_ptr<Playback> current;
};

SoundPlayer::SoundPlayer() : session_(std::make_unique<Session>()) {}

SoundPlayer::~SoundPlayer() {
  // StopSound locks the same mutex, which is not recursive, so it has to return before the lock
  // below is taken.
  StopSound();
  std::lock_guard lock(session_->mutex);
  session_->current.reset();  // joins its thread: the completion has run
}

// A sound that has ended stays in `current` until the next Play or the destructor, so its presence
// alone does not mean it is playing.
bool SoundPlayer::Playing() const {
  std::lock_guard lock(session_->mutex);
  return session_->current && !session_->current->finished;
}

// Only asks for the end and does not wait for it: the waiter wakes, closes and runs the completion
// on its own thread. A null loop means the waiter has already closed.
void SoundPlayer::StopSound() {
  std::lock_guard lock(session_->mutex);
  Playback* p = session_->current.get();
  if (p == nullptr) return;
  std::lock_guard guard(p->closing);
  if (p->loop == nullptr) return;
  pa_threaded_mainloop_lock(p->loop);
  p->stopped = true;
  pa_threaded_mainloop_signal(p->loop, 0);
  pa_threaded_mainloop_unlock(p->loop);
}

int SoundPlayer::Play(const std::filesystem::path& path, Completion completion) {
  problem_.clear();
  // A refusal of the file says what is wrong with it: in conversion's words
  // (`otherwise` empty) or in its own.
  const auto refuse = [&](int result, std::string_view otherwise = {}) {
    problem_ = FileProblem(path, otherwise);
    return result;
  };
  // The previous sound is ended before the new file is looked at, so a Play that is then refused
  // has silenced it all the same.
  StopSound();
  {
    std::lock_guard lock(session_->mutex);
    session_->current.reset();  // waits for the previous sound's end
  }
  std::unique_ptr<Playback> p;
  try {
    p = std::make_unique<Playback>();
  } catch (const std::bad_alloc&) {
    problem_ = "There was not enough memory to play it.";
    return kNoMemory;
  }
  if (!p->file.Open(path)) return refuse(kCannotRead);
  if (const sound::SoundSignature kind = sound::SignatureOfFile(path);
      sound::DecodedByModule(kind)) {
    // Played as it is: at its own rate, in mono or stereo.
    int code = 0;
    p->decoded = sound::CompressedSound::Open(path, kind, 0, 0, &code);
    if (!p->decoded)
      return refuse(code == audio::kAudioNotTaken || code == sound::CompressedSound::kModuleMissing
                        ? kNotPcm
                        : kCannotRead,
                    sound::CompressedSoundProblem(code));
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(p->decoded->Info().rate),
                        static_cast<std::uint8_t>(p->decoded->Info().channels)};
    pa_channel_map map{};
    if (!pa_sample_spec_valid(&spec) ||
        pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr)
      return refuse(kDeviceRefused, "the sound server does not play " +
                                        std::to_string(spec.channels) + " channels at " +
                                        std::to_string(spec.rate) + " samples per second");
    p->frame = pa_frame_size(&spec);
    return Begin(std::move(p), spec, map, std::move(completion));
  }
  // Four bytes of "RIFF", four of size and four of "WAVE"; the size is not checked here.
  std::uint8_t head[12];
  if (!p->file.Read(0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return refuse(kNotWave);
  const auto chunks = p->file.Chunks();
  if (!chunks) return refuse(kNotWave);
  const sound::WaveFormat& f = chunks->format;
  // PCM and floating point, in the old layout or the extensible one, as
  // memos take them.
  if (chunks->sampleFormat != sound::kWavePcm && chunks->sampleFormat != sound::kWaveFloat)
    return refuse(kNotPcm);
  std::uint8_t size[4];
  // A chunk's size field is the four bytes just before its data.
  if (!p->file.Read(chunks->dataOffset - 4, size, 4)) return refuse(kCannotRead);
  const std::uint64_t announced = Le32(size);
  if (announced == 0) return refuse(kNotWave, "its \"data\" chunk is empty, so it holds no sound");
  if (const std::uint64_t there = p->file.Length() - chunks->dataOffset; announced > there)
    return refuse(kCannotRead, "it holds " + std::to_string(there) + " bytes of samples of the " +
                                   std::to_string(announced) + " its header announces");

  pa_sample_spec spec{};
  pa_channel_map map{};
  if (!SampleFormat(chunks->sampleFormat, f.bitsPerSample, spec.format))
    return refuse(kDeviceRefused,
                  "its samples have " + std::to_string(f.bitsPerSample) +
                      " bits; the sound server plays 8-, 16-, 24- and 32-bit integer samples and "
                      "32-bit floating point ones");
  spec.rate = f.sampleRate;
  spec.channels = static_cast<std::uint8_t>(f.channels);
  // The full channel count is compared, because spec.channels holds 8 bits: 258 channels would
  // become 2 there and look valid.
  if (f.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec) ||
      pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX) == nullptr)
    return refuse(kDeviceRefused, "the sound server does not play " + std::to_string(f.channels) +
                                      " channels at " + std::to_string(f.sampleRate) +
                                      " samples per second");
  p->frame = pa_frame_size(&spec);
  p->next = chunks->dataOffset;
  // A partial frame at the end is left out: 1003 announced bytes with 4-byte frames play as 1000.
  p->end = chunks->dataOffset + announced - announced % p->frame;
  return Begin(std::move(p), spec, map, std::move(completion));
}

// Takes ownership of `p`. If it does not start, `p` is destroyed on return, which closes its
// connection, and its sentence is kept in `problem_`.
int SoundPlayer::Begin(std::unique_ptr<Playback> p, const pa_sample_spec& spec,
                       const pa_channel_map& map, Completion completion) {
  if (const int result = p->Start(spec, map); result != kPlaying) {
    problem_ = p->why;
    return result;
  }

  Playback* raw = p.get();
  // The thread holds a bare pointer, which stays valid because the destructor of Playback joins
  // it. The connection is closed before `finished` is set, and `finished` before the completion
  // runs, so Playing no longer counts this sound when the completion comes.
  raw->waiter = std::thread([raw, completion = std::move(completion)] {
    // The sound may have ended before this thread got the lock, so the flags are tested before the
    // first wait; a signal sent earlier is not repeated.
    pa_threaded_mainloop_lock(raw->loop);
    while (!raw->done && !raw->stopped) pa_threaded_mainloop_wait(raw->loop);
    pa_threaded_mainloop_unlock(raw->loop);
    raw->Close();
    raw->finished = true;
    if (completion) completion();
  });
  std::lock_guard lock(session_->mutex);
  session_->current = std::move(p);
  return kPlaying;
}

}  // namespace conveyor::playback

#pragma once

// What the audio module offers the programs. It holds FFmpeg's libraries
// (libavformat, libavcodec, libswresample), which are loaded only for a
// memo that is not a WAVE file: a conversion of pictures, or of WAVE memos,
// never loads any of it.

#include <cstddef>
#include <cstdint>

namespace conveyor::audio {

enum AudioCode : int {
  kAudioOk = 0,
  kAudioCorrupt = 1,    // cut short or corrupt
  kAudioNoSound = 2,    // no audio stream in it
  kAudioNotTaken = 3,   // a kind or a coding memos are not made from
  kAudioTooCostly = 4,  // a packet too large, or decoding ran out of its time
  kAudioNoMemory = 5,
  kAudioUnreadable = 6,  // the file could not be read
};

struct AudioInfo {
  int rate = 0;        // of what read gives
  int channels = 0;    // of what read gives
  int sourceRate = 0;  // of the stream
  int sourceChannels = 0;
  double seconds = -1;      // as the file says; below 0 when it does not
  int exact = 0;            // 1: `seconds` is the sound's own length, not an estimate
  char codec[32] = {};      // the decoder's name ("aac", "opus", ...)
  char container[32] = {};  // the demuxer's name
};

struct AudioModuleApi {
  int version;
  // Opens the sound in `fd` (a regular file of `length` bytes, read with
  // pread from its start, never past `length`), with the one demuxer its
  // signature (sound::SoundSignature) names, and decodes into 16-bit
  // interleaved samples at `rate` with `channels` (0: the source's own,
  // at most 2). kAudioOk and a handle, or a code and none.
  int (*open)(int fd, std::uint64_t length, int signature, int rate, int channels, void** handle);
  void (*info)(const void* handle, AudioInfo* info);
  // Up to `frames` frames: how many (0 at the end of the sound) or minus an
  // AudioCode.
  long (*read)(void* handle, std::int16_t* into, long frames);
  // How many bytes of the file the module has read so far.
  std::uint64_t (*bytesRead)(const void* handle);
  void (*close)(void* handle);
};

inline constexpr int kAudioModuleApiVersion = 1;
inline constexpr const char* kAudioModuleEntry = "conveyor_audio_module";

}  // namespace conveyor::audio

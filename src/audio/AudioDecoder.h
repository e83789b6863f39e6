#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "audio/AudioModuleApi.h"

namespace conveyor::audio {

// Bounds on what a crafted file can make decoding hold or take.
inline constexpr std::int64_t kProbeBytes = 256 * 1024;
inline constexpr int kMaxPacketBytes = 1 << 20;          // far above any memo's frame
inline constexpr std::size_t kMaxAllocation = 64 << 20;  // one libav* allocation
inline constexpr auto kOpenTime = std::chrono::seconds(2);
inline constexpr auto kReadTime = std::chrono::seconds(2);  // one read call

// One compressed sound from its file descriptor to 16-bit samples:
// libavformat with one demuxer and no protocol but our reads of the
// descriptor, libavcodec, and libswresample's resampler (its low-pass)
// mixing down to the channels asked.
class CompressedSound {
 public:
  static std::unique_ptr<CompressedSound> Open(int fd, std::uint64_t length, int signature,
                                               int rate, int channels, int* code);
  ~CompressedSound();
  CompressedSound(const CompressedSound&) = delete;
  CompressedSound& operator=(const CompressedSound&) = delete;

  const AudioInfo& Info() const { return info_; }
  long Read(std::int16_t* into, long frames);
  std::uint64_t BytesRead() const;

  struct State;

 private:
  explicit CompressedSound(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  AudioInfo info_;
};

}  // namespace conveyor::audio

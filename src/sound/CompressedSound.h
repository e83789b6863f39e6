#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioModuleApi.h"
#include "sound/SoundSignature.h"

namespace conveyor::sound {

// The kind of sound `path` holds by its first bytes (and those past an
// ID3v2 tag); kNone when it cannot be opened as a regular file or read.
SoundSignature SignatureOfFile(const std::filesystem::path& path);

// The audio module's table, loaded on the first call; null when it is
// missing from the installation (or of another version).
const audio::AudioModuleApi* AudioModule();

// A sound the audio module decodes from a file of ours, opened without
// blocking and read only up to the length it had when opened.
class CompressedSound {
 public:
  // Opens `path`, whose signature is `kind`, decoding at `rate` with
  // `channels` (0: the source's, at most 2). Null and a code (an
  // audio::AudioCode, or kModuleMissing) when it cannot be.
  static std::unique_ptr<CompressedSound> Open(const std::filesystem::path& path,
                                               SoundSignature kind, int rate, int channels,
                                               int* code);
  ~CompressedSound();
  CompressedSound(const CompressedSound&) = delete;
  CompressedSound& operator=(const CompressedSound&) = delete;

  const audio::AudioInfo& Info() const { return info_; }
  // Up to `frames` frames; 0 at the end, minus an audio::AudioCode on a failure.
  long Read(std::int16_t* into, long frames);
  std::uint64_t BytesRead() const;
  std::uint64_t FileLength() const { return length_; }

  static constexpr int kModuleMissing = 100;

 private:
  CompressedSound() = default;
  const audio::AudioModuleApi* api_ = nullptr;
  void* handle_ = nullptr;
  int fd_ = -1;
  std::uint64_t length_ = 0;
  audio::AudioInfo info_;
};

// The words for a code of CompressedSound, as a clause after "it" or
// "its" ("its sound is cut short or corrupt").
std::string CompressedSoundProblem(int code, const audio::AudioInfo* info = nullptr);

// A compressed memo's first `maxSeconds` as 16-bit samples at 8000 per
// second, mono; a code (as CompressedSound::Open) on failure. Nothing
// past what those seconds need is decoded.
struct DecodedMemo {
  std::vector<std::int16_t> samples;
  double seconds = -1;  // of the whole sound, as its file says; below 0 unknown
  std::uint64_t bytesRead = 0;
  int code = 0;
};
DecodedMemo DecodeMemo(const std::filesystem::path& path, SoundSignature kind, int maxSeconds);

}  // namespace conveyor::sound

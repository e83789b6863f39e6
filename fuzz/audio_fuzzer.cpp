// The audio module's glue over arbitrary bytes: the kind told from them (or,
// for bytes that announce none, each demuxer in turn by the first byte, so
// every one is reached), then decoding as a memo (8000 Hz mono, ten seconds)
// and as playback (the source's rate and channels). Every answer is a code
// or samples of the shape asked, and no more than asked.
#include <cstdint>
#include <span>
#include <vector>

#include "MemoryFile.h"
#include "audio/AudioDecoder.h"
#include "sound/SoundSignature.h"

namespace {

using conveyor::audio::CompressedSound;
using conveyor::sound::SoundSignature;

void Decode(int fd, std::uint64_t length, SoundSignature kind, int rate, int channels, long limit) {
  int code = -1;
  const auto sound =
      CompressedSound::Open(fd, length, static_cast<int>(kind), rate, channels, &code);
  if (!sound) {
    if (code <= conveyor::audio::kAudioOk || code > conveyor::audio::kAudioUnreadable)
      __builtin_trap();
    return;
  }
  if (code != conveyor::audio::kAudioOk) __builtin_trap();
  const auto& info = sound->Info();
  if (info.rate <= 0 || info.channels < 1 || info.channels > 2) __builtin_trap();
  if (rate > 0 && info.rate != rate) __builtin_trap();
  if (channels > 0 && info.channels != channels) __builtin_trap();
  std::vector<std::int16_t> samples(4096 * 2);
  long total = 0;
  while (total < limit) {
    const long n = sound->Read(samples.data(), 4096);
    if (n < 0) {
      if (-n <= conveyor::audio::kAudioOk || -n > conveyor::audio::kAudioUnreadable)
        __builtin_trap();
      return;
    }
    if (n > 4096) __builtin_trap();
    if (n == 0) return;
    total += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile file("audio-source");
  if (!file.Fill(data, size)) return 0;
  std::uint64_t afterTag = 0;
  SoundSignature kind = conveyor::sound::SoundSignatureOf(
      std::span<const std::uint8_t>(data, std::min<std::size_t>(size, 16)), &afterTag);
  if (afterTag != 0 && afterTag < size)
    kind = conveyor::sound::SignatureAfterTag(
        std::span<const std::uint8_t>(data + afterTag, size - afterTag));
  if (!conveyor::sound::DecodedByModule(kind)) {
    if (size == 0) return 0;
    constexpr SoundSignature kAll[] = {SoundSignature::kIsoMedia, SoundSignature::kOgg,
                                       SoundSignature::kMp3,      SoundSignature::kFlac,
                                       SoundSignature::kAmr,      SoundSignature::kAdts};
    kind = kAll[data[0] % 6];
  }
  Decode(file.fd(), size, kind, 8000, 1, 80'000);
  Decode(file.fd(), size, kind, 0, 0, 48'000);
  return 0;
}

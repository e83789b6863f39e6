#pragma once
// Which kind of sound a file's first bytes announce. Cheap and without
// libraries: it decides whether a memo stays on the WAVE reader or goes to
// the audio module, and which one demuxer that module may use.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace conveyor::sound {

enum class SoundSignature : int {
  kNone = 0,  // nothing a memo is made from
  kWave,      // "RIFF" ... "WAVE": the WAVE reader
  kAiff,      // "FORM" ... "AIFF": said as such, never taken
  kIsoMedia,  // an "ftyp" box first: M4A, MP4, 3GP (AAC, AMR, ...)
  kOgg,       // "OggS": Opus, Vorbis
  kMp3,       // an ID3v2 tag or an MPEG audio frame header
  kFlac,      // "fLaC", maybe after an ID3v2 tag
  kAmr,       // "#!AMR\n" or "#!AMR-WB\n"
  kAdts,      // a raw AAC stream of ADTS frames
};

// The bytes a signature is told from (an ID3v2 tag's length is read from
// them and what follows it is read there again).
inline constexpr std::size_t kSignatureBytes = 16;

// The kind the first bytes of a file announce; `afterTag` is set to the
// offset past an ID3v2 tag (0 when there is none), where the caller reads
// kSignatureBytes again and asks SignatureAfterTag.
inline SoundSignature SoundSignatureOf(std::span<const std::uint8_t> head,
                                       std::uint64_t* afterTag = nullptr) {
  if (afterTag != nullptr) *afterTag = 0;
  const auto at = [&](std::size_t offset, const char* text) {
    const std::size_t n = std::strlen(text);
    return head.size() >= offset + n && std::memcmp(head.data() + offset, text, n) == 0;
  };
  if (at(0, "RIFF") && at(8, "WAVE")) return SoundSignature::kWave;
  if (at(0, "FORM") && at(8, "AIFF")) return SoundSignature::kAiff;
  if (at(4, "ftyp")) return SoundSignature::kIsoMedia;
  if (at(0, "OggS")) return SoundSignature::kOgg;
  if (at(0, "fLaC")) return SoundSignature::kFlac;
  if (at(0, "#!AMR\n") || at(0, "#!AMR-WB\n")) return SoundSignature::kAmr;
  if (at(0, "ID3") && head.size() >= 10 && head[3] < 5 &&
      ((head[6] | head[7] | head[8] | head[9]) & 0x80) == 0) {
    // A syncsafe length of at most 256 MiB, the 10-byte header and a footer.
    const std::uint64_t length = std::uint64_t{head[6]} << 21 | std::uint64_t{head[7]} << 14 |
                                 std::uint64_t{head[8]} << 7 | head[9];
    if (afterTag != nullptr) *afterTag = 10 + length + ((head[5] & 0x10) != 0 ? 10 : 0);
    return SoundSignature::kMp3;
  }
  if (head.size() >= 4 && head[0] == 0xFF && (head[1] & 0xF6) == 0xF0)
    return SoundSignature::kAdts;  // 12 sync bits, layer 0
  if (head.size() >= 4 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && (head[1] & 0x06) != 0 &&
      (head[1] & 0x18) != 0x08 && (head[2] & 0xF0) != 0xF0 && (head[2] & 0x0C) != 0x0C)
    return SoundSignature::kMp3;  // an MPEG audio frame header: layer, bit rate and rate valid
  return SoundSignature::kNone;
}

// What follows an ID3v2 tag: FLAC when "fLaC" starts there, else MP3.
inline SoundSignature SignatureAfterTag(std::span<const std::uint8_t> head) {
  return head.size() >= 4 && std::memcmp(head.data(), "fLaC", 4) == 0 ? SoundSignature::kFlac
                                                                      : SoundSignature::kMp3;
}

// Whether the kind is decoded by the audio module.
inline bool DecodedByModule(SoundSignature kind) {
  return kind != SoundSignature::kNone && kind != SoundSignature::kWave &&
         kind != SoundSignature::kAiff;
}

}  // namespace conveyor::sound

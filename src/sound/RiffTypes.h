#pragma once
// RIFF/WAVE vocabulary (Microsoft RIFF specification; Exif 2.1 audio chunks).

#include <array>
#include <cstdint>

namespace conveyor::sound {

// The 16-byte PCM format record of a "fmt " chunk.
struct WaveFormat {
  std::uint16_t formatTag = 0;  // 1: PCM
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t byteRate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
};

// The camera memo format: PCM, mono, 8000 Hz, 8 bits.
inline constexpr WaveFormat kMemoFormat{1, 1, 8000, 8000, 1, 8};

enum class SoundFileKind : int { Aiff = 0, RiffWave = 1, OtherKind = 2 };

// Bit 0: not PCM; bit 1: a copyright note is present.
enum class SoundFormatVerdict : int { PlainPcm = 0, NotPcm = 1, HasCopyright = 2 };

using FourCC = std::array<char, 4>;

// Span of a chunk of body size `size`: header, body, pad byte of odd bodies.
constexpr std::uint64_t ChunkSpan(std::uint32_t size) {
  return std::uint64_t{size} + (size & 1u) + 8;
}

}  // namespace conveyor::sound

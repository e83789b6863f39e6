#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sound/RiffTypes.h"

namespace conveyor::sound {

// What a WAVE file's samples are: the format tag, or for the extensible
// layout (0xFFFE) the tag its sub-format names (kWaveExtensible when the
// sub-format is none of the standard ones).
inline constexpr std::uint16_t kWavePcm = 1;
inline constexpr std::uint16_t kWaveFloat = 3;
inline constexpr std::uint16_t kWaveExtensible = 0xFFFE;

struct WaveChunks {
  WaveFormat format;
  std::uint16_t sampleFormat = 0;
  std::size_t dataOffset = 0;  // of the "data" body in the buffer
  std::size_t dataLength = 0;  // its span minus 8: an odd body's pad byte counts
};

// Finds "fmt " and "data" in a RIFF file held in memory. The RIFF size may
// overstate the buffer by up to 9 bytes. Nothing outside the buffer is
// read: the walk ends at a chunk header that does not fit, a "fmt " chunk
// needs its 16 bytes inside the buffer, and a "data" chunk that runs past
// the end is taken with the bytes that are there.
std::optional<WaveChunks> FindWaveChunks(std::span<const std::uint8_t> file);

// The same walk over a file of `length` bytes that `read` gives piecewise:
// only chunk headers and the format record are read.
using ReadAt = std::function<bool(std::uint64_t at, std::uint8_t* into, std::size_t count)>;
std::optional<WaveChunks> FindWaveChunks(const ReadAt& read, std::uint64_t length);

// A WAVE file on disk read in pieces, so a recording of any length costs
// only what is taken from it.
class WaveFileReader {
 public:
  WaveFileReader() = default;
  ~WaveFileReader();
  WaveFileReader(const WaveFileReader&) = delete;
  WaveFileReader& operator=(const WaveFileReader&) = delete;

  // False when it cannot be opened or is not a regular file.
  bool Open(const std::filesystem::path& path);
  std::uint64_t Length() const { return length_; }
  std::optional<WaveChunks> Chunks() const;
  // All of `count` bytes at `at`, or false.
  bool Read(std::uint64_t at, std::uint8_t* into, std::size_t count) const;
  // Read, for the walks above (valid while the reader lives).
  ReadAt Reader() const;

 private:
  int fd_ = -1;
  std::uint64_t length_ = 0;
};

// Whether a sub-chunk `id` follows a LIST "INFO" header. The RIFF span must
// equal the buffer length; from the INFO list on, the walk runs to the end
// of the buffer.
bool FindInfoSubchunk(std::span<const std::uint8_t> file, const FourCC& id);
bool FindInfoSubchunk(const ReadAt& read, std::uint64_t length, const FourCC& id);

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path);

// From the first 12 bytes: "FORM"…"AIFF", "RIFF"…"WAVE", or other.
SoundFileKind ProbeSoundFileKind(const std::filesystem::path& path);

// PCM or not, and whether an INFO "ICOP" note is present. A file whose
// chunks cannot be found is PlainPcm here (the kind probe and the
// conversion catch it).
SoundFormatVerdict ProbeSoundFormat(const std::filesystem::path& path);

}  // namespace conveyor::sound

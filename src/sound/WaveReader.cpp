#include "sound/WaveReader.h"

#include "files/SafeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace conveyor::sound {
namespace {

std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
bool Is(std::span<const std::uint8_t> b, std::size_t at, const char* id) {
  return std::memcmp(&b[at], id, 4) == 0;
}

// Piecewise reads from a file held in memory.
ReadAt SpanReader(std::span<const std::uint8_t> file) {
  return [file](std::uint64_t at, std::uint8_t* into, std::size_t count) {
    if (at > file.size() || file.size() - at < count) return false;
    std::memcpy(into, file.data() + at, count);
    return true;
  };
}

}  // namespace

std::optional<WaveChunks> FindWaveChunks(const ReadAt& read, std::uint64_t length) {
  std::uint8_t header[16];
  const std::span<const std::uint8_t> h(header);
  if (length < 12 || !read(0, header, 8)) return std::nullopt;
  // A RIFF size beyond the file (a recorder writing to a pipe cannot go
  // back to set it) still leaves the chunks that are there: the walk ends
  // where the file does.
  const std::uint64_t outer = ChunkSpan(U32(h, 4));
  WaveChunks found;
  bool haveFormat = false, haveData = false;
  for (std::uint64_t at = 12; at < outer;) {
    if (at > length || length - at < 8) break;  // a header that does not fit ends the walk
    if (!read(at, header, 8)) return std::nullopt;
    const std::uint32_t size = U32(h, 4);
    const std::uint64_t body = at + 8;
    if (Is(h, 0, "data")) {
      found.dataOffset = static_cast<std::size_t>(body);
      found.dataLength = static_cast<std::size_t>(std::min(ChunkSpan(size) - 8, length - body));
      haveData = true;
    } else if (Is(h, 0, "fmt ")) {
      if (length - body < 16 || !read(body, header, 16)) break;
      found.format = {U16(h, 0), U16(h, 2), U32(h, 4), U32(h, 8), U16(h, 12), U16(h, 14)};
      found.sampleFormat = found.format.formatTag;
      // The extensible layout names the samples' format in a sub-format
      // GUID, the standard ones being the old tag and a fixed tail.
      static constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      std::uint8_t extension[24];
      if (found.format.formatTag == kWaveExtensible && size >= 40 && length - body >= 40 &&
          read(body + 16, extension, sizeof extension) &&
          U16(std::span<const std::uint8_t>(extension), 0) >= 22 &&
          std::memcmp(extension + 10, kGuidTail, sizeof kGuidTail) == 0)
        found.sampleFormat = U16(std::span<const std::uint8_t>(extension), 8);
      haveFormat = true;
    }
    if (haveFormat && haveData) return found;
    at += ChunkSpan(size);
  }
  return std::nullopt;
}

std::optional<WaveChunks> FindWaveChunks(std::span<const std::uint8_t> file) {
  return FindWaveChunks(SpanReader(file), file.size());
}

WaveFileReader::~WaveFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool WaveFileReader::Open(const std::filesystem::path& path) {
  off_t size = 0;
  auto fd = files::OpenInput(path, &size);  // a FIFO would block the open
  if (!fd) {
    errno = fd.error() > 0 ? fd.error() : EINVAL;
    return false;
  }
  fd_ = fd->Release();
  length_ = static_cast<std::uint64_t>(size);
  return true;
}

bool WaveFileReader::Read(std::uint64_t at, std::uint8_t* into, std::size_t count) const {
  while (count > 0) {
    const ssize_t n = ::pread(fd_, into, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n, at += static_cast<std::uint64_t>(n), count -= static_cast<std::size_t>(n);
  }
  return true;
}

ReadAt WaveFileReader::Reader() const {
  return [this](std::uint64_t at, std::uint8_t* into, std::size_t count) {
    return Read(at, into, count);
  };
}

std::optional<WaveChunks> WaveFileReader::Chunks() const {
  return FindWaveChunks(Reader(), length_);
}

bool FindInfoSubchunk(const ReadAt& read, std::uint64_t length, const FourCC& id) {
  std::uint8_t h[12];
  const std::span<const std::uint8_t> b(h);
  if (length < 12 || !read(0, h, 8) || ChunkSpan(U32(b, 4)) != length) return false;
  std::uint64_t at = 12;
  while (at < length) {
    if (length - at < 8 || !read(at, h, 8)) return false;
    if (Is(b, 0, "LIST")) {
      if (length - at < 12 || !read(at, h, 12)) return false;
      if (!Is(b, 8, "INFO")) {
        at += ChunkSpan(U32(b, 4));
        continue;
      }
      // Into the INFO list; this walk runs on to the end of the file.
      for (at += 12; at < length; at += ChunkSpan(U32(b, 4))) {
        if (length - at < 8 || !read(at, h, 8)) return false;
        if (std::memcmp(h, id.data(), 4) == 0) return true;
      }
      return false;
    }
    at += ChunkSpan(U32(b, 4));
  }
  return false;
}

bool FindInfoSubchunk(std::span<const std::uint8_t> file, const FourCC& id) {
  return FindInfoSubchunk(SpanReader(file), file.size(), id);
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  WaveFileReader file;
  if (!file.Open(path)) return std::nullopt;
  // Only as much as the file said it held when opened: one that grows
  // meanwhile cannot make us read on forever.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Length()));
  if (!file.Read(0, bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

SoundFileKind ProbeSoundFileKind(const std::filesystem::path& path) {
  WaveFileReader file;
  if (!file.Open(path)) return SoundFileKind::OtherKind;
  std::uint8_t head[12] = {};
  if (file.Length() > 0 && !file.Read(0, head, std::min<std::uint64_t>(sizeof head, file.Length())))
    return SoundFileKind::OtherKind;
  const std::span<const std::uint8_t> b(head);
  if (Is(b, 0, "FORM") && Is(b, 8, "AIFF")) return SoundFileKind::Aiff;
  if (Is(b, 0, "RIFF") && Is(b, 8, "WAVE")) return SoundFileKind::RiffWave;
  return SoundFileKind::OtherKind;
}

SoundFormatVerdict ProbeSoundFormat(const std::filesystem::path& path) {
  WaveFileReader file;
  if (!file.Open(path)) return SoundFormatVerdict::PlainPcm;
  const auto chunks = file.Chunks();
  if (!chunks) return SoundFormatVerdict::PlainPcm;
  // Integer PCM and floating point samples, in either layout, are taken.
  if (chunks->sampleFormat != kWavePcm && chunks->sampleFormat != kWaveFloat)
    return SoundFormatVerdict::NotPcm;
  return FindInfoSubchunk(file.Reader(), file.Length(), {'I', 'C', 'O', 'P'})
             ? SoundFormatVerdict::HasCopyright
             : SoundFormatVerdict::PlainPcm;
}

}  // namespace conveyor::sound

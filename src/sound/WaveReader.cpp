#include "sound/WaveReader.h"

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

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::optional<WaveChunks> FindWaveChunks(std::span<const std::uint8_t> file) {
  const std::uint64_t length = file.size();
  if (length < 12) return std::nullopt;
  const std::uint64_t outer = ChunkSpan(U32(file, 4));
  if (outer > length + 9) return std::nullopt;
  WaveChunks found;
  bool haveFormat = false, haveData = false;
  for (std::uint64_t at = 12; at < outer;) {
    if (at > length || length - at < 8) break;  // a header that does not fit ends the walk
    const std::uint32_t size = U32(file, at + 4);
    const std::uint64_t body = at + 8;
    if (Is(file, at, "data")) {
      found.dataOffset = static_cast<std::size_t>(body);
      found.dataLength = static_cast<std::size_t>(std::min(ChunkSpan(size) - 8, length - body));
      haveData = true;
    } else if (Is(file, at, "fmt ")) {
      if (length - body < 16) break;
      found.format = {U16(file, body),     U16(file, body + 2),  U32(file, body + 4),
                      U32(file, body + 8), U16(file, body + 12), U16(file, body + 14)};
      haveFormat = true;
    }
    if (haveFormat && haveData) return found;
    at += ChunkSpan(size);
  }
  return std::nullopt;
}

bool FindInfoSubchunk(std::span<const std::uint8_t> file, const FourCC& id) {
  const std::uint64_t length = file.size();
  if (length < 12 || ChunkSpan(U32(file, 4)) != length) return false;
  std::uint64_t at = 12;
  while (at < length) {
    if (length - at < 8) return false;
    if (Is(file, at, "LIST")) {
      if (length - at < 12) return false;
      if (!Is(file, at + 8, "INFO")) {
        at += ChunkSpan(U32(file, at + 4));
        continue;
      }
      // Into the INFO list; this walk runs on to the end of the buffer.
      for (at += 12; at < length; at += ChunkSpan(U32(file, at + 4))) {
        if (length - at < 8) return false;
        if (std::memcmp(&file[at], id.data(), 4) == 0) return true;
      }
      return false;
    }
    at += ChunkSpan(U32(file, at + 4));
  }
  return false;
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  if (std::ferror(f.get())) return std::nullopt;
  return bytes;
}

SoundFileKind ProbeSoundFileKind(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return SoundFileKind::OtherKind;
  std::uint8_t head[12] = {};
  if (std::fread(head, 1, sizeof head, f.get()) == 0 && std::ferror(f.get()))
    return SoundFileKind::OtherKind;
  const std::span<const std::uint8_t> b(head);
  if (Is(b, 0, "FORM") && Is(b, 8, "AIFF")) return SoundFileKind::Aiff;
  if (Is(b, 0, "RIFF") && Is(b, 8, "WAVE")) return SoundFileKind::RiffWave;
  return SoundFileKind::OtherKind;
}

SoundFormatVerdict ProbeSoundFormat(const std::filesystem::path& path) {
  const auto file = ReadWholeFile(path);
  if (!file) return SoundFormatVerdict::PlainPcm;
  const auto chunks = FindWaveChunks(*file);
  if (!chunks) return SoundFormatVerdict::PlainPcm;
  if (chunks->format.formatTag != 1) return SoundFormatVerdict::NotPcm;
  return FindInfoSubchunk(*file, {'I', 'C', 'O', 'P'}) ? SoundFormatVerdict::HasCopyright
                                                       : SoundFormatVerdict::PlainPcm;
}

}  // namespace conveyor::sound

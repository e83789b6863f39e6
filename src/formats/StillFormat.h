#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace conveyor::formats {

// Picture files that today's phones, browsers and screenshot tools write,
// decoded by the picture module rather than by our own readers.
enum class StillFormat : int { kNone = 0, kPng, kWebp, kHeif };

// Which of them a file is, by its first bytes (at least 32 of them for a
// HEIF, whose brands follow its box header); never by its name.
inline StillFormat StillFormatOf(std::span<const std::uint8_t> head) {
  const auto at = [&](std::size_t offset, std::string_view text) {
    return head.size() >= offset + text.size() &&
           std::memcmp(head.data() + offset, text.data(), text.size()) == 0;
  };
  if (at(0, "\x89PNG\r\n\x1A\n")) return StillFormat::kPng;
  if (at(0, "RIFF") && at(8, "WEBP")) return StillFormat::kWebp;
  // An ISO base media file whose brands name a still image (HEIC, AVIF
  // and other HEIF pictures all carry "mif1" or a brand of their own).
  if (at(4, "ftyp") && head.size() >= 16) {
    const std::uint32_t boxSize = std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 |
                                  std::uint32_t{head[2]} << 8 | head[3];
    const std::size_t end = std::min<std::size_t>(head.size(), boxSize);
    for (std::size_t brand = 8; brand + 4 <= end; brand += 4) {
      if (brand == 12) continue;  // the minor version
      for (const std::string_view still :
           {"mif1", "msf1", "heic", "heix", "heim", "heis", "hevc", "hevx", "avif", "avis"})
        if (at(brand, still)) return StillFormat::kHeif;
    }
  }
  return StillFormat::kNone;
}

inline const char* StillFormatName(StillFormat format) {
  switch (format) {
    case StillFormat::kPng:
      return "PNG";
    case StillFormat::kWebp:
      return "WebP";
    case StillFormat::kHeif:
      return "HEIF";
    default:
      return "";
  }
}

}  // namespace conveyor::formats

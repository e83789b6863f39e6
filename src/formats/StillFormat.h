#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace conveyor::formats {

// Picture files that today's phones, browsers and screenshot tools write,
// decoded by the picture module rather than by our own readers.
enum class StillFormat : int { kNone = 0, kPng, kWebp, kHeif, kAvif, kJxl };

namespace still_detail {
inline bool At(std::span<const std::uint8_t> head, std::size_t offset, std::string_view text) {
  return head.size() >= offset + text.size() &&
         std::memcmp(head.data() + offset, text.data(), text.size()) == 0;
}
}  // namespace still_detail

// Each of them by a file's first bytes; never by its name.
inline bool IsPngHead(std::span<const std::uint8_t> head) {
  return still_detail::At(head, 0, "\x89PNG\r\n\x1A\n");
}
inline bool IsWebpHead(std::span<const std::uint8_t> head) {
  return still_detail::At(head, 0, "RIFF") && still_detail::At(head, 8, "WEBP");
}
// An ISO base media file whose brands name a still image (HEIC, AVIF and
// other HEIF pictures all carry "mif1" or a brand of their own); at least
// 32 bytes, as its brands follow its box header.
inline bool IsHeifHead(std::span<const std::uint8_t> head) {
  if (!still_detail::At(head, 4, "ftyp") || head.size() < 16) return false;
  const std::uint32_t boxSize = std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 |
                                std::uint32_t{head[2]} << 8 | head[3];
  const std::size_t end = std::min<std::size_t>(head.size(), boxSize);
  for (std::size_t brand = 8; brand + 4 <= end; brand += 4) {
    if (brand == 12) continue;  // the minor version
    for (const std::string_view still :
         {"mif1", "msf1", "heic", "heix", "heim", "heis", "hevc", "hevx", "avif", "avis"})
      if (still_detail::At(head, brand, still)) return true;
  }
  return false;
}

// A HEIF whose pictures are AV1 (AVIF): its brands name "avif" (a still)
// or "avis" (a sequence). libheif reads it as any HEIF; it is told apart
// so that the user reads its own name.
inline bool IsAvifHead(std::span<const std::uint8_t> head) {
  if (!IsHeifHead(head)) return false;
  const std::uint32_t boxSize = std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 |
                                std::uint32_t{head[2]} << 8 | head[3];
  const std::size_t end = std::min<std::size_t>(head.size(), boxSize);
  for (std::size_t brand = 8; brand + 4 <= end; brand += 4)
    if (brand != 12 &&
        (still_detail::At(head, brand, "avif") || still_detail::At(head, brand, "avis")))
      return true;
  return false;
}
// JPEG XL: a bare codestream (FF 0A) or the container's signature box.
inline bool IsJxlHead(std::span<const std::uint8_t> head) {
  return still_detail::At(head, 0, "\xFF\x0A") ||
         still_detail::At(head, 0, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12));
}

// Which of them a file is, by its first bytes.
inline StillFormat StillFormatOf(std::span<const std::uint8_t> head) {
  if (IsPngHead(head)) return StillFormat::kPng;
  if (IsWebpHead(head)) return StillFormat::kWebp;
  if (IsAvifHead(head)) return StillFormat::kAvif;
  if (IsHeifHead(head)) return StillFormat::kHeif;
  if (IsJxlHead(head)) return StillFormat::kJxl;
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
    case StillFormat::kAvif:
      return "AVIF";
    case StillFormat::kJxl:
      return "JPEG XL";
    default:
      return "";
  }
}

}  // namespace conveyor::formats

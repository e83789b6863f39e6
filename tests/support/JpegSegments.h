#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace conveyor::test {

// One marker segment of a JPEG stream, read independently of the writer.
struct Segment {
  std::uint8_t code = 0;                  // second marker byte
  std::size_t offset = 0;                 // of the FF byte
  std::size_t length = 0;                 // the stored length (0 for SOI/EOI)
  std::span<const std::uint8_t> payload;  // length - 2 bytes
};

// Splits a JPEG stream into its segments up to and including SOS, then adds
// EOI when the stream ends with FF D9. Throws on a malformed header.
std::vector<Segment> SplitSegments(std::span<const std::uint8_t> jpeg);

// What djpeg, an independent decoder, makes of a JPEG file.
struct DecodedPicture {
  bool ok = false;
  std::string error;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // top-down R, G, B
};

DecodedPicture DecodeWithDjpeg(const std::filesystem::path& jpegFile);

}  // namespace conveyor::test

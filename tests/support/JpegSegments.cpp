/*
 * Takes JPEG files apart in two ways: SplitSegments walks the marker segments in memory, and
 * DecodeWithDjpeg has the djpeg program decode a file and parses the PPM it prints. The first
 * reports trouble by throwing, the second through `error` with `ok` left false.
 */
#include "support/JpegSegments.h"

#include <sstream>
#include <stdexcept>

#include "support/Subprocess.h"

namespace conveyor::test {

std::vector<Segment> SplitSegments(std::span<const std::uint8_t> jpeg) {
  std::vector<Segment> segments;
  std::size_t pos = 0;
  // The subtraction cannot wrap, because `pos` moves only over bytes already checked.
  auto need = [&](std::size_t n) {
    if (jpeg.size() - pos < n) throw std::runtime_error("truncated JPEG header");
  };
  need(2);
  if (jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw std::runtime_error("no SOI");
  segments.push_back({0xD8, 0, 0, {}});
  pos = 2;
  for (;;) {
    need(4);
    if (jpeg[pos] != 0xFF) throw std::runtime_error("marker expected");
    Segment s;
    s.code = jpeg[pos + 1];
    s.offset = pos;
    s.length = static_cast<std::size_t>(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
    if (s.length < 2) throw std::runtime_error("bad segment length");
    need(2 + s.length);
    // A view into the caller's buffer, which must outlive the returned segments.
    s.payload = jpeg.subspan(pos + 4, s.length - 2);
    segments.push_back(s);
    pos += 2 + s.length;
    // Entropy-coded data follows SOS and has no length field, so the walk cannot go on.
    if (s.code == 0xDA) break;
  }
  // Only the last two bytes are looked at, and they must lie behind the SOS header.
  if (jpeg.size() >= pos + 2 && jpeg[jpeg.size() - 2] == 0xFF && jpeg.back() == 0xD9)
    segments.push_back({0xD9, jpeg.size() - 2, 0, {}});
  return segments;
}

DecodedPicture DecodeWithDjpeg(const std::filesystem::path& jpegFile) {
  DecodedPicture picture;
  const ProcessResult run = RunProgram({"djpeg", "-rgb", "-pnm", jpegFile.string()});
  if (run.exitCode != 0) {
    picture.error = "djpeg failed (" + std::to_string(run.exitCode) + "): " + run.err;
    return picture;
  }
  // Binary PPM: "P6" width height maxval, one white-space byte, then pixels.
  std::istringstream header(run.out);
  std::string magic;
  int maxval = 0;
  header >> magic >> picture.width >> picture.height >> maxval;
  if (magic != "P6" || maxval != 255 || !header) {
    picture.error = "djpeg wrote no 8-bit colour PPM";
    return picture;
  }
  // Extraction stops right after the digits of maxval; the 1 skips the single white-space byte.
  const auto start = static_cast<std::size_t>(header.tellg()) + 1;
  const auto expected = static_cast<std::size_t>(picture.width) * picture.height * 3;
  if (run.out.size() - start != expected) {
    picture.error = "djpeg output has the wrong size";
    return picture;
  }
  picture.rgb.assign(run.out.begin() + static_cast<std::ptrdiff_t>(start), run.out.end());
  // A warning still leaves the pixels in place, but the picture does not count as ok.
  picture.ok = picture.error.empty() && run.err.empty();
  if (!run.err.empty()) picture.error = "djpeg warned: " + run.err;
  return picture;
}

}  // namespace conveyor::test

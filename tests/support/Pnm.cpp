/*
 * Turns binary PNM text and raster into 8-bit RGB, whatever the depth of the source, so that tests
 * can compare pictures in one form. ReadPngWithNetpbm feeds it the output of pngtopnm.
 */
#include "support/Pnm.h"

#include <cctype>

#include "support/Subprocess.h"

namespace conveyor::test {

RgbImage ParsePnm(const std::string& bytes) {
  RgbImage image;
  std::size_t at = 0;
  // Skips white space and comments up to the line end, then returns the next word, empty at the
  // end of the input. std::stoi throws on an empty word, so a cut header raises an exception
  // instead of setting `error`.
  auto token = [&]() -> std::string {
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
        ++at;
      } else {
        break;
      }
    }
    const std::size_t start = at;
    while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    return bytes.substr(start, at - start);
  };
  const std::string magic = token();
  image.width = std::stoi(token());
  image.height = std::stoi(token());
  // P4 headers carry no maxval.
  const int maxval = magic == "P4" ? 1 : std::stoi(token());
  ++at;  // the single white-space byte before the raster
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  image.rgb.reserve(pixels * 3);
  if (magic == "P6" && maxval == 255 && bytes.size() - at >= pixels * 3) {
    image.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + pixels * 3));
  } else if (magic == "P5" && maxval == 255 && bytes.size() - at >= pixels) {
    for (std::size_t i = 0; i < pixels; ++i)
      image.rgb.insert(image.rgb.end(), 3, static_cast<std::uint8_t>(bytes[at + i]));
  } else if (magic == "P4") {
    // P4 rows are padded to whole bytes: 10 pixels take 2.
    const std::size_t rowBytes = (static_cast<std::size_t>(image.width) + 7) / 8;
    if (bytes.size() - at < rowBytes * image.height) {
      image.error = "short P4 raster";
      return image;
    }
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        // The leftmost pixel is the highest bit, and 1 means black; x = 10 is bit 5 of byte 1.
        const bool black = (bytes[at + y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
        image.rgb.insert(image.rgb.end(), 3, black ? 0 : 255);
      }
  } else {
    // A P5 or P6 raster that is too short ends up here too.
    image.error = "unsupported PNM " + magic + " maxval " + std::to_string(maxval);
    return image;
  }
  image.ok = true;
  return image;
}

RgbImage ReadPngWithNetpbm(const std::filesystem::path& png) {
  const auto run = RunProgram({"pngtopnm", png.string()});
  if (run.exitCode != 0) {
    RgbImage failed;
    failed.error = "pngtopnm failed: " + run.err;
    return failed;
  }
  return ParsePnm(run.out);
}

}  // namespace conveyor::test

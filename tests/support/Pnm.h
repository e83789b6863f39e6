#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace conveyor::test {

// A picture as an independent tool wrote it, top-down R, G, B.
struct RgbImage {
  bool ok = false;
  std::string error;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// Parses binary PBM (P4), PGM (P5) or PPM (P6) with maxval 255 (or 1 for P4).
RgbImage ParsePnm(const std::string& bytes);

// A PNG file read by netpbm's pngtopnm (alpha is dropped).
RgbImage ReadPngWithNetpbm(const std::filesystem::path& png);

}  // namespace conveyor::test

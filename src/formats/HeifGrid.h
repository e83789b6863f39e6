#pragma once
// A HEIF's grid of tiles, read from the container's own boxes before any
// decoder sees the file: libheif trusts a grid's numbers, and a few hundred
// bytes declaring a large picture of one small tile (or one tile named
// thousands of times) make it hold hundreds of megabytes.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace conveyor::formats {

enum class HeifGridError {
  Malformed,        // a box or count runs past what holds it, a field of a form not known, a
                    // box needed missing or repeated
  NoGridData,       // the grid's own record missing, cut short or of another version
  TileCount,        // its tile references are not rows x columns
  TileTwice,        // one tile named more than once
  TileMissing,      // a tile the file does not describe
  TileIsDerived,    // a tile that is itself a grid (or another picture made of pictures)
  TileWithoutSize,  // a tile without a stated size
  TilesDiffer,      // tiles of different sizes
  NotCovered,       // the tiles do not reach the grid's right or bottom edge
  SurplusTiles,     // a row or column of tiles lies wholly outside the picture
  SizeDisagrees,    // a picture of no pixels, or the grid's stated size is not its output
                    // (nor its output turned)
};

std::string_view Describe(HeifGridError error);

struct HeifGridInfo {
  bool grid = false;  // the primary picture is a grid of tiles; the rest is zero otherwise
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::uint32_t width = 0;  // the grid's output, before the container's turn or crop
  std::uint32_t height = 0;
  std::uint32_t tileWidth = 0;
  std::uint32_t tileHeight = 0;
  std::uint32_t tiles = 0;  // the tiles it names

  bool operator==(const HeifGridInfo&) const = default;
};

inline constexpr std::uint32_t kHeifGridMaxSide = 256;  // rows or columns: 8-bit fields

// Checks the grid of the whole HEIF file `file`: the primary picture's, and
// any grid it is derived from or that it has as an auxiliary picture (its
// transparency). A primary picture that is no grid is described as such;
// whatever else is wrong with it is left to the decoder. Nothing is read
// outside `file`, and what it holds meanwhile is bounded by the number of
// tiles, not by the file's counts.
std::expected<HeifGridInfo, HeifGridError> CheckHeifGrid(std::span<const std::uint8_t> file);

}  // namespace conveyor::formats

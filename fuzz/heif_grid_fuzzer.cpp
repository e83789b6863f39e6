// Our own reading of a HEIF's grid over arbitrary bytes: whatever it
// accepts as a grid holds together (rows x columns tiles of one size that
// cover the output with no row or column outside it), a picture that is no
// grid comes with no numbers, and the same bytes always get the same answer.
#include <cstdint>
#include <span>

#include "formats/HeifGrid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace conveyor::formats;
  const std::span<const std::uint8_t> file(data, size);
  const auto checked = CheckHeifGrid(file);
  const auto again = CheckHeifGrid(file);
  if (checked.has_value() != again.has_value()) __builtin_trap();
  if (!checked) {
    if (checked.error() != again.error() || Describe(checked.error()).empty()) __builtin_trap();
    return 0;
  }
  const HeifGridInfo& grid = *checked;
  if (!(grid == *again)) __builtin_trap();
  if (!grid.grid) {
    if (!(grid == HeifGridInfo{})) __builtin_trap();
    return 0;
  }
  if (grid.rows < 1 || grid.rows > kHeifGridMaxSide || grid.columns < 1 ||
      grid.columns > kHeifGridMaxSide || grid.tiles != grid.rows * grid.columns)
    __builtin_trap();
  if (grid.width == 0 || grid.height == 0 || grid.tileWidth == 0 || grid.tileHeight == 0)
    __builtin_trap();
  const std::uint64_t across = std::uint64_t{grid.columns} * grid.tileWidth;
  const std::uint64_t down = std::uint64_t{grid.rows} * grid.tileHeight;
  if (across < grid.width || down < grid.height) __builtin_trap();  // covered
  if (across - grid.tileWidth >= grid.width || down - grid.tileHeight >= grid.height)
    __builtin_trap();  // no row or column wholly outside
  // Each tile is named once in the file's references, so the file holds
  // at least two bytes for each.
  if (std::uint64_t{grid.tiles} * 2 > size) __builtin_trap();
  return 0;
}

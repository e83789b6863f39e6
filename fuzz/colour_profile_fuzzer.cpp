// A JPEG's ICC profile as it is pieced together from APP2 segments, and
// any profile as lcms reads it into a conversion, over arbitrary bytes.
#include <cstdint>
#include <span>
#include <vector>

#include "formats/JpegReader.h"
#include "pictures/SrgbTransform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace conveyor;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::vector<std::uint8_t> joined = formats::JpegIccProfile(bytes);
  if (joined.size() > size) __builtin_trap();  // nothing is made up
  // The bytes as a profile themselves, and the profile a JPEG carries.
  for (const std::span<const std::uint8_t> icc : {bytes, std::span<const std::uint8_t>(joined)}) {
    const auto transform = pictures::SrgbTransform::FromIcc(icc, pictures::PixelLayout::kBgr8);
    if (!transform) continue;
    std::uint8_t row[3 * 64];
    for (std::size_t i = 0; i < sizeof row; ++i) row[i] = static_cast<std::uint8_t>(i * 37);
    transform->Apply(row, row, 64);
  }
  return 0;
}

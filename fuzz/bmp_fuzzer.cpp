// The BMP decoder over arbitrary bytes: a decoded picture has exactly the
// pixels its header announces.
#include <cstdint>
#include <span>

#include "formats/BmpDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  // Keep each run small: a header may announce frames of up to 2^26 pixels,
  // each filled whole; the decoder's own limit is tested by its unit tests.
  if (const auto info = conveyor::formats::ReadBmpInfo(file);
      info && static_cast<std::int64_t>(info->width) * info->height > 1024 * 1024)
    return 0;
  const auto decoded = conveyor::formats::DecodeBmp(file);
  if (decoded && decoded->bgr.size() != static_cast<std::size_t>(decoded->info.width) *
                                            static_cast<std::size_t>(decoded->info.height) * 3)
    __builtin_trap();
  return 0;
}

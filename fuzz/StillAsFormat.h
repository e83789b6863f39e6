// One run of a picture module decoder over arbitrary bytes, taken as the
// given format whatever their head says, opened once and asked everything:
// what it announces holds together, and a picture that decodes hands over
// exactly its announced rows, each once, in order. The TIFF and raw targets
// differ only in the format they name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "RowOrder.h"
#include "formats/StillFormat.h"
#include "pictures/StillDecoders.h"

namespace fuzz {

inline int DecodeAsStill(conveyor::formats::StillFormat format, const std::uint8_t* data,
                         std::size_t size) {
  using namespace conveyor;
  const std::span<const std::uint8_t> file(data, size);
  int code = pictures::kStillOk;
  const auto source = pictures::StillSource::Open(format, file, &code);
  if (!source) return 0;
  const pictures::StillInfo& info = source->Info();
  if (info.width <= 0 || info.height <= 0 || info.orientation < 1 || info.orientation > 8 ||
      info.pages < 1)
    __builtin_trap();
  (void)source->Exif();
  (void)source->Icc();
  // Keep each run small; the budget's refusals are the callers' and tested there.
  if (static_cast<std::int64_t>(info.width) * info.height > 1024 * 1024) return 0;
  if (source->DecodeNeed() > (std::uint64_t{64} << 20)) return 0;
  // An odd-sized input takes the half-size decode where the format has one.
  const bool half = info.halves && (size & 1) != 0;
  Rows rows{half ? (info.height + 1) / 2 : info.height};
  const int decoded = half ? source->DecodeHalf(Row, &rows) : source->Decode(Row, &rows);
  if (decoded == pictures::kStillOk && rows.next != rows.height) __builtin_trap();
  return 0;
}

}  // namespace fuzz

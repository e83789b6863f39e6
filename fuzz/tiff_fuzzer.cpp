// The TIFF decoder's glue (libtiff from memory) over arbitrary bytes, taken as that format whatever
// their head says, opened once and asked everything: a picture that decodes hands over exactly its
// announced rows, each once, in order, and says what it holds first.
#include <cstdint>
#include <span>

#include "formats/StillFormat.h"
#include "pictures/StillDecoders.h"

namespace {

struct Rows {
  int height;
  int next = 0;
};

void Row(void* user, int y, const std::uint8_t*) {
  auto& rows = *static_cast<Rows*>(user);
  if (y != rows.next || y >= rows.height) __builtin_trap();
  ++rows.next;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace conveyor;
  const std::span<const std::uint8_t> file(data, size);
  int code = pictures::kStillOk;
  const auto source = pictures::StillSource::Open(formats::StillFormat::kTiff, file, &code);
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
  const bool half = info.halves && (size & 1) != 0;
  Rows rows{half ? (info.height + 1) / 2 : info.height};
  const int decoded = half ? source->DecodeHalf(Row, &rows) : source->Decode(Row, &rows);
  if (decoded == pictures::kStillOk && rows.next != rows.height) __builtin_trap();
  return 0;
}

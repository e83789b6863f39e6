// The PNG, WebP and HEIF decoders' glue over arbitrary bytes, opened once
// and asked everything: a picture that decodes hands over exactly its
// announced rows, each once, in order.
#include <cstdint>
#include <span>

#include "RowOrder.h"
#include "formats/StillFormat.h"
#include "pictures/StillDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace conveyor;
  const std::span<const std::uint8_t> file(data, size);
  const formats::StillFormat format = formats::StillFormatOf(file);
  if (format == formats::StillFormat::kNone) return 0;
  int code = pictures::kStillOk;
  const auto source = pictures::StillSource::Open(format, file, &code);
  if (!source) return 0;
  const pictures::StillInfo& info = source->Info();
  // Keep each run small; the size limits are the callers' and tested there.
  if (static_cast<std::int64_t>(info.width) * info.height > 1024 * 1024) return 0;
  (void)source->Exif();
  (void)source->Icc();
  fuzz::Rows rows{info.height};
  if (source->Decode(fuzz::Row, &rows) == pictures::kStillOk && rows.next != info.height)
    __builtin_trap();
  return 0;
}

// The JPEG XL glue over arbitrary bytes (libjxl behind the picture module's
// source), opened once and asked everything: what it announces holds
// together, its Exif record is TIFF data, and a picture that decodes hands
// over exactly its announced rows, each once, in order.
#include <cstdint>
#include <span>

#include "RowOrder.h"
#include "formats/StillFormat.h"
#include "pictures/JxlSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace conveyor;
  const std::span<const std::uint8_t> file(data, size);
  if (!formats::IsJxlHead(file)) return 0;
  int code = pictures::kStillOk;
  const auto source = pictures::OpenJxl(file, &code);
  if (!source) {
    if (code == pictures::kStillOk) __builtin_trap();
    return 0;
  }
  const pictures::StillInfo& info = source->Info();
  if (info.width <= 0 || info.height <= 0 || info.width > pictures::kDecoderSideLimit ||
      info.height > pictures::kDecoderSideLimit)
    __builtin_trap();
  const std::uint64_t pixels = static_cast<std::uint64_t>(info.width) * info.height;
  // What it says it holds covers at least the picture it renders into.
  if (source->DecodeNeed() < pixels * 4) __builtin_trap();
  // A record is at least a TIFF header, or none.
  const auto exif = source->Exif();
  if (!exif.empty() && exif.size() < 8) __builtin_trap();
  (void)source->Icc();
  // Keep each run small; the size limits are the callers' and tested there.
  if (pixels > 1024 * 1024) return 0;
  fuzz::Rows rows{info.height};
  if (source->Decode(fuzz::Row, &rows) == pictures::kStillOk && rows.next != info.height)
    __builtin_trap();
  return 0;
}

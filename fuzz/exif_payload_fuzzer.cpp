// The APP1 payload builder fed with an arbitrary entry list (as carried-over
// source entries can be): the record must stay inside its room.
#include <cstdint>
#include <vector>

#include "formats/ExifPayload.h"

namespace {

// Turns the fuzzer's bytes into an entry list, a screennail size and an optional thumbnail, builds
// the payload from them and traps when its size breaks a bound. Input is the cursor behind all of
// it: three leading bytes first, then entries until fewer than seven bytes remain.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool Has(std::size_t n) const { return size - at >= n; }
  // Big-endian: 0x01 0x02 gives 258. It does not check the range, so Has(n) must hold first.
  std::uint32_t Take(std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | data[at++];
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace conveyor::formats;
  Input in{data, size};
  if (!in.Has(3)) return 0;
  const std::uint32_t flags = in.Take(1);
  // Up to 131,070 bytes, more than a single JPEG segment can hold, so oversized input is covered
  // too.
  const std::size_t screennailSize = in.Take(2) * 2;

  ExifEntryList list;
  while (in.Has(7)) {
    const auto directory = static_cast<IfdKind>(in.Take(1) % 7);
    const auto tag = static_cast<std::uint16_t>(in.Take(2));
    const auto type = static_cast<std::uint16_t>(in.Take(1) % 16);
    // Drawn separately from length, so the two may contradict each other.
    const std::uint32_t count = in.Take(2);
    std::size_t length = in.Take(1) * 8;
    if (!in.Has(length)) length = size - in.at;
    list.Add(directory, tag, std::span(data + in.at, length), type, count,
             (flags & 2) ? EntryOrigin::Source : EntryOrigin::Writer);
    in.at += length;
  }

  ExifImageDescriptor descriptor;
  std::vector<std::uint8_t> thumb(16 * 8 * 3, 0x80);
  if (flags & 1) {
    descriptor.thumbPixels = thumb;
    descriptor.thumbWidth = 16;
    descriptor.thumbHeight = 8;
    descriptor.thumbQuality = 90;
  }
  descriptor.screennail.assign(screennailSize, 0xAB);
  const ExifPayload payload = BuildExifPayload(list, descriptor);
  if (payload.bytes.size() > kPayloadLimit) __builtin_trap();
  // A length of 0 means no thumbnail was placed; otherwise it must end within the payload.
  if (payload.thumbnailLength != 0 &&
      payload.bytes.size() < kPayloadThumbnailAt + payload.thumbnailLength)
    __builtin_trap();
  return 0;
}

#pragma once

#include <cstdint>
#include <vector>

#include "formats/ExifImageDescriptor.h"

namespace conveyor::formats {

// Fixed places of the camera layout, as payload offsets (the APP1 payload
// starts at file offset 6, so the thumbnail lies at file offset 4096 and
// the screennail at 9296).
inline constexpr std::size_t kPayloadTiffStart = 6;
inline constexpr std::size_t kPayloadThumbnailAt = 4090;
inline constexpr std::size_t kPayloadScreennailAt = 9290;
inline constexpr std::size_t kPayloadLimit = 65'533;
inline constexpr std::size_t kThumbnailLimit = 5'200;      // a thumbnail is shorter than this
inline constexpr std::size_t kScreennailTablesSize = 432;  // four DHT segments before it

struct ExifPayload {
  std::vector<std::uint8_t> bytes;
  std::size_t thumbnailLength = 0;  // 0: no thumbnail embedded
  int thumbnailQuality = 0;         // the quality it was encoded with
  bool screennailEmbedded = false;
};

// Builds the APP1 payload: "Exif\0\0", a little-endian TIFF structure with
// IFD0, the Exif IFD, the Interoperability IFD, the maker note and IFD1 in
// that order, the thumbnail at offset 4090 and the screennail at 9290. Sets
// the pointer tags in `list` on the way.
//
// What cannot be written within its room is left out, never written past
// it: entries of unknown types, BYTE/SBYTE entries of count over 4 and an
// Exif maker note (the pointer) that is not UNDEFINED are dropped; when the
// directories would run past offset 4090, carried-over entries give way
// (largest first), then the writer's own. GPS entries are never written.
// A thumbnail that stays at 5,200 bytes or more even at quality 1 is left
// out with IFD1; a screennail that would pass the 65,533-byte limit is left
// out.
ExifPayload BuildExifPayload(ExifEntryList& list, const ExifImageDescriptor& descriptor);

}  // namespace conveyor::formats

/*
 * Loads the picture module at most once and puts thin helpers on top of its function table.
 * PictureModule keeps the table for the life of the process, and the other callers ask it for the
 * pointer each time instead of storing it. JpegColour pairs one transform from the module with its
 * release. ExifAsJpegHead needs no module: it only lays out bytes.
 */
#include "imaging/StillPictures.h"

#include "imaging/PrivateModule.h"

namespace conveyor::imaging {

const pictures::ModuleApi* PictureModule() {
  using Entry = const pictures::ModuleApi* (*)();
  // The static is set once, even with several threads calling, so a failed load is remembered as
  // null and not tried again.
  static const pictures::ModuleApi* api = [] {
    const auto entry = reinterpret_cast<Entry>(PrivateModuleSymbol(
        CONVEYOR_PICTURES_INSTALLED, CONVEYOR_PICTURES_BUILT, pictures::kModuleEntry));
    const pictures::ModuleApi* found = entry != nullptr ? entry() : nullptr;
    return found != nullptr && found->version == pictures::kModuleApiVersion ? found : nullptr;
  }();
  return api;
}

unsigned long HeifContainerReads() {
  const pictures::ModuleApi* api = PictureModule();
  return api != nullptr ? api->heifContainerReads() : 0;
}

std::vector<std::uint8_t> ExifAsJpegHead(std::span<const std::uint8_t> tiff) {
  constexpr std::size_t kSegmentMax = 0xFFFF - 2 - 6;  // after the length and "Exif\0\0"
  if (tiff.empty() || tiff.size() > kSegmentMax) return {};
  // The length counts its own two bytes and "Exif\0\0" but not the marker: 100 bytes of TIFF give
  // 108, stored as 0x00 0x6C.
  const std::size_t length = tiff.size() + 2 + 6;
  std::vector<std::uint8_t> head{0xFF,
                                 0xD8,
                                 0xFF,
                                 0xE1,
                                 static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length),
                                 'E',
                                 'x',
                                 'i',
                                 'f',
                                 0,
                                 0};
  head.insert(head.end(), tiff.begin(), tiff.end());
  return head;
}

std::unique_ptr<JpegColour> JpegColour::For(std::span<const std::uint8_t> icc, int components) {
  if (components != 3 || icc.empty()) return nullptr;
  const pictures::ModuleApi* api = PictureModule();
  if (api == nullptr) return nullptr;
  void* transform = api->newBgrTransform(icc.data(), icc.size());
  if (transform == nullptr) return nullptr;
  return std::unique_ptr<JpegColour>(new JpegColour(transform));
}

// No null check is needed: For makes an object only after PictureModule gave a table, and that
// pointer never changes.
JpegColour::~JpegColour() { PictureModule()->freeTransform(transform_); }

void JpegColour::Apply(std::uint8_t* bgr, int pixels) const {
  PictureModule()->applyBgrTransform(transform_, bgr, pixels);
}

}  // namespace conveyor::imaging

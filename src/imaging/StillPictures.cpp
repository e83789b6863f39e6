#include "imaging/StillPictures.h"

#include <new>

#include "formats/JpegReader.h"
#include "imaging/PrivateModule.h"
#include "pictures/PictureModuleApi.h"

namespace conveyor::imaging {
namespace {

const pictures::ModuleApi* Module() {
  using Entry = const pictures::ModuleApi* (*)();
  static const pictures::ModuleApi* api = [] {
    const auto entry = reinterpret_cast<Entry>(PrivateModuleSymbol(
        CONVEYOR_PICTURES_INSTALLED, CONVEYOR_PICTURES_BUILT, pictures::kModuleEntry));
    const pictures::ModuleApi* found = entry != nullptr ? entry() : nullptr;
    return found != nullptr && found->version == pictures::kModuleApiVersion ? found : nullptr;
  }();
  return api;
}

int CodeFor(int stillCode) {
  return stillCode == pictures::kStillNoMemory ? kErrorNoMemory : kErrorCorrupt;
}

struct RowTarget {
  int height;
  std::uint8_t fill[3];  // B, G, R
  std::vector<std::uint8_t> bgr;
  const std::function<void(int, const std::uint8_t*)>* row;
};

// Over the background by the alpha, rounded: (c a + f (255 - a)) / 255.
void Composite(void* user, int y, const std::uint8_t* rgba) {
  auto& target = *static_cast<RowTarget*>(user);
  const std::size_t width = target.bgr.size() / 3;
  std::uint8_t* out = target.bgr.data();
  for (std::size_t x = 0; x < width; ++x, rgba += 4, out += 3) {
    const unsigned a = rgba[3];
    if (a == 255) {
      out[0] = rgba[2], out[1] = rgba[1], out[2] = rgba[0];
      continue;
    }
    for (int c = 0; c < 3; ++c)
      out[c] =
          static_cast<std::uint8_t>((rgba[2 - c] * a + target.fill[c] * (255 - a) + 127) / 255);
  }
  (*target.row)(target.height - 1 - y, target.bgr.data());
}

}  // namespace

std::expected<pictures::StillInfo, int> ReadStillInfo(formats::StillFormat format,
                                                      std::span<const std::uint8_t> file) {
  const pictures::ModuleApi* api = Module();
  if (api == nullptr) return std::unexpected(kErrorNoPictureModule);
  pictures::StillInfo info;
  const int code = api->readInfo(static_cast<int>(format), file.data(), file.size(), &info);
  if (code != pictures::kStillOk) return std::unexpected(CodeFor(code));
  if (info.width <= 0 || info.height <= 0) return std::unexpected(kErrorInvalidSize);
  return info;
}

int DecodeStillRows(formats::StillFormat format, std::span<const std::uint8_t> file,
                    const pictures::StillInfo& info, ColorRef background,
                    const std::function<void(int bottomUpRow, const std::uint8_t* bgr)>& row) {
  const pictures::ModuleApi* api = Module();
  if (api == nullptr) return kErrorNoPictureModule;
  if (info.width > kMaxStillSide || info.height > kMaxStillSide) return kErrorInvalidSize;
  try {
    RowTarget target{
        info.height,
        {static_cast<std::uint8_t>(background >> 16), static_cast<std::uint8_t>(background >> 8),
         static_cast<std::uint8_t>(background)},
        std::vector<std::uint8_t>(static_cast<std::size_t>(info.width) * 3),
        &row};
    const int code =
        api->decode(static_cast<int>(format), file.data(), file.size(), Composite, &target);
    return code == pictures::kStillOk ? kImagingOk : CodeFor(code);
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
}

std::vector<std::uint8_t> StillExifAsJpegHead(formats::StillFormat format,
                                              std::span<const std::uint8_t> file) {
  const pictures::ModuleApi* api = Module();
  if (api == nullptr || format != formats::StillFormat::kHeif) return {};
  std::vector<std::uint8_t> tiff;
  api->exif(static_cast<int>(format), file.data(), file.size(), &tiff);
  constexpr std::size_t kSegmentMax = 0xFFFF - 2 - 6;  // after the length and "Exif\0\0"
  if (tiff.empty() || tiff.size() > kSegmentMax) return {};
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

std::unique_ptr<JpegColour> JpegColour::For(std::span<const std::uint8_t> jpegHead,
                                            int components) {
  if (components != 3) return nullptr;
  const std::vector<std::uint8_t> icc = formats::JpegIccProfile(jpegHead);
  if (icc.empty()) return nullptr;
  const pictures::ModuleApi* api = Module();
  if (api == nullptr) return nullptr;
  void* transform = api->newBgrTransform(icc.data(), icc.size());
  if (transform == nullptr) return nullptr;
  return std::unique_ptr<JpegColour>(new JpegColour(transform));
}

JpegColour::~JpegColour() { Module()->freeTransform(transform_); }

void JpegColour::Apply(std::uint8_t* bgr, int pixels) const {
  Module()->applyBgrTransform(transform_, bgr, pixels);
}

}  // namespace conveyor::imaging

// The picture module's one entry point: a table of what it can do.
#include <new>

#include "pictures/PictureModuleApi.h"
#include "pictures/SrgbTransform.h"

namespace {

using namespace conveyor::pictures;
using conveyor::formats::StillFormat;

int ReadInfo(int format, const std::uint8_t* file, std::size_t size, StillInfo* info) {
  return ReadStillInfo(static_cast<StillFormat>(format), {file, size}, info);
}

int Decode(int format, const std::uint8_t* file, std::size_t size, StillRows rows, void* user) {
  return DecodeStill(static_cast<StillFormat>(format), {file, size}, rows, user);
}

void Exif(int format, const std::uint8_t* file, std::size_t size, std::vector<std::uint8_t>* tiff) {
  *tiff = StillExif(static_cast<StillFormat>(format), {file, size});
}

void* NewBgrTransform(const std::uint8_t* icc, std::size_t size) {
  try {
    return SrgbTransform::FromIcc({icc, size}, PixelLayout::kBgr8).release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ApplyBgrTransform(const void* transform, std::uint8_t* pixels, int count) {
  static_cast<const SrgbTransform*>(transform)->Apply(pixels, pixels, count);
}

void FreeTransform(void* transform) { delete static_cast<SrgbTransform*>(transform); }

constexpr ModuleApi kApi{kModuleApiVersion, ReadInfo,          Decode,       Exif,
                         NewBgrTransform,   ApplyBgrTransform, FreeTransform};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ModuleApi* conveyor_picture_module() {
  return &kApi;
}

// The picture module's one entry point: a table of what it can do.
#include <new>

#include "pictures/PictureModuleApi.h"
#include "pictures/SrgbTransform.h"

namespace {

using namespace conveyor::pictures;
using conveyor::formats::StillFormat;

// The handle owns the source from here on, until Close deletes it; it is null when no source was
// opened.
int Open(int format, const std::uint8_t* file, std::size_t size, void** handle) {
  int code = kStillOk;
  *handle = StillSource::Open(static_cast<StillFormat>(format), {file, size}, &code).release();
  return code;
}

void Info(const void* handle, StillInfo* info) {
  *info = static_cast<const StillSource*>(handle)->Info();
}

// Running out of memory must not throw into the caller, so it ends as an empty record, the same as
// a picture without one.
void Exif(void* handle, std::vector<std::uint8_t>* tiff) {
  try {
    *tiff = static_cast<StillSource*>(handle)->Exif();
  } catch (const std::bad_alloc&) {
    tiff->clear();
  }
}

void Icc(void* handle, std::vector<std::uint8_t>* icc) {
  try {
    *icc = static_cast<StillSource*>(handle)->Icc();
  } catch (const std::bad_alloc&) {
    icc->clear();
  }
}

// The rows callback runs inside the try as well, so a bad_alloc thrown there also comes back as
// kStillNoMemory, perhaps after some rows were delivered.
int Decode(void* handle, StillRows rows, void* user) {
  try {
    return static_cast<StillSource*>(handle)->Decode(rows, user);
  } catch (const std::bad_alloc&) {
    return kStillNoMemory;
  }
}

std::uint64_t DecodeNeed(const void* handle) {
  return static_cast<const StillSource*>(handle)->DecodeNeed();
}

// A void pointer has no destructor to run, so the handle is cast back to the type Open released.
void Close(void* handle) { delete static_cast<StillSource*>(handle); }

unsigned long HeifReads() { return HeifContainerReads(); }

// The caller owns the result. Null also stands for lack of memory, and the rows then stay
// unconverted.
void* NewStoredTransform(void* handle) {
  try {
    return static_cast<StillSource*>(handle)->StoredColour().release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int DecodeAsStored(void* handle, StillRows rows, void* user) {
  try {
    return static_cast<StillSource*>(handle)->DecodeAsStored(rows, user);
  } catch (const std::bad_alloc&) {
    return kStillNoMemory;
  }
}

void* NewBgrTransform(const std::uint8_t* icc, std::size_t size) {
  try {
    return SrgbTransform::FromIcc({icc, size}, PixelLayout::kBgr8).release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Source and destination are the same buffer: the row is converted in place. The transform must
// not be null, so a caller given none skips this call.
void ApplyBgrTransform(const void* transform, std::uint8_t* pixels, int count) {
  static_cast<const SrgbTransform*>(transform)->Apply(pixels, pixels, count);
}

void FreeTransform(void* transform) { delete static_cast<SrgbTransform*>(transform); }

int DecodeHalf(void* handle, StillRows rows, void* user) {
  try {
    return static_cast<StillSource*>(handle)->DecodeHalf(rows, user);
  } catch (const std::bad_alloc&) {
    return kStillNoMemory;
  }
}

std::uint64_t DecodeNeedHalf(const void* handle) {
  return static_cast<const StillSource*>(handle)->DecodeNeedHalf();
}

// The entries are matched by position, in ModuleApi's order and not that of the functions above.
// Decode, DecodeAsStored and DecodeHalf share one signature, so swapping them would still compile.
constexpr ModuleApi kApi{kModuleApiVersion,
                         Open,
                         Info,
                         Exif,
                         Icc,
                         Decode,
                         DecodeNeed,
                         Close,
                         HeifReads,
                         NewBgrTransform,
                         ApplyBgrTransform,
                         FreeTransform,
                         NewStoredTransform,
                         DecodeAsStored,
                         DecodeHalf,
                         DecodeNeedHalf};

}  // namespace

// C linkage keeps the name unmangled, so that it can be looked up as kModuleEntry spells it. The
// table is static: the caller never frees it, and must not use it after unloading the module.
extern "C" __attribute__((visibility("default"))) const ModuleApi* conveyor_picture_module() {
  return &kApi;
}

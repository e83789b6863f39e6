#include "formats/ExifImage.h"

#include "formats/ExifPayload.h"
#include "formats/JpegWriter.h"

namespace conveyor::formats {

const IfdReader* ExifImage::GetReader(const std::filesystem::path& sourcePath) {
  if (reader_ && readerPath_ == sourcePath) return reader_.get();
  reader_.reset();
  readerPath_.clear();
  auto reader = std::make_unique<IfdReader>();
  if (reader->Load(sourcePath) == 0) return nullptr;
  reader_ = std::move(reader);
  readerPath_ = sourcePath;
  return reader_.get();
}

bool ExifImage::Write() {
  auto& d = descriptor_;
  const ExifPayload payload = BuildExifPayload(d.entries, d);
  const RgbPicture picture{d.mainPixels, static_cast<int>(d.width), static_cast<int>(d.height),
                           d.mainFlipRows, d.mainSwapRedBlue};
  const bool written = WriteJpegFile(d.path, picture, JpegMarker{kMarkerApp1, payload.bytes},
                                     static_cast<int>(d.quality));
  d.entries.Clear();
  d.screennail.clear();
  return written;
}

}  // namespace conveyor::formats

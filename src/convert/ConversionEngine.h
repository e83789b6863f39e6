#pragma once

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string_view>

#include "convert/ExifTagSet.h"
#include "convert/SizeTag.h"
#include "formats/ExifImage.h"
#include "imaging/Picture.h"

namespace conveyor::convert {

// What the engine tells a user interface while it works. Called on the
// engine's thread.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void OnProgress(int percent) = 0;
};

inline constexpr SizeTag kScreennailSize = MakeSizeTag(320, 240);
inline constexpr SizeTag kThumbnailSize = MakeSizeTag(160, 120);
inline constexpr int kMaxSourceDimension = 4096;
inline constexpr int kCodeProgressive = 3;  // ConvertPicture's code for a progressive JPEG

// The conversion engine: the per-picture conversion and what it needs (the
// Exif image object, the screennail of the picture being written, the
// continue flag that a cancel clears from any thread).
class ConversionEngine {
 public:
  explicit ConversionEngine(ProgressSink* sink = nullptr) : sink_(sink) {}

  // Converts one JPEG or BMP file into a camera picture at `destination`.
  // 0: done, or nothing to do (cancelled, source over 4096 pixels); else
  // an imaging error code, kCodeProgressive, or a system error number of
  // the plain copy that SizeTag 0 asks for.
  int ConvertPicture(const std::filesystem::path& source, const std::filesystem::path& destination,
                     SizeTag sizeTag, SizeTag screennailSize, SizeTag thumbnailSize,
                     imaging::ColorRef fillColor);

  // Scales `source` (whose size is taken as sourceWidth x sourceHeight) to
  // fit width x height without distortion and letterboxes it on a frame of
  // `fillColor`. With `placement` (the main picture) and a height other
  // than 480 the target is chosen automatically and may change.
  static imaging::Picture FitToTarget(const imaging::Picture& source, float sourceWidth,
                                      float sourceHeight, float& width, float& height,
                                      Placement* placement, imaging::ColorRef fillColor);

  // The camera tag set and the file, for the picture in the descriptor.
  bool WriteExifFile(SizeTag sizeTag, const Placement& placement,
                     const std::filesystem::path& source);

  void SetContinue(bool value) { continue_.store(value); }
  bool ShouldContinue() const { return continue_.load(); }

  formats::ExifImage& exifImage() { return exifImage_; }
  // The local time written as DateTime; replaceable for tests.
  std::function<std::tm()> clock = LocalNow;

 private:
  static std::tm LocalNow();
  void Report(int percent);

  ProgressSink* sink_;
  std::atomic<bool> continue_{true};
  formats::ExifImage exifImage_;
  std::span<const std::uint8_t> screennailPixels_;
};

}  // namespace conveyor::convert

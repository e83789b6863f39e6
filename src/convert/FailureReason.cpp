#include "convert/FailureReason.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "convert/ConversionEngine.h"
#include "imaging/Picture.h"
#include "imaging/PictureIo.h"

namespace conveyor::convert {

namespace fs = std::filesystem;

bool DestinationFull(const fs::path& destination) {
  // A camera picture with its thumbnail and screennail rarely needs more.
  constexpr std::uint64_t kOnePicture = std::uint64_t{4} << 20;
  struct statvfs st {};
  return ::statvfs(destination.c_str(), &st) == 0 &&
         static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize < kOnePicture;
}

FailureReason ExplainPictureFailure(const fs::path& source, int code, bool copying,
                                    const fs::path& destination) {
  std::error_code error;
  switch (code) {
    case kCodeProgressive:
      return {
          "It is a progressive JPEG, which cameras cannot show unchanged; convert it to a camera "
          "size instead (--size copy takes only a baseline JPEG)."};
    case kCodeDecodeTooLarge: {
      const auto info = imaging::ReadPictureInfo(source);
      const std::string size = info ? " of " + std::to_string(info->width) + " x " +
                                          std::to_string(info->height) + " pixels"
                                    : std::string();
      return {"It is a progressive JPEG" + size + ", which would need " +
              std::to_string(info ? (info->decodeBytes + (1u << 20) - 1) >> 20 : 0) +
              " MiB to decode; those needing up to " + std::to_string(kMaxDecodeBytes >> 20) +
              " MiB are taken. Save it as a baseline JPEG first."};
    }
    case imaging::kErrorCorrupt:
      return {"Its data is cut short or corrupt."};
    case imaging::kErrorInvalidFormat:
      return {copying ? "Only a baseline JPEG can be copied unchanged (--size copy)."
                      : "It is not a picture this program can read (JPEG, BMP, PNG, WebP or "
                        "HEIF)."};
    case imaging::kErrorFileNotFound:
    case imaging::kErrorFileRead:
      if (fs::is_directory(source, error)) return {"It is a folder, not a picture."};
      if (!fs::exists(source, error)) return {"There is no such file."};
      if (!fs::is_regular_file(source, error))
        return {"It is not a regular file (a FIFO, a device or a socket), so it is not read."};
      return {::access(source.c_str(), R_OK) != 0 ? "It may not be read (permission denied)."
                                                  : "Reading it failed."};
    case imaging::kErrorInvalidSize: {
      // A PNG, WebP or HEIF file is read whole, up to a limit.
      imaging::SourceFile file;
      if (file.Open(source) == imaging::kImagingOk &&
          formats::StillFormatOf(file.Bytes()) != formats::StillFormat::kNone &&
          file.Length() > imaging::SourceFile::kMaxStillBytes)
        return {std::string("It is a ") +
                formats::StillFormatName(formats::StillFormatOf(file.Bytes())) + " file of " +
                std::to_string(file.Length() >> 20) + " MiB; those up to " +
                std::to_string(imaging::SourceFile::kMaxStillBytes >> 20) + " MiB are taken."};
      return {"Its size is not one a picture can have."};
    }
    case imaging::kErrorFileWrite:
      if (DestinationFull(destination)) return {"No space left on device.", true};
      return {"The picture could not be written into the destination (is the disk full?)."};
    case imaging::kErrorNoMemory:
      return {"There was not enough memory for it."};
    case imaging::kErrorNoPictureModule:
      return {
          "PNG, WebP and HEIF pictures are read by the picture module (conveyor-pictures.so), "
          "which is missing from the installation."};
    case imaging::kErrorCannotEnlarge:
      return {
          "It must be enlarged, and the enlarging module (conveyor-cubic.so) is missing "
          "from the installation."};
    case 0:
      if (const auto info = imaging::ReadPictureInfo(source);
          info &&
          (info->width > MaxSourceSide(info->isJpeg) || info->height > MaxSourceSide(info->isJpeg)))
        return {"It is " + std::to_string(info->width) + " x " + std::to_string(info->height) +
                " pixels; " +
                (info->isJpeg ? "JPEG"
                 : info->still != formats::StillFormat::kNone
                     ? formats::StillFormatName(info->still)
                     : "BMP") +
                " pictures up to " + std::to_string(MaxSourceSide(info->isJpeg)) +
                " a side are taken."};
      // Written, but nothing arrived: the destination's disk took no more.
      if (DestinationFull(destination)) return {"No space left on device.", true};
      return {"The picture file came out empty (is the destination failing?)."};
    default:
      break;
  }
  return {code > 0 ? std::string(std::strerror(code)) + "." : std::string()};
}

FailureReason ExplainConvertFailed(const app::Message& message, const SelectedFileEntry* entry,
                                   const fs::path& destination, const std::string& memoProblem) {
  if (message.number != app::message::kConvertFailed) return {};
  if (!message.prefix)
    return {"The destination folder does not take new files (it is read-only, or not yours)."};
  // A memo's failure names the sound file the entry was to get.
  if (entry != nullptr && !entry->soundPath.empty() &&
      fs::path(*message.prefix).extension() == ".wav")
    return {"The sound memo " + entry->soundPath.string() + " was left out: " + memoProblem + ".",
            false, true};
  return ExplainPictureFailure(*message.prefix, message.code.value_or(0),
                               entry != nullptr && entry->sizeTag == 0, destination);
}

}  // namespace conveyor::convert

/*
 * Builds the sentence shown next to a system message from the fields of a Failure, and from
 * nothing else except names and limits asked of the imaging and formats code. One switch over the
 * kind picks the wording. The code that made the Failure must already have filled the fields that
 * kind needs: detail goes into the text word for word, and sides, bytes and limit are printed as
 * numbers. A kind with nothing to add gives an empty string, which callers must expect.
 */
#include "convert/FailureReason.h"

#include <cerrno>
#include <cstring>

#include "formats/JpegReader.h"
#include "imaging/SourceDecoder.h"

namespace conveyor::convert {
namespace {

// The 64-bit type matters: the byte counts divided by this are 64-bit too, and decoding sizes may
// pass 4 GiB.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::string Number(std::uint64_t value) { return std::to_string(value); }

// Gives the form "1600 x 1200". Callers whose sides may be unknown test width > 0 first, since an
// unset Failure would print "0 x 0".
std::string Sides(const Failure& failure) {
  return std::to_string(failure.width) + " x " + std::to_string(failure.height);
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. Texts that embed detail supply the words and punctuation around it, so detail
// must be a fragment that fits there, not a sentence.
std::string FailureSentence(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::kNone:
    case FailureKind::kStopped:
    case FailureKind::kUnknown:
      return {};
    case FailureKind::kFolderRefused:
      return "The destination folder does not take new files (it is read-only, or not yours).";
    case FailureKind::kFolderLinkOfAnotherUser:
      return "The destination folder is a symbolic link that belongs to another user (" +
             failure.detail + "), so it is not followed.";
    case FailureKind::kMissing:
      return "There is no such file.";
    case FailureKind::kFolder:
      return "It is a folder, not a picture.";
    case FailureKind::kNotRegular:
      return "It is not a regular file (a FIFO, a device or a socket), so it is not read.";
    case FailureKind::kNoPermission:
      return "It may not be read (permission denied).";
    case FailureKind::kReadFailed:
      return "Reading it failed.";
    case FailureKind::kCorrupt:
      return "Its data is cut short or corrupt.";
    case FailureKind::kNotAPicture:
      // The list of formats comes from the decoder side, so this sentence follows it when a format
      // is added there.
      return "It is not a picture this program can read (" + imaging::SourceFormatNames() + ").";
    case FailureKind::kNotCopyable:
      return "Only a baseline JPEG can be copied unchanged (--size copy).";
    case FailureKind::kProgressiveCopy:
      return "It is a progressive JPEG, which cameras cannot show unchanged; convert it to a "
             "camera size instead (--size copy takes only a baseline JPEG).";
    case FailureKind::kDecodeTooLarge:
      // The need is rounded up and the limit down, so that a need just over the limit never prints
      // as equal to it. With a limit of 100 MiB and a need one byte above it, the text says 101
      // MiB needed and 100 MiB taken.
      return "It is a progressive JPEG" +
             (failure.width > 0 ? " of " + Sides(failure) + " pixels" : std::string()) +
             ", which would need " + Number((failure.bytes + kMiB - 1) / kMiB) +
             " MiB to decode; those needing up to " + Number(failure.limit / kMiB) +
             " MiB are taken. Save it as a baseline JPEG first.";
    case FailureKind::kTooManyScans:
      return "It is a JPEG of more than " + Number(formats::kMaxJpegScans) +
             " scans, where cameras and editors write a few dozen at most; so many would keep "
             "the decoder busy for minutes, so it is not decoded.";
    case FailureKind::kNeedsTooMuchMemory:
      // Here detail is the noun after "It is a", so it must not be empty;
      // NeedsTooMuchMemoryFailure puts "picture" there when no format is known. That function also
      // leaves the width at 0 when it has no picture information, and the sides are then left out.
      return "It is a " + failure.detail +
             (failure.width > 0 ? " of " + Sides(failure) + " pixels" : std::string()) +
             " that would need " + Number((failure.bytes + kMiB - 1) / kMiB) +
             " MiB of memory to decode; a picture may take up to " + Number(failure.limit / kMiB) +
             " MiB. Save it smaller, or as a JPEG (which is decoded at a reduced scale).";
    case FailureKind::kBadHeifGrid:
      return "It is a HEIF whose grid of tiles is inconsistent (the tiles it names do not make "
             "up the picture it declares), so it is not decoded.";
    case FailureKind::kRawUnreadable:
      return "It is a camera raw file that the raw decoder (LibRaw) cannot read: a camera it "
             "does not know, or a damaged file. Save it as a JPEG or TIFF from the camera's "
             "own software first.";
    case FailureKind::kRawDecoderStopped:
      // SourceFailure fills detail with a clause of its own, giving for example "it stopped on
      // this file (it crashed)".
      return "It is a camera raw file that the raw decoder (LibRaw) could not read: it stopped "
             "on this file (" +
             failure.detail +
             "). Save it as a JPEG or TIFF from the camera's own software first.";
    case FailureKind::kNoRawDecoder:
      return "Camera RAW pictures are read by the raw decoder (conveyor-raw), which is missing "
             "from the installation.";
    case FailureKind::kTooLarge:
      // The limit here is a length in pixels, not bytes, and detail is the format's name, because
      // the longest side taken depends on the format.
      return "It is " + Sides(failure) + " pixels; " + failure.detail + " pictures up to " +
             Number(failure.limit) + " a side are taken.";
    case FailureKind::kFileTooLarge:
      return "It is a " + failure.detail + " file of " + Number(failure.bytes / kMiB) +
             " MiB; those up to " + Number(failure.limit / kMiB) + " MiB are taken.";
    case FailureKind::kBadSize:
      return "Its size is not one a picture can have.";
    case FailureKind::kNoMemory:
      return "There was not enough memory for it.";
    case FailureKind::kNoPictureModule:
      return "PNG, WebP, HEIF, AVIF, JPEG XL, TIFF and camera RAW pictures are read by the "
             "picture module (conveyor-pictures.so), which is missing from the installation.";
    case FailureKind::kCannotEnlarge:
      return "It must be enlarged, and the enlarging module (conveyor-cubic.so) is missing "
             "from the installation.";
    case FailureKind::kDiskFull:
      // Both cases share one kind, since the batch treats them alike; only the errno kept in error
      // tells a user's quota from a full disk.
      return failure.error == EDQUOT ? "Disk quota exceeded." : "No space left on device.";
    case FailureKind::kDestinationGone:
      // The system's words are added only for a positive errno. With 0 the parentheses are dropped
      // and the sentence ends after "removed".
      return "The destination " + failure.detail +
             " cannot be reached any more: the card may have been removed" +
             (failure.error > 0 ? " (" + std::string(std::strerror(failure.error)) + ")" : "") +
             ".";
    case FailureKind::kNotCreated:
      return "The picture could not be written into the destination (is the disk full?).";
    case FailureKind::kCameEmpty:
      return "The picture file came out empty (is the destination failing?).";
    case FailureKind::kReplacedMeanwhile:
      return "Another program replaced the file while it was being written, so it was not "
             "given a camera file's name.";
    case FailureKind::kSystem:
      // This reads code, not error; SystemFailure sets both to the same errno. The text is copied
      // into a string at once because strerror may reuse its buffer.
      return std::string(std::strerror(failure.code)) + ".";
    case FailureKind::kMemo:
      // For this kind, file is the sound file and not the picture. The full stop is added here, so
      // detail has to come without one, as kMemoNotWritten does.
      return "The sound memo " + failure.file.string() + " was left out: " + failure.detail + ".";
  }
  // Reached only when kind holds a value outside the enumeration.
  return {};
}

}  // namespace conveyor::convert

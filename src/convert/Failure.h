#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

// Only the standard library here: the command line, the window and the
// preview all carry this value.
namespace conveyor::convert {

// What went wrong with an entry of a batch (or a picture shown), as the
// place that saw it knew it.
enum class FailureKind {
  kNone,                     // nothing failed
  kStopped,                  // nothing written: the batch was stopped meanwhile
  kFolderRefused,            // the destination folder takes no new files
  kFolderLinkOfAnotherUser,  // the destination is a symbolic link another user owns
  kMissing,                  // the source is not there
  kFolder,                   // the source is a folder
  kNotRegular,               // the source is a FIFO, a device or a socket
  kNoPermission,             // the source may not be read
  kReadFailed,               // reading the source failed
  kCorrupt,                  // cut short or corrupt
  kNotAPicture,              // not a format this program reads
  kNotCopyable,              // only a baseline JPEG is copied unchanged
  kProgressiveCopy,          // a progressive JPEG asked to be copied unchanged
  kDecodeTooLarge,           // a JPEG of several scans needing too much memory to decode
  kTooManyScans,             // a JPEG of more scans than any camera or editor writes
  kNeedsTooMuchMemory,       // decoding it would hold more than one picture may
  kBadHeifGrid,              // a HEIF whose grid of tiles does not make up its picture
  kRawUnreadable,            // a camera raw file LibRaw cannot read
  kRawDecoderStopped,        // LibRaw's process stopped on it (detail: how)
  kNoRawDecoder,             // the raw decoder's program is missing
  kTooLarge,                 // a side longer than its format takes
  kFileTooLarge,             // a PNG, WebP or HEIF file longer than is read whole
  kBadSize,                  // a size no picture can have
  kNoMemory,
  kNoPictureModule,    // the formats of the picture module need it
  kCannotEnlarge,      // growing needs the enlarging module
  kDiskFull,           // the destination's disk (or the user's quota) took no more
  kDestinationGone,    // the destination cannot be reached any more (a card pulled)
  kNotCreated,         // no file could be made in the destination
  kCameEmpty,          // the picture's write failed for another reason
  kReplacedMeanwhile,  // another program swapped our file before it was named
  kSystem,             // a system error number, said as the system says it
  kMemo,               // the entry's sound memo could not be made
  kUnknown,            // a code without words
};

struct Failure {
  FailureKind kind = FailureKind::kNone;
  // The system's code as its message shows it (an imaging code, one of the
  // conversion's own, an errno, or 0 when the message shows none).
  int code = 0;
  // The errno seen where it failed, when there was one.
  int error = 0;
  // A memo's problem in words; the format's name for a size refused; the
  // destination folder when it cannot be reached any more.
  std::string detail;
  // The source picture, or for a memo the sound file it was to come from.
  std::filesystem::path file;
  // What was measured: a picture's sides, bytes (a file's length or what
  // decoding would hold) and the limit they went over.
  int width = 0;
  int height = 0;
  std::uint64_t bytes = 0;
  std::uint64_t limit = 0;

  bool failed() const { return kind != FailureKind::kNone; }
  // The memo failed, not the picture: the picture may still be written.
  bool memo() const { return kind == FailureKind::kMemo; }
  // The next pictures will not fit either.
  bool destinationFull() const { return kind == FailureKind::kDiskFull; }
  // Nothing more can be written there, nor removed: the batch ends.
  bool destinationGone() const { return kind == FailureKind::kDestinationGone; }
};

// Whether `error` (an errno) says the file system itself is gone: a card
// pulled, a FUSE process killed, a network share lost.
constexpr bool IsUnreachable(int error) {
  switch (error) {
    case ENOTCONN:
    case ENODEV:
    case EIO:
    case ESHUTDOWN:
    case ECONNABORTED:
    case ESTALE:
      return true;
    default:
      return false;
  }
}

// Why a memo's camera sound file was not written, when the memo itself
// looks fine.
inline constexpr const char* kMemoNotWritten =
    "the camera sound file could not be written (is the disk full?)";

}  // namespace conveyor::convert

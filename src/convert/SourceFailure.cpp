/*
 * Makes the Failure values that FailureSentence later puts into words, from an imaging code, a
 * picture's measurements or the errno of a write. Each builder fills the fields that the sentence
 * for its kind prints. Most of them only copy values, but SourceFailure may look at the source
 * again and DestinationLost probes the destination, so both belong right after the error. When
 * DestinationLost returns an errno, DestinationGoneFailure can carry it, and that kind ends the
 * batch.
 */
#include "convert/SourceFailure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "convert/ConversionEngine.h"
#include "files/SafeFiles.h"
#include "imaging/MemoryBudget.h"
#include "imaging/RawChild.h"
#include "imaging/SourceDecoder.h"

namespace conveyor::convert {
namespace {

namespace fs = std::filesystem;

// Why a source could not be opened or read: the imaging code does not say,
// so the source is asked while its failure is fresh.
FailureKind Unreadable(const fs::path& source) {
  // The error_code overload keeps a failed lookup from throwing; the status alone decides. Links
  // are followed, so a link to nothing counts as missing.
  std::error_code error;
  const fs::file_status status = fs::status(source, error);
  // The order matters: a folder is also not a regular file, and would get the less exact
  // kNotRegular if that were tested first.
  if (fs::is_directory(status)) return FailureKind::kFolder;
  if (!fs::exists(status)) return FailureKind::kMissing;
  if (!fs::is_regular_file(status)) return FailureKind::kNotRegular;
  // If access is granted, the file is there, regular and readable, so what remains is a failure of
  // the reading itself.
  return ::access(source.c_str(), R_OK) != 0 ? FailureKind::kNoPermission
                                             : FailureKind::kReadFailed;
}

// The codes for a file not found or not read have no case here: they fall to the default, and
// SourceFailure then replaces the kind with what Unreadable finds.
FailureKind KindOfCode(int code) {
  switch (code) {
    case imaging::kErrorCorrupt:
      return FailureKind::kCorrupt;
    case imaging::kErrorTooManyScans:
      return FailureKind::kTooManyScans;
    case imaging::kErrorNeedsTooMuchMemory:
      return FailureKind::kNeedsTooMuchMemory;
    case imaging::kErrorBadHeifGrid:
      return FailureKind::kBadHeifGrid;
    case imaging::kErrorRawUnreadable:
      return FailureKind::kRawUnreadable;
    // Three ways of stopping share one kind and one sentence; SourceFailure tells them apart
    // through detail.
    case imaging::kErrorRawDecoderStopped:
    case imaging::kErrorRawDecoderTooSlow:
    case imaging::kErrorRawDecoderMemory:
      return FailureKind::kRawDecoderStopped;
    case imaging::kErrorNoRawDecoder:
      return FailureKind::kNoRawDecoder;
    case imaging::kErrorInvalidFormat:
      return FailureKind::kNotAPicture;
    case imaging::kErrorInvalidSize:
      return FailureKind::kBadSize;
    case imaging::kErrorNoMemory:
      return FailureKind::kNoMemory;
    case imaging::kErrorNoPictureModule:
      return FailureKind::kNoPictureModule;
    case imaging::kErrorCannotEnlarge:
      return FailureKind::kCannotEnlarge;
    case imaging::kErrorFileWrite:
      return FailureKind::kNotCreated;
    default:
      // A positive code that matched no case is taken as an errno, which strerror can put into
      // words.
      return code > 0 ? FailureKind::kSystem : FailureKind::kUnknown;
  }
}

}  // namespace

Failure SourceFailure(const fs::path& source, int code, const imaging::SourceFile* file) {
  Failure failure;
  failure.kind = KindOfCode(code);
  failure.code = code;
  failure.file = source;
  if (code == imaging::kErrorFileNotFound || code == imaging::kErrorFileRead) {
    failure.kind = Unreadable(source);
  } else if (code == imaging::kErrorRawDecoderStopped) {
    failure.detail = "it crashed";
  } else if (code == imaging::kErrorRawDecoderTooSlow) {
    // The limit counts as milliseconds and is rounded up to whole seconds: 1500 gives 2499 / 1000
    // = 2, while 2000 stays 2.
    const auto seconds = (imaging::RawChildTimeLimit().count() + 999) / 1000;
    failure.detail = "it was stopped after " + std::to_string(seconds) +
                     (seconds == 1 ? " second" : " seconds");
  } else if (code == imaging::kErrorRawDecoderMemory) {
    failure.detail = "it reached its limit of " +
                     std::to_string(imaging::MemoryBudget::kPictureLimit >> 20) +
                     " MiB of memory";
  } else if (code == imaging::kErrorInvalidSize && file != nullptr) {
    // The same code covers impossible sides and a file too long to read whole. Only the open file
    // can tell them apart, so with a null file, or a format that is not recognised, the kind stays
    // kBadSize.
    const imaging::DecoderEntry* format = imaging::SourceFormatOf(file->Bytes());
    // A maxFileBytes of 0 means that the format has no limit, so it must be ruled out before the
    // lengths are compared.
    if (format != nullptr && format->maxFileBytes != 0 && file->Length() > format->maxFileBytes) {
      failure.kind = FailureKind::kFileTooLarge;
      failure.detail = format->name;
      failure.bytes = file->Length();
      failure.limit = format->maxFileBytes;
    }
  }
  return failure;
}

Failure TooLargeFailure(const fs::path& source, const imaging::PictureInfo& info) {
  Failure failure;
  failure.kind = FailureKind::kTooLarge;  // said without a code
  failure.detail = info.format;
  failure.file = source;
  failure.width = info.width;
  failure.height = info.height;
  // The longest side taken differs between JPEG and the other formats.
  failure.limit = static_cast<std::uint64_t>(MaxSourceSide(info.isJpeg));
  return failure;
}

// No detail is set, because the sentence for this kind names the progressive JPEG itself.
Failure DecodeTooLargeFailure(const fs::path& source, const imaging::PictureInfo& info) {
  Failure failure;
  failure.kind = FailureKind::kDecodeTooLarge;
  failure.code = kCodeDecodeTooLarge;
  failure.file = source;
  failure.width = info.width;
  failure.height = info.height;
  failure.bytes = info.decodeBytes;
  failure.limit = kMaxDecodeBytes;
  return failure;
}

// Both info and format may be null, for a failure seen before the picture was measured or its
// format known. The sides then stay 0 and are left out of the sentence.
Failure NeedsTooMuchMemoryFailure(const fs::path& source, const imaging::PictureInfo* info,
                                  const char* format, std::uint64_t bytes, std::uint64_t limit) {
  Failure failure;
  failure.kind = FailureKind::kNeedsTooMuchMemory;
  failure.code = imaging::kErrorNeedsTooMuchMemory;
  failure.file = source;
  failure.detail = format != nullptr && *format != 0 ? format : "picture";
  if (info != nullptr) {
    failure.width = info->width;
    failure.height = info->height;
  }
  failure.bytes = bytes;
  failure.limit = limit;
  return failure;
}

// A full disk or an exhausted quota wins over the kind the caller proposes, because
// destinationFull() relies on it to tell that the next pictures will not fit either. For example,
// ENOSPC with kNotCreated gives kDiskFull, and EACCES with kNotCreated keeps kNotCreated.
Failure WriteFailure(int error, int code, FailureKind otherwise) {
  Failure failure;
  failure.kind = error == ENOSPC || error == EDQUOT ? FailureKind::kDiskFull : otherwise;
  failure.code = code;
  failure.error = error;
  return failure;
}

Failure SystemFailure(int error) {
  // Said with its own reason: another program at work in the folder.
  if (error == files::kReplacedMeanwhile)
    return WriteFailure(error, error, FailureKind::kReplacedMeanwhile);
  // The errno goes in as code as well, since the kSystem sentence reads it there. Even here ENOSPC
  // becomes kDiskFull. A value that is not positive has no system text and gets kUnknown.
  return WriteFailure(error, error, error > 0 ? FailureKind::kSystem : FailureKind::kUnknown);
}

// Returns the errno that shows the destination is lost, or 0 when nothing proves it. The checks
// run from the cheapest to the one that reaches the file system. The folder descriptor is borrowed
// and stays open. After ENOSPC on a healthy folder each check passes and the result is 0, so the
// failure remains a matter of a full disk.
int DestinationLost(int folder, int writeError) {
  if (IsUnreachable(writeError)) return writeError;
  struct stat st {};
  // Only the errors listed in IsUnreachable count as loss; any other failure of the probe proves
  // nothing about the disk.
  if (::fstat(folder, &st) != 0) return IsUnreachable(errno) ? errno : 0;
  // Removed: nothing made in it would ever be seen. Asked only once a write
  // failed, since some file systems count no links for a folder.
  if (writeError != 0 && st.st_nlink == 0) return ENOENT;
  // A descriptor can look fine while the file system behind it is gone;
  // reading the folder asks the file system itself.
  const int again = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that merely refuses to be opened, with EACCES for instance, is still there and gives
  // 0.
  if (again < 0) return IsUnreachable(errno) ? errno : 0;
  ::close(again);
  return 0;
}

// The folder's path goes into detail, where the sentence looks for it; file stays empty, since it
// is meant for a source.
Failure DestinationGoneFailure(const fs::path& path, int error, int code) {
  Failure failure;
  failure.kind = FailureKind::kDestinationGone;
  failure.code = code;
  failure.error = error;
  failure.detail = path.string();
  return failure;
}

}  // namespace conveyor::convert

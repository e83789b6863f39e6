#pragma once

#include <filesystem>

#include "convert/Failure.h"
#include "imaging/PictureIo.h"

namespace conveyor::convert {

// The failure an imaging code stands for, made where the code arrives for
// `source`. `file` (may be null) is the source as far as it was opened: a
// PNG, WebP or HEIF too long to be read whole is told by it. A source that
// could not be opened or read is looked at once, now, for why.
Failure SourceFailure(const std::filesystem::path& source, int code,
                      const imaging::SourceFile* file = nullptr);

// A picture whose side is longer than its format takes (nothing is
// written, and the message shows no code).
Failure TooLargeFailure(const std::filesystem::path& source, const imaging::PictureInfo& info);

// A JPEG of several scans that would hold more than kMaxDecodeBytes while
// it is decoded.
Failure DecodeTooLargeFailure(const std::filesystem::path& source,
                              const imaging::PictureInfo& info);

// A write into the destination failed with `error` (an errno, 0 when none
// was seen); `code` is what the message shows. `otherwise` is the kind
// when the disk is not the reason.
// Decoding it would hold `bytes`, more than the `limit` one picture may
// (the file, before its headers are read: no info yet).
Failure NeedsTooMuchMemoryFailure(const std::filesystem::path& source,
                                  const imaging::PictureInfo* info, const char* format,
                                  std::uint64_t bytes, std::uint64_t limit);

Failure WriteFailure(int error, int code, FailureKind otherwise);

// A system error number that the message shows as its code.
Failure SystemFailure(int error);

// Why the destination, open as `folder`, cannot be reached any more: the
// errno of a write into it that failed as a lost file system fails
// (`writeError`, 0 when none), else what asking the open folder itself
// gives (a stale descriptor, a folder removed: ENOENT). 0 while it can be.
int DestinationLost(int folder, int writeError);

// The failure that ends a batch: `path`, the destination, is gone (`error`
// from DestinationLost), and `code` is what the message shows.
Failure DestinationGoneFailure(const std::filesystem::path& path, int error, int code);

}  // namespace conveyor::convert

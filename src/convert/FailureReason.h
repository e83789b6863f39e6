#pragma once

#include <filesystem>
#include <string>

#include "app/Messages.h"
#include "convert/SelectedFileEntry.h"

namespace conveyor::convert {

// Why a picture of a batch was not converted, in one plain sentence, from
// the code the batch reported: what the system's message leaves unsaid.
struct FailureReason {
  std::string sentence;
  // The destination's disk took no more: the next pictures will not fit either.
  bool destinationFull = false;
  // It was the entry's sound memo that could not be made.
  bool memo = false;
};

// Why a memo's camera sound file was not written, when the memo itself
// looks fine.
inline constexpr const char* kMemoNotWritten =
    "the camera sound file could not be written (is the disk full?)";

// `copying`: the entry was to be copied unchanged (--size copy).
FailureReason ExplainPictureFailure(const std::filesystem::path& source, int code, bool copying,
                                    const std::filesystem::path& destination);

// What a batch's "The convert file can not be created." leaves unsaid,
// for `entry` (the one under way, or null) converted into `destination`;
// `memoProblem` is why its memo was not made. Nothing for other messages.
FailureReason ExplainConvertFailed(const app::Message& message, const SelectedFileEntry* entry,
                                   const std::filesystem::path& destination,
                                   const std::string& memoProblem);

// The destination folder has less room than one more picture needs.
bool DestinationFull(const std::filesystem::path& destination);

}  // namespace conveyor::convert

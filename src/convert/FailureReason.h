#pragma once

#include <filesystem>
#include <string>

namespace conveyor::convert {

// Why a picture of a batch was not converted, in one plain sentence, from
// the code the batch reported: what the system's message leaves unsaid.
struct FailureReason {
  std::string sentence;
  // The destination's disk took no more: the next pictures will not fit either.
  bool destinationFull = false;
};

// `copying`: the entry was to be copied unchanged (--size copy).
FailureReason ExplainPictureFailure(const std::filesystem::path& source, int code, bool copying,
                                    const std::filesystem::path& destination);

// The destination folder has less room than one more picture needs.
bool DestinationFull(const std::filesystem::path& destination);

}  // namespace conveyor::convert

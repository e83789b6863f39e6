#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace conveyor::picker {

// The record both programs share, byte for byte: 32-bit little-endian
// numbers and zero-terminated texts in fixed fields.
inline constexpr std::size_t kShareSize = 664;
namespace offset {
inline constexpr std::size_t kOwner = 0, kMode = 4, kPath = 8, kFolder = 268, kError = 528,
                             kResult = 532, kOkText = 536, kCancelText = 568, kPlayText = 600,
                             kStopText = 632;
}
inline constexpr std::size_t kPathField = 260, kTextField = 32;

using ShareBytes = std::array<std::uint8_t, kShareSize>;

std::uint32_t LoadNumber(const ShareBytes& share, std::size_t at);
void StoreNumber(ShareBytes& share, std::size_t at, std::uint32_t value);
// A text field: cut to field - 1 bytes at a UTF-8 character boundary, then
// zero-filled.
void StoreText(ShareBytes& share, std::size_t at, std::size_t field, std::string_view text);
std::string LoadText(const ShareBytes& share, std::size_t at, std::size_t field);

struct PickerTexts {
  std::string ok, cancel, play, stop;
};

// The names of the shared record and its semaphore: the system's names with
// the user's id, so that users never meet.
std::string ShareName();
std::string SignalName();

// Conveyor's side of one exchange: the record and the semaphore, the child
// and the wait for it. Everything is closed and unlinked by the destructor.
class PickerExchange {
 public:
  PickerExchange() = default;
  ~PickerExchange();
  PickerExchange(const PickerExchange&) = delete;
  PickerExchange& operator=(const PickerExchange&) = delete;

  // Creates both objects (0600, exclusively; stale ones of ours removed
  // first) and fills the record. False when either cannot be made.
  bool Create(std::uint32_t ownerWindow, const std::string& initialFolder,
              const PickerTexts& texts);
  // Starts `program` with no arguments, and `environment` ("NAME=value")
  // added to ours. 0 or an errno value.
  int Start(const std::filesystem::path& program, const std::vector<std::string>& environment = {});
  // Set by Create when another user held a standard name and a private one
  // was taken: a sentence naming the object, for the user.
  const std::string& notice() const { return notice_; }
  pid_t child() const { return child_; }

  enum class State { Waiting, Signalled, Ended };
  // Never blocks: whether the child signalled, ended without a signal, or
  // is still at work. Once it has ended, the child is reaped.
  State Poll();
  // The chosen path, after a signal with a non-zero result.
  std::optional<std::string> Result() const;

 private:
  int fd_ = -1;
  void* view_ = nullptr;
  void* signal_ = nullptr;              // sem_t*
  std::string shareName_, signalName_;  // the standard names, or private ones
  std::string notice_;
  pid_t child_ = -1;
  bool signalled_ = false;
};

// Whether a child started earlier has ended (reaping it); never blocks.
bool ChildEnded(pid_t child);

// SoundPick's side: opens the objects Conveyor made (refusing any that are
// not this user's own and private), hands the record to `serve`, which
// shows the dialog and fills in the result, and signals once. False when
// the objects cannot be opened (then nothing is signalled).
bool ServePickerShare(const std::function<void(ShareBytes& record)>& serve);

}  // namespace conveyor::picker

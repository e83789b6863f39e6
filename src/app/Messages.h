#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace conveyor::app {

// Box styles and the buttons that answer them (the platform's numbers).
enum class BoxStyle : int { Ok = 0, OkCancel = 1, YesNo = 4 };
enum Button : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };
// Not a button of the system's boxes: a batch's "stop, and keep what was
// written" (the window offers it when the destination is full).
inline constexpr int kIdStopKeeping = 3;

// A button a sink may offer in place of its style's, with its own words.
struct Choice {
  int answer = kIdOk;
  std::string label;
  bool escape = false;  // ESC or closing the box answers this one (else the last)
};

struct Message {
  int number = 0;
  std::string caption;  // string 102
  std::string text;     // prefix, message text, code line and suffix, formatted
  BoxStyle style = BoxStyle::Ok;
  // What the text was made of, for sinks that say more (the terminal).
  std::optional<std::string> prefix;
  std::optional<int> code;
  // Said under the text: what the system's text leaves unsaid.
  std::string detail;
  // When given, these buttons answer instead of the style's, the first
  // being the default.
  std::vector<Choice> choices;
};

// Where messages go: a dialog box, a terminal, or a test's script. Returns
// the button that answered (kIdOk for a plain notice).
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual int Show(const Message& message) = 0;
};

// The text of a message: prefix and a blank, the numbered text, "\n[%d]"
// with the code when asked for, suffix and a blank.
std::string FormatMessageText(const std::optional<std::string>& prefix, int number,
                              const std::optional<std::string>& suffix, bool withCode, int code);

// Message `number`, formatted, to be shown on a sink.
Message MakeMessage(const std::optional<std::string>& prefix, int number,
                    const std::optional<std::string>& suffix, BoxStyle style, bool withCode,
                    int code);

// Formats message `number` and shows it on `sink`; returns the answer.
int ReportMessage(MessageSink& sink, const std::optional<std::string>& prefix, int number,
                  const std::optional<std::string>& suffix, BoxStyle style, bool withCode,
                  int code);

// Message numbers the core uses.
namespace message {
inline constexpr int kHotKeyTaken = 603;
inline constexpr int kFolderCreate = 604;
inline constexpr int kBitmapLoadError = 606;
inline constexpr int kTempFolderNotDeleted = 607;
inline constexpr int kCreateError = 608;
inline constexpr int kCaptureNotCreated = 610;
inline constexpr int kCaptureError = 611;
inline constexpr int kStopConverting = 612;
inline constexpr int kTooManyCaptures = 613;
inline constexpr int kFileMissing = 615;
inline constexpr int kSoundPlayError = 618;
inline constexpr int kCannotRelate = 619;
inline constexpr int kDeleteCopyright = 620;
inline constexpr int kConvertFailed = 621;
inline constexpr int kListFull = 622;
}  // namespace message

}  // namespace conveyor::app

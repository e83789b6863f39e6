/*
 * Sorts the session into Wayland, X11 or neither from three environment values, and builds the
 * command line a key binding runs. CurrentSession only feeds the environment to DetectSession,
 * which reads no global state itself.
 */
#include "capture/DesktopSession.h"

#include <cstdlib>
#include <string_view>

namespace conveyor::capture {

namespace {
// An empty variable counts as unset.
bool Set(const char* value) { return value != nullptr && *value != '\0'; }
}  // namespace

DesktopSession DetectSession(const char* sessionType, const char* waylandDisplay,
                             const char* display) {
  const std::string_view type = Set(sessionType) ? sessionType : "";
  // A nested compositor or a forwarded display may leave the other
  // variable set; the session type says which one the user sits at.
  if (type == "wayland" && Set(waylandDisplay)) return DesktopSession::kWayland;
  if (type == "x11" && Set(display)) return DesktopSession::kX11;
  // Reached also when the named type lacks its display variable: type x11 with only
  // WAYLAND_DISPLAY set gives kWayland.
  if (Set(waylandDisplay)) return DesktopSession::kWayland;
  if (Set(display)) return DesktopSession::kX11;
  return DesktopSession::kNone;
}

DesktopSession CurrentSession() {
  return DetectSession(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"),
                       std::getenv("DISPLAY"));
}

std::string CaptureCommand(std::string_view program) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%=";
  std::string quoted;
  if (!program.empty() && program.find_first_not_of(kPlain) == std::string_view::npos) {
    quoted = program;
  } else {
    quoted = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and reopens: it's becomes 'it'\''s'.
    for (const char c : program) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
  }
  return quoted + " --capture";
}

}  // namespace conveyor::capture

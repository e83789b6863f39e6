#pragma once

#include <string>
#include <string_view>

// Which kind of desktop the user's session is. It decides how the screen is
// captured and whether a hot key can be grabbed: an X11 session gives both
// to any program; a Wayland session gives neither (an X11 grab under
// XWayland sees only X11 windows and hears keys only while one has the
// focus), so there the desktop portal takes the picture.
namespace conveyor::capture {

enum class DesktopSession { kNone, kX11, kWayland };

// From the session's variables (null when unset): XDG_SESSION_TYPE when it
// names one we can use, else WAYLAND_DISPLAY, else DISPLAY.
DesktopSession DetectSession(const char* sessionType, const char* waylandDisplay,
                             const char* display);
// The same for this process's environment.
DesktopSession CurrentSession();

// The command line a desktop's key binding runs to capture through the
// window: `program` (quoted for a shell where it needs it) and --capture.
std::string CaptureCommand(std::string_view program);

}  // namespace conveyor::capture

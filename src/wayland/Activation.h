#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWindow;

// Handing the user's attention to a window of a program we start, so that
// its first window is the active one and takes the keys typed next. A
// window manager or compositor that prevents focus stealing lets a new
// window have the focus only when its start is tied to the user's last
// key or click: on X11 through a startup id that carries that input's
// time, on Wayland through a token the compositor gave for that input.
namespace conveyor::wayland {

inline constexpr const char* kStartupIdVariable = "DESKTOP_STARTUP_ID";
inline constexpr const char* kActivationTokenVariable = "XDG_ACTIVATION_TOKEN";

// The variables ("NAME=value") a program started now from `launcher`
// needs for its first window to be made active: on X11 the startup id with
// the time of the user's last input to us, on Wayland the compositor's
// token (empty when it gave none, so that no older one is passed on).
// Nothing on other platforms.
std::vector<std::string> ActivationEnvironment(QWindow* launcher, std::string_view program);

// "<program>-<pid>-<n>_TIME<time>", as launchers make them.
std::string MakeStartupId(std::string_view program, long pid, int serial, std::uint32_t time);
// The time a startup id carries; nothing when it carries none.
std::optional<std::uint32_t> StartupIdTime(std::string_view id);

// In the started program, before its first window shows (after the
// application object exists): on X11 its windows claim the launch's time
// as their user time and in their activation requests; `startupId` is the
// variable as the program found it at its start. Nothing elsewhere.
void AdoptLaunchTime(std::string_view startupId);
// The window that answers the launch carries its startup id
// (_NET_STARTUP_ID), so that the window manager ties it to the key or click
// that asked; before the window is first shown. Nothing off X11.
void MarkStartupId(QWindow* window, std::string_view startupId);

}  // namespace conveyor::wayland

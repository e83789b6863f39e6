#include <gtest/gtest.h>

#include "capture/DesktopSession.h"

using conveyor::capture::DesktopSession;
using conveyor::capture::DetectSession;

TEST(DesktopSession, TheSessionTypeDecidesWhereBothDisplaysAreSet) {
  const struct {
    const char* type;
    const char* wayland;
    const char* x11;
    DesktopSession expected;
  } cases[] = {
      // GNOME and Plasma on Wayland set both: XWayland is not the session.
      {"wayland", "wayland-0", ":0", DesktopSession::kWayland},
      {nullptr, "wayland-0", ":0", DesktopSession::kWayland},
      {"tty", "wayland-1", nullptr, DesktopSession::kWayland},
      // An X11 session with a nested compositor's variable left behind.
      {"x11", "wayland-0", ":0", DesktopSession::kX11},
      {nullptr, nullptr, ":1", DesktopSession::kX11},
      {nullptr, "", ":1", DesktopSession::kX11},
      // A type that names a display we do not have falls back on the others.
      {"wayland", nullptr, ":0", DesktopSession::kX11},
      {"x11", "wayland-0", nullptr, DesktopSession::kWayland},
      {"tty", nullptr, nullptr, DesktopSession::kNone},
      {nullptr, "", "", DesktopSession::kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DetectSession(c.type, c.wayland, c.x11), c.expected)
        << (c.type ? c.type : "-") << " " << (c.wayland ? c.wayland : "-") << " "
        << (c.x11 ? c.x11 : "-");
}

TEST(DesktopSession, TheCaptureCommandSurvivesAShell) {
  const struct {
    const char* program;
    const char* command;
  } cases[] = {
      {"/usr/bin/conveyor", "/usr/bin/conveyor --capture"},
      {"/home/ann/My Programs/conveyor", "'/home/ann/My Programs/conveyor' --capture"},
      {"/opt/it's/conveyor", "'/opt/it'\\''s/conveyor' --capture"},
      {"/tmp/$(rm -rf ~)/conveyor", "'/tmp/$(rm -rf ~)/conveyor' --capture"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(conveyor::capture::CaptureCommand(c.program), c.command) << c.program;
}

#pragma once

#include <string_view>

namespace conveyor::app {

// The desktop file's id (resources/<id>.desktop, installed under that
// name): the launcher, the notifications and the window's app id name the
// program by it. Renamed here alone.
inline constexpr std::string_view kDesktopId = "org.conveyor.Conveyor";

}  // namespace conveyor::app

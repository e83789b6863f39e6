#pragma once

#include <memory>

#include "drives/Media.h"

// Removable media through UDisks2 (org.freedesktop.UDisks2 on the system
// bus, Qt DBus): listed by label and size, mounted and ejected as a file
// manager does, polkit deciding what the user may do. The tests point
// DBUS_SYSTEM_BUS_ADDRESS at a private bus with a stand-in.
namespace conveyor::drives {

// The UDisks2 source, or null when there is no system bus or no UDisks2
// on it (the mount table answers then).
std::unique_ptr<MediaSource> OpenUDisksMedia();

}  // namespace conveyor::drives

// The same for programs without Qt of their own (`conveyor convert`),
// which load it from the private module conveyor-udisks.so: the caller
// owns what it returns; null as above.
extern "C" conveyor::drives::MediaSource* conveyor_udisks_media();

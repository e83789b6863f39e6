#pragma once

#include <memory>

#include "drives/Media.h"

namespace conveyor::cli {

// The media as UDisks2 tells them (its private module loaded, Qt with it)
// when `udisks` and the system bus has it; else the mount table, quietly.
// `fromUDisks` says which answered.
std::unique_ptr<drives::MediaSource> OpenMedia(bool udisks, bool& fromUDisks);

}  // namespace conveyor::cli

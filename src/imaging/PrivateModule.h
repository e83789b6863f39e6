#pragma once

#include "files/PrivateModule.h"

namespace conveyor::imaging {

using files::PrivateModuleSymbol;

}  // namespace conveyor::imaging

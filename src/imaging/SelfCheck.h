#pragma once

namespace conveyor::imaging {

// Decodes a tiny built-in 8 x 8 JPEG and checks its pixels: the window
// will not start without a working decoder.
bool SelfCheck();

}  // namespace conveyor::imaging

#pragma once

namespace conveyor::window {

// Where a picture of width x height stands in a display of W x H: smaller
// pictures unscaled and centred, larger ones scaled to the display's width
// (landscape) or height (portrait and square) and centred the other way.
// Single precision, as the display works.
struct PreviewPlacement {
  float x = 0, y = 0, width = 0, height = 0, scale = 1;
};
PreviewPlacement FitPreview(float width, float height, float displayWidth, float displayHeight);

}  // namespace conveyor::window

/*
 * Computes one scale for both axes, so the picture keeps its proportions, and derives the offsets
 * and the final size from that scale.
 */
#include "window/PreviewFit.h"

namespace conveyor::window {

PreviewPlacement FitPreview(float w, float h, float W, float H) {
  PreviewPlacement p;
  if (W > w && H > h) {
    p.scale = 1.0f;
    p.x = (W - w) / 2.0f;
    p.y = (H - h) / 2.0f;
  } else if (w > h) {
    p.scale = W / w;
    p.x = 0.0f;
    p.y = (H - h * p.scale) / 2.0f;
  } else {
    p.scale = H / h;
    p.y = 0.0f;
    p.x = (W - w * p.scale) / 2.0f;
  }
  p.width = w * p.scale;
  p.height = h * p.scale;
  return p;
}

}  // namespace conveyor::window

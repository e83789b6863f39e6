#pragma once

#include "imaging/Picture.h"

namespace conveyor::imaging {

// Resamples to width x height (each at least 1): area averaging when the
// picture shrinks (every core unless the calling thread said it runs beside
// others), cubic interpolation when it grows. Growing needs the enlarging
// module: without it the result has its size but no pixels (empty()).
Picture ResizePicture(const Picture& picture, int width, int height);
// Whether growing works: the enlarging module loads (once, on first use).
bool CanEnlarge();

// While one lives, ResizePicture on this thread uses this thread alone (a
// batch's workers already keep every core busy).
class OneThreadOnly {
 public:
  OneThreadOnly();
  ~OneThreadOnly();
  OneThreadOnly(const OneThreadOnly&) = delete;
  OneThreadOnly& operator=(const OneThreadOnly&) = delete;

 private:
  bool previous_;
};
// How many cores work on this thread's picture: 1 under OneThreadOnly.
int CoresForThisPicture();

// A blank 24-bit picture filled with a Windows colour value.
Picture CreatePicture(int width, int height, ColorRef fill);

// Copies `source` over `target` with its top-left corner at (x, y), both
// counted from the target's top-left corner; clipped to the target.
void CombinePicture(Picture& target, const Picture& source, int x, int y);

// Marks the picture as 24 bits per pixel (its pixels always are).
inline void ConvertTo24(Picture& picture) { picture.bitsPerPixel = 24; }

// Exif orientation (TIFF 6.0 tag 0x0112): 1 upright; 2 mirrored; 3 turned
// 180 degrees; 4 upside down mirrored; 5 transposed; 6 to be turned 90
// degrees clockwise; 7 transverse; 8 to be turned 90 degrees counter-
// clockwise. 5 to 8 swap width and height.
bool SwapsSides(int orientation);
// The picture as it should be seen: mirrored and/or turned as `orientation`
// asks (values outside 2..8 leave it as it is).
Picture OrientPicture(const Picture& picture, int orientation);

}  // namespace conveyor::imaging

/*
 * Encodes 24-bit pictures as JPEG through a C layer, into memory, into a stdio stream, or row by
 * row. The two whole-picture functions check the pixel buffer first, then pack picture, marker and
 * quality into one job for a single C call. The row encoder builds the same kind of job without
 * pixels or marker, and its output grows inside its own vector through a callback. Its calls go in
 * order: construct, write every row, then finish.
 */
#include "formats/JpegWriter.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "formats/jpeg_encode_glue.h"

namespace conveyor::formats {
namespace {

bool IsWellFormed(const RgbPicture& picture) {
  if (picture.pixels.data() == nullptr || picture.width <= 0 || picture.height <= 0) return false;
  const auto stride = static_cast<std::size_t>(picture.width) * 3;
  // Dividing avoids a stride * height product that could overflow. With width 2 the stride is 6,
  // so 17 bytes hold 2 whole rows and a height of 3 is refused.
  return picture.pixels.size() / stride >= static_cast<std::size_t>(picture.height);
}

conveyor_jpeg_job MakeJob(const RgbPicture& picture, const JpegMarker& marker, int quality) {
  conveyor_jpeg_job job{};
  job.pixels = picture.pixels.data();
  job.width = static_cast<unsigned>(picture.width);
  job.height = static_cast<unsigned>(picture.height);
  // libjpeg-turbo reads B, G, R input and bottom-up rows directly, so the
  // flags cost no transformed copy of the picture.
  job.bottom_up = picture.flipRows ? 1 : 0;
  job.bgr = picture.swapRedBlue ? 1 : 0;
  job.quality = quality;
  job.marker_code = marker.code;
  // The job only borrows the pixels and marker data, so both must stay alive while it is used.
  job.marker_data = marker.data.data();
  job.marker_length = marker.data.size();
  return job;
}

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, JpegError> EncodeJpeg(const RgbPicture& picture,
                                                               const JpegMarker& marker,
                                                               int quality) {
  if (!IsWellFormed(picture)) return std::unexpected(JpegError::BadPicture);
  const conveyor_jpeg_job job = MakeJob(picture, marker, quality);
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  const int ok = conveyor_jpeg_encode_mem(&job, &raw, &size);
  // Takes ownership before the result is checked, so the buffer is freed on failure too, and also
  // if the vector copy throws.
  const std::unique_ptr<unsigned char, FreeDeleter> owned(raw);
  if (!ok) return std::unexpected(JpegError::Library);
  return std::vector<std::uint8_t>(raw, raw + size);
}

namespace {

// The encoder's room in the bytes it makes, a piece at a time: only what is
// written is touched. Called from C: must not throw.
unsigned char* MoreRoom(void* context, std::size_t used, std::size_t* capacity) noexcept {
  constexpr std::size_t kPiece = 64 * 1024;
  auto& bytes = *static_cast<std::vector<std::uint8_t>*>(context);
  try {
    // Growing may move the vector, so the write position is worked out afresh from data() below.
    bytes.resize(used + kPiece);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  *capacity = kPiece;
  return bytes.data() + used;
}

}  // namespace

JpegRowEncoder::JpegRowEncoder(int width, int height, bool swapRedBlue, int quality)
    : height_(height) {
  // An early return leaves encoder_ null: Write then refuses rows, Rows gives 0 and Finish reports
  // Library.
  if (width <= 0 || height <= 0) return;
  RgbPicture size;
  size.width = width;
  size.height = height;
  size.swapRedBlue = swapRedBlue;
  const conveyor_jpeg_job job = MakeJob(size, {}, quality);
  // A camera picture takes well under a byte a pixel; more grows the buffer.
  try {
    // Half a byte a pixel plus 64 KiB: 4000 x 3000 reserves 6,065,536 bytes.
    bytes_.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 2 + 65536);
  } catch (const std::bad_alloc&) {
    return;
  }
  const conveyor_jpeg_sink sink{&bytes_, MoreRoom};
  encoder_ = conveyor_jpeg_rows_begin(&job, &sink);
}

JpegRowEncoder::~JpegRowEncoder() { conveyor_jpeg_rows_abort(encoder_); }

bool JpegRowEncoder::Write(const std::uint8_t* row) {
  return encoder_ != nullptr && conveyor_jpeg_rows_write(encoder_, row) == 1;
}

int JpegRowEncoder::Rows() const {
  return encoder_ == nullptr ? 0 : static_cast<int>(conveyor_jpeg_rows_written(encoder_));
}

std::expected<std::vector<std::uint8_t>, JpegError> JpegRowEncoder::Finish() {
  if (encoder_ == nullptr) return std::unexpected(JpegError::Library);
  // encoder_ is kept here, so the missing rows can still be written and Finish called again.
  if (Rows() != height_) return std::unexpected(JpegError::BadPicture);
  std::size_t size = 0;
  // Cleared before the call, so the destructor cannot abort an encoder already handed to finish.
  if (!conveyor_jpeg_rows_finish(std::exchange(encoder_, nullptr), &size))
    return std::unexpected(JpegError::Library);
  // Cuts off the unused end of the last piece MoreRoom added.
  bytes_.resize(size);
  return std::move(bytes_);
}

bool WriteJpeg(std::FILE* out, const RgbPicture& picture, const JpegMarker& marker, int quality) {
  if (!IsWellFormed(picture)) return false;
  const conveyor_jpeg_job job = MakeJob(picture, marker, quality);
  // Flushing brings out write errors still hidden in the stdio buffer.
  return conveyor_jpeg_encode_stdio(&job, out) == 1 && std::fflush(out) == 0;
}

}  // namespace conveyor::formats

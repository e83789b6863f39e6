#include "imaging/PictureIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>

#include "files/SafeFiles.h"
#include "formats/ByteOrder.h"
#include "imaging/AreaShares.h"
#include "imaging/AreaStream.h"
#include "imaging/Operations.h"
#include "imaging/SourceDecoder.h"

namespace conveyor::imaging {
namespace {

std::size_t Stride(int width) {
  // Adding 3 and clearing the low two bits rounds up to a multiple of 4: a width of 5 gives 15
  // bytes, padded to 16.
  return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

ssize_t ReadSome(int fd, std::uint8_t* into, std::size_t count, std::uint64_t at) {
  ssize_t n;
  do n = ::pread(fd, into, count, static_cast<off_t>(at));
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

SourceFile::~SourceFile() {
  // 0 is a valid descriptor, so only a negative value means that nothing was opened.
  if (fd_ >= 0) ::close(fd_);
}

int SourceFile::Open(const std::filesystem::path& path) {
  off_t size = 0;
  auto fd = files::OpenInput(path, &size);
  if (!fd) return kErrorFileNotFound;
  fd_ = fd->Release();
  // This length caps every later read, both in ReadUpTo and in Stream.
  known_ = static_cast<std::size_t>(size);
  return ReadUpTo(kHeadBytes);
}

int SourceFile::ReadAll() { return ReadUpTo(SIZE_MAX); }

int SourceFile::OpenWhole(const std::filesystem::path& path) {
  const int code = Open(path);
  return code == kImagingOk ? ReadForPicture() : code;
}

int SourceFile::ReadUpTo(std::size_t limit) {
  // Never past the length the file had when opened: one that grows
  // meanwhile cannot make us read on.
  limit = std::min(limit, known_);
  try {
    // Reserving first means the resizes in the loop do not move the bytes already read.
    if (bytes_.capacity() < limit) bytes_.reserve(limit);
    while (!complete_ && bytes_.size() < limit) {
      const std::size_t have = bytes_.size();
      // The buffer is opened up to the limit, then cut back to what arrived. With 100 bytes held,
      // a limit of 256 and 50 read, it ends at 150 and the next read starts there. A failed read
      // counts as 0 here, so no unread filler stays behind when the error is returned.
      bytes_.resize(limit);
      const ssize_t n = ReadSome(fd_, bytes_.data() + have, limit - have, have);
      bytes_.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0) return kErrorFileRead;
      if (n == 0) complete_ = true;  // it shrank meanwhile
    }
    if (bytes_.size() >= known_) complete_ = true;
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  return kImagingOk;
}

std::expected<std::size_t, int> SourceFile::ReadAt(std::uint64_t offset,
                                                   std::span<std::uint8_t> into) const {
  if (fd_ < 0) return std::unexpected(kErrorFileRead);
  if (offset >= known_) return 0;
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), known_ - offset));
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ReadSome(fd_, into.data() + got, wanted - got, offset + got);
    if (n < 0) return std::unexpected(kErrorFileRead);
    if (n == 0) break;  // it shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  return got;
}

int SourceFile::ReadForPicture() {
  if (std::exchange(readForPicture_, true)) return kImagingOk;  // the info and the load both ask
  const DecoderEntry* format = SourceFormatOf(Bytes());
  // An unknown format is no error at this point; OpenDecoder looks it up again and reports
  // kErrorInvalidFormat.
  if (format == nullptr) return kImagingOk;
  // A format read whole is refused past its row's limit before anything more is read.
  if (format->maxFileBytes != 0 && Length() > format->maxFileBytes) return kErrorInvalidSize;
  return format->read(*this);
}

formats::JpegInput SourceFile::Stream() {
  // The offset belongs to this object, not to the returned input, so a second call would move a
  // stream still in use. The callback also holds `this`, so the SourceFile must live as long as
  // the input does.
  streamAt_ = bytes_.size();
  return {Bytes(), [this](std::uint8_t* into, std::size_t capacity) -> std::size_t {
            if (streamAt_ >= known_) return 0;
            const ssize_t n = ReadSome(
                fd_, into, std::min<std::uint64_t>(capacity, known_ - streamAt_), streamAt_);
            // Zero tells the reader that the stream has ended; a read error and a file that shrank
            // give it too.
            if (n <= 0) return 0;
            streamAt_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
          }};
}

std::expected<PictureInfo, int> ReadPictureInfo(SourceFile& file) {
  const auto decoder = OpenDecoder(file);
  if (!decoder) return std::unexpected(decoder.error());
  return (*decoder)->Info();
}

std::expected<PictureInfo, int> ReadPictureInfo(const std::filesystem::path& path) {
  SourceFile file;
  if (const int code = file.Open(path); code != kImagingOk) return std::unexpected(code);
  return ReadPictureInfo(file);
}

std::expected<Picture, int> LoadPicture(SourceDecoder& decoder, int minWidth, int minHeight,
                                        const Progress& progress, ColorRef background) {
  // Scales are eighths, so 8 is full size. One minimum above zero is enough to ask the decoder for
  // a smaller scale.
  const int scale = (minWidth > 0 || minHeight > 0) ? decoder.ScaleFor(minWidth, minHeight) : 8;
  return decoder.DecodeWhole(scale, background, progress);
}

std::expected<Picture, int> LoadPicture(const std::filesystem::path& path, int minWidth,
                                        int minHeight, const Progress& progress,
                                        ColorRef background) {
  SourceFile file;
  if (const int code = file.Open(path); code != kImagingOk) return std::unexpected(code);
  const auto decoder = OpenDecoder(file);
  if (!decoder) return std::unexpected(decoder.error());
  return LoadPicture(**decoder, minWidth, minHeight, progress, background);
}

namespace {

// Whether rows decoded at `scale` are reduced to width x height (streamed),
// rather than taken as they are or enlarged.
bool Reduces(SourceDecoder& decoder, int scale, int width, int height) {
  const auto decoded = decoder.ScaledSize(scale);
  if (!decoded) return false;
  const auto [decodedWidth, decodedHeight] = *decoded;
  return width <= decodedWidth && height <= decodedHeight &&
         (width != decodedWidth || height != decodedHeight);
}

// The reduction of a decoder's rows decoded in bands at once: each band's
// output rows [j0, j1) from the source rows they cover (a row cut between
// two bands is decoded by both), the same bytes as one stream. Rows are
// handed on to the current AreaRowsTo sink in order, top row first, as
// they are done. 0 or an ImagingCode.
int ReduceInBands(SourceDecoder& decoder, int scale, int sw, int sh, Picture& out, int bands) {
  const int dw = out.width, dh = out.height;
  const AreaPlan plan = MakeAreaPlan(sw, sh, dw, dh);
  const AreaRowsTo::Sink* sink = AreaRowsTo::Current();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> done(static_cast<std::size_t>(dh), 0);
  int failed = kImagingOk;
  const AreaReducer::RowDone rowDone = [&](int row, int, const std::uint8_t*) {
    {
      std::lock_guard lock(mutex);
      done[static_cast<std::size_t>(row)] = 1;
    }
    changed.notify_all();
  };
  const auto band = [&](int j0, int j1) {
    int code = kImagingOk;
    try {
      AreaReducer reducer(plan, out.bgr.data(), j0, j1, &rowDone);
      // Bottom-up numbering, as the rows come: [first, end) of the source.
      const int first = AreaCoverFirst(sh, dh, j0), end = AreaCoverEnd(sh, dh, j1 - 1);
      code = decoder.DecodeBand(scale, sh - end, sh - first, [&](int row, const std::uint8_t* bgr) {
        if (row >= first && row < end) reducer.Add(row, bgr);
      });
    } catch (const std::bad_alloc&) {
      code = kErrorNoMemory;
    }
    if (code != kImagingOk) {
      {
        std::lock_guard lock(mutex);
        failed = code;
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < bands; ++t) threads.emplace_back(band, dh * t / bands, dh * (t + 1) / bands);
  // The top row first, as the encoder takes them.
  for (int row = dh - 1; row >= 0; --row) {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return done[static_cast<std::size_t>(row)] || failed; });
      if (failed != kImagingOk) break;
    }
    if (sink != nullptr)
      (*sink)(row, dw, out.bgr.data() + static_cast<std::size_t>(row) * dw * kAreaChannels);
  }
  for (std::thread& thread : threads) thread.join();
  return failed;
}

}  // namespace

int ResizedScale(SourceDecoder& decoder, int minWidth, int minHeight, int width, int height) {
  const int scale = decoder.ScaleFor(minWidth, minHeight);
  width = std::max(width, 1);
  height = std::max(height, 1);
  return Reduces(decoder, scale, width, height) ? decoder.ReducingScale(scale) : scale;
}

std::expected<Picture, int> LoadPictureResized(SourceDecoder& decoder, int minWidth, int minHeight,
                                               int width, int height, const Progress& progress,
                                               ColorRef background) {
  Picture out;
  out.width = std::max(width, 1);
  out.height = std::max(height, 1);
  out.bitsPerPixel = decoder.Info().bitsPerPixel;
  const int smallest = decoder.ScaleFor(minWidth, minHeight);
  if (!decoder.ScaledSize(smallest)) return std::unexpected(kErrorCorrupt);
  // Only a true reduction streams; equal sizes and enlargements take the
  // two steps, on the same rows.
  if (!Reduces(decoder, smallest, out.width, out.height)) {
    auto loaded = LoadPicture(decoder, minWidth, minHeight, progress, background);
    if (!loaded) return loaded;
    Picture resized = ResizePicture(*loaded, width, height);
    if (resized.empty()) return std::unexpected(kErrorCannotEnlarge);
    return resized;
  }
  const int scale = decoder.ReducingScale(smallest);
  const auto decoded = decoder.ScaledSize(scale);
  if (!decoded) return std::unexpected(kErrorCorrupt);
  const auto [decodedWidth, decodedHeight] = *decoded;
  // Colours are converted on the reduced rows, as each is made: an area
  // average of the source's own values, then converted, stays within a
  // level or two of the average of converted values, at a fraction of the
  // cost (bench/colour_after_reduction.sh measures it).
  const SourceDecoder::Colour colour = decoder.DeferColour();
  std::optional<AreaRowsTo> converted;
  if (colour)
    converted.emplace(
        [&colour, next = AreaRowsTo::Current()](int row, int rowWidth, const std::uint8_t* pixels) {
          // A row of `out`, written by the reduction and not read again until it is done.
          colour(const_cast<std::uint8_t*>(pixels), rowWidth);
          if (next != nullptr) (*next)(row, rowWidth, pixels);
        });
  // Decoded in bands on the free cores, when the decoder can.
  const int bands = std::min({CoresForThisPicture(), kMaxDecodeBands, out.height / 64});
  if (bands > 1 && decoder.DecodesBands(scale)) {
    try {
      out.bgr.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    } catch (const std::bad_alloc&) {
      return std::unexpected(kErrorNoMemory);
    }
    const int code = ReduceInBands(decoder, scale, decodedWidth, decodedHeight, out, bands);
    if (code != kImagingOk) return std::unexpected(code);
    if (progress) progress(100);
    return out;
  }
  // The decoded rows go straight into the reduction, beside the decoder
  // when another core is free: the decoded picture is never held whole.
  std::unique_ptr<AreaStream> stream;
  std::unique_ptr<AreaStreamThread> streamThread;
  int code = kImagingOk;
  try {
    out.bgr.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    code = decoder.DecodeRows(
        scale, background,
        {[&](int rowsWidth, int rowsHeight) {
           if (rowsWidth != decodedWidth || rowsHeight != decodedHeight) return false;
           if (CoresForThisPicture() > 1)
             streamThread = std::make_unique<AreaStreamThread>(
                 decodedWidth, decodedHeight, out.width, out.height, out.bgr.data());
           else
             stream = std::make_unique<AreaStream>(decodedWidth, decodedHeight, out.width,
                                                   out.height, out.bgr.data());
           return true;
         },
         [&](int row, const std::uint8_t* bgr) {
           if (row < 0 || row >= decodedHeight) return;
           if (streamThread)
             streamThread->Push(row, bgr);
           else
             stream->Push(row, bgr);
         },
         // Decoded straight into the reduction thread's ring.
         [&](int row) -> std::uint8_t* {
           return streamThread && row >= 0 && row < decodedHeight ? streamThread->NextRow()
                                                                  : nullptr;
         }},
        progress);
    if (streamThread) streamThread->Finish();
  } catch (const std::bad_alloc&) {
    return std::unexpected(kErrorNoMemory);
  }
  if (code != kImagingOk) return std::unexpected(code);
  return out;
}

std::expected<Picture, int> LoadPictureResized(const std::filesystem::path& path, int minWidth,
                                               int minHeight, int width, int height,
                                               const Progress& progress, ColorRef background) {
  SourceFile file;
  if (const int code = file.Open(path); code != kImagingOk) return std::unexpected(code);
  return LoadPictureResized(file, minWidth, minHeight, width, height, progress, background);
}

std::expected<Picture, int> LoadPictureResized(SourceFile& file, int minWidth, int minHeight,
                                               int width, int height, const Progress& progress,
                                               ColorRef background) {
  const auto decoder = OpenDecoder(file);
  if (!decoder) return std::unexpected(decoder.error());
  return LoadPictureResized(**decoder, minWidth, minHeight, width, height, progress, background);
}

std::vector<std::uint8_t> MakeDib(const Picture& picture) {
  constexpr std::size_t kHeader = 40;
  const std::size_t stride = Stride(picture.width);
  // Zero filling supplies the row padding and the header fields not set below, among them the
  // compression field at offset 16, where 0 means uncompressed. A 5 x 2 picture takes 40 + 2 * 16
  // = 72 bytes.
  std::vector<std::uint8_t> dib(kHeader + stride * static_cast<std::size_t>(picture.height), 0);
  formats::StoreLE32(dib, 0, kHeader);
  formats::StoreLE32(dib, 4, static_cast<std::uint32_t>(picture.width));
  // A positive height marks the rows as bottom-up, which is how Picture stores them, so they are
  // copied in order without flipping.
  formats::StoreLE32(dib, 8, static_cast<std::uint32_t>(picture.height));
  formats::StoreLE16(dib, 12, 1);
  formats::StoreLE16(dib, 14, 24);
  formats::StoreLE32(dib, 20,
                     static_cast<std::uint32_t>(stride * static_cast<std::size_t>(picture.height)));
  for (int y = 0; y < picture.height; ++y)
    std::copy_n(
        picture.row(y), static_cast<std::size_t>(picture.width) * 3,
        dib.begin() + static_cast<std::ptrdiff_t>(kHeader + stride * static_cast<std::size_t>(y)));
  return dib;
}

}  // namespace conveyor::imaging

#include "convert/ExifTagSet.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <future>
#include <string_view>
#include <system_error>

#include "app/Strings.h"
#include "formats/ByteOrder.h"
#include "formats/ExifPayload.h"
#include "formats/JpegWriter.h"
#include "imaging/Operations.h"

namespace conveyor::convert {
namespace {

using formats::IfdKind;
namespace tiff = formats::tiff;

// Values that depend on the picture; everything else is a constant.
enum class Field {
  // The value stands in the row itself, in bytes or in numerator and denominator.
  Constant,
  Software,    // the program's Software string from the string table
  Resolution,  // from the size tag
  DateTime,    // time of writing
  Width,       // of the converted picture
  Height,
  SizeFlags,         // 1, 0, 0 for 1600 x 600, else 0, 0, 0
  PlacementText,     // "OFFSET=x,y;IMAGE=w,h;"
  ScreennailExtent,  // 9296 / (screennail length + 432)
};

// One entry to write. A row names its value either as a constant or as a field that ValueOf works
// out for the picture at hand.
struct TagRow {
  IfdKind directory;
  std::uint16_t tag;
  std::uint16_t type;
  // Counts values of the type, not bytes: a RATIONAL with count 1 takes 8 bytes, a LONG with count
  // 3 takes 12.
  std::uint32_t count;
  Field field = Field::Constant;
  // An ASCII count includes the closing NUL, which the zero fill supplies: "R98" has count 4.
  std::string_view bytes = {};  // ASCII and UNDEFINED constants, zero-filled to count
  std::uint32_t numerator = 0;  // SHORT, LONG and RATIONAL constants
  std::uint32_t denominator = 0;
};

using namespace std::string_view_literals;

// clang-format off
constexpr std::array kTagSet = {
    // IFD0
    TagRow{IfdKind::Ifd0, 0x010E, tiff::kAscii, 23, Field::Constant, "KORVI DSC picture     "},
    TagRow{IfdKind::Ifd0, 0x010F, tiff::kAscii, 24, Field::Constant, "TAMRA KORVI CORP.      "},
    TagRow{IfdKind::Ifd0, 0x0110, tiff::kAscii, 14, Field::Constant, "ImageConveyor"},
    TagRow{IfdKind::Ifd0, 0x0112, tiff::kShort, 1, Field::Constant, {}, 1},
    TagRow{IfdKind::Ifd0, 0x011A, tiff::kRational, 1, Field::Resolution},
    TagRow{IfdKind::Ifd0, 0x011B, tiff::kRational, 1, Field::Resolution},
    TagRow{IfdKind::Ifd0, 0x0128, tiff::kShort, 1, Field::Constant, {}, 2},
    TagRow{IfdKind::Ifd0, 0x0131, tiff::kAscii, 21, Field::Software},
    TagRow{IfdKind::Ifd0, 0x0132, tiff::kAscii, 20, Field::DateTime},
    TagRow{IfdKind::Ifd0, 0x0213, tiff::kShort, 1, Field::Constant, {}, 2},
    TagRow{IfdKind::Ifd0, tiff::kExifIfdPointer, tiff::kLong, 1, Field::Constant, {}, 0},
    // Exif IFD
    TagRow{IfdKind::Exif, 0x9000, tiff::kUndefined, 4, Field::Constant, "0210"},
    TagRow{IfdKind::Exif, 0x9003, tiff::kAscii, 20, Field::Constant, "    :  :     :  :  "},
    TagRow{IfdKind::Exif, 0x9004, tiff::kAscii, 20, Field::Constant, "    :  :     :  :  "},
    TagRow{IfdKind::Exif, 0x9101, tiff::kUndefined, 4, Field::Constant, "\x01\x02\x03\x00"sv},
    TagRow{IfdKind::Exif, tiff::kMakerNote, tiff::kUndefined, 4, Field::Constant, "    "},
    TagRow{IfdKind::Exif, 0xA000, tiff::kUndefined, 4, Field::Constant, "0100"},
    TagRow{IfdKind::Exif, 0xA001, tiff::kShort, 1, Field::Constant, {}, 1},
    TagRow{IfdKind::Exif, 0xA002, tiff::kLong, 1, Field::Width},
    TagRow{IfdKind::Exif, 0xA003, tiff::kLong, 1, Field::Height},
    TagRow{IfdKind::Exif, tiff::kInteropIfdPointer, tiff::kLong, 1, Field::Constant, {}, 0},
    // Interoperability IFD
    TagRow{IfdKind::Interop, 0x0001, tiff::kAscii, 4, Field::Constant, "R98"},
    TagRow{IfdKind::Interop, 0x0002, tiff::kUndefined, 4, Field::Constant, "0100"},
    // Maker note
    TagRow{IfdKind::MakerNote, 0x0200, tiff::kLong, 3, Field::SizeFlags},
    TagRow{IfdKind::MakerNote, 0x0201, tiff::kShort, 1, Field::Constant, {}, 0},
    TagRow{IfdKind::MakerNote, 0x0202, tiff::kShort, 1, Field::Constant, {}, 0},
    TagRow{IfdKind::MakerNote, 0x0203, tiff::kShort, 1, Field::Constant, {}, 0},
    TagRow{IfdKind::MakerNote, 0x0204, tiff::kRational, 1, Field::Constant, {}, 0, 10},
    TagRow{IfdKind::MakerNote, 0x0209, tiff::kUndefined, 32, Field::Constant, "KORVI DIGITAL CAMERA"},
    TagRow{IfdKind::MakerNote, 0x020A, tiff::kUndefined, 512, Field::PlacementText},
    TagRow{IfdKind::MakerNote, 0x020B, tiff::kLong, 1, Field::Width},
    TagRow{IfdKind::MakerNote, 0x020C, tiff::kLong, 1, Field::Height},
    TagRow{IfdKind::MakerNote, 0x020D, tiff::kAscii, 8, Field::Constant, "PXRELAY"},
    TagRow{IfdKind::MakerNote, 0x0301, tiff::kRational, 1, Field::ScreennailExtent},
    // IFD1 (the thumbnail's directory)
    TagRow{IfdKind::Ifd1, 0x0103, tiff::kShort, 1, Field::Constant, {}, 6},
    TagRow{IfdKind::Ifd1, 0x011A, tiff::kRational, 1, Field::Constant, {}, 72, 1},
    TagRow{IfdKind::Ifd1, 0x011B, tiff::kRational, 1, Field::Constant, {}, 72, 1},
    TagRow{IfdKind::Ifd1, 0x0128, tiff::kShort, 1, Field::Constant, {}, 2},
    TagRow{IfdKind::Ifd1, tiff::kJpegInterchangeFormat, tiff::kLong, 1, Field::Constant, {}, 0},
    TagRow{IfdKind::Ifd1, tiff::kJpegInterchangeFormatLength, tiff::kLong, 1, Field::Constant, {}, 0},
};

// Source entries that the writer's own tags replace.
struct Exclusions {
  IfdKind directory;
  std::initializer_list<std::uint16_t> tags;
};
const Exclusions kNotCarried[] = {
    {IfdKind::Interop, {0x0001, 0x0002}},
    {IfdKind::MakerNote,
     {0x0200, 0x0201, 0x0202, 0x0203, 0x0204, 0x0209, 0x020A, 0x020B, 0x020C, 0x020D, 0x0301}},
};
// clang-format on

struct CameraSize {
  std::uint32_t width, height, resolution;
};
// The resolution follows the width alone: 1984 * 15 / 64 = 465, and both sizes 1600 wide get 375.
constexpr CameraSize kResolutions[] = {
    {640, 480, 150},  {1024, 384, 240},  {1024, 768, 240},  {1280, 480, 300},  {1280, 960, 300},
    {1600, 600, 375}, {1600, 1200, 375}, {1920, 1440, 450}, {1984, 1488, 465}, {2048, 1536, 480},
};

// What the per-picture fields hold for one write.
struct PictureFacts {
  // The size asked for, which decides the resolution and the size flags; width and height below
  // come from the descriptor instead.
  SizeTag sizeTag;
  Placement placement;
  std::uint32_t width, height;
  std::tm now;
  // 0 when no screennail could be made; the row that needs it is then skipped.
  std::size_t screennailLength;
};

// Four bytes for each value, low byte first. A RATIONAL is passed as its numerator followed by its
// denominator.
std::vector<std::uint8_t> Longs(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  std::size_t at = 0;
  for (std::uint32_t v : values) {
    formats::StoreLE32(bytes, at, v);
    at += 4;
  }
  return bytes;
}

// The result is exactly count bytes long. Shorter text is filled up with zeros; longer text is
// cut, and then no closing NUL is left.
std::vector<std::uint8_t> Text(std::string_view text, std::uint32_t count) {
  std::vector<std::uint8_t> bytes(count, 0);
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), count), bytes.begin());
  return bytes;
}

// Gives the little-endian bytes of a row's value. Their number must agree with the row's type and
// count, since both are handed to AddEntry next to these bytes. Numeric constants yield a single
// value whatever the count says, so a constant SHORT, LONG or RATIONAL row must have count 1.
std::vector<std::uint8_t> ValueOf(const TagRow& row, const PictureFacts& facts) {
  switch (row.field) {
    case Field::Constant:
      if (row.type == tiff::kAscii || row.type == tiff::kUndefined)
        return Text(row.bytes, row.count);
      if (row.type == tiff::kShort) {
        std::vector<std::uint8_t> bytes(2);
        formats::StoreLE16(bytes, 0, row.numerator);
        return bytes;
      }
      if (row.type == tiff::kRational) return Longs({row.numerator, row.denominator});
      // LONG is what remains among the constant rows. The rows for directory pointers and for the
      // thumbnail's place and length come through here as 0.
      return Longs({row.numerator});
    case Field::Software:
      return Text(app::LoadString(app::strings::kSoftware), row.count);
    case Field::Resolution:
      return Longs({ResolutionForSize(facts.sizeTag), 1});
    case Field::DateTime: {
      char text[80];
      // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 prints as 03. The text is 19
      // characters long, and the row's count of 20 leaves room for the NUL.
      std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", facts.now.tm_year + 1900,
                    facts.now.tm_mon + 1, facts.now.tm_mday, facts.now.tm_hour, facts.now.tm_min,
                    facts.now.tm_sec);
      return Text(text, row.count);
    }
    case Field::Width:
      return Longs({facts.width});
    case Field::Height:
      return Longs({facts.height});
    case Field::SizeFlags:
      // Three LONGs, to match the row's count of 3.
      return Longs({facts.sizeTag == MakeSizeTag(1600, 600) ? 1u : 0u, 0, 0});
    case Field::PlacementText: {
      char text[96];
      // Four numbers of ten digits make 57 characters at most, so the buffer holds any placement.
      // A picture that fills its frame gives "OFFSET=0,0;IMAGE=0,0;", and Text zero-fills the rest
      // of the 512 bytes.
      std::snprintf(text, sizeof text, "OFFSET=%u,%u;IMAGE=%u,%u;", facts.placement.offsetX,
                    facts.placement.offsetY, facts.placement.imageWidth,
                    facts.placement.imageHeight);
      return Text(text, row.count);
    }
    // Not a fraction to be divided: the numerator is a file position and the denominator a length.
    // A screennail of 15,000 bytes gives 9296 / 15432.
    case Field::ScreennailExtent:
      return Longs(
          {kScreennailFilePosition,
           static_cast<std::uint32_t>(facts.screennailLength + formats::kScreennailTablesSize)});
  }
  // Each Field returns above, so only a value outside the enumeration gets here.
  return {};
}

// The tags an Interoperability directory may hold.
bool IsInteropTag(std::uint16_t tag) {
  // The index and version tags, then the three tags about a related image. CarriesOver drops the
  // first two, so only 0x1000 to 0x1002 can reach the new file.
  return tag == 0x0001 || tag == 0x0002 || (tag >= 0x1000 && tag <= 0x1002);
}

void CarryOver(formats::ExifImage& image, const std::filesystem::path& sourcePath) {
  const formats::IfdReader* reader = image.GetReader(sourcePath);
  if (reader == nullptr || reader->Block().empty() || reader->TiffStart().empty()) return;
  // A source whose Interoperability pointer leads elsewhere (one camera
  // points it at IFD0) has no interoperability tags to give.
  bool interopIsOne = true;
  formats::IfdCursor cursor;
  while (reader->Next(cursor))
    if (cursor.directory == IfdKind::Interop && !IsInteropTag(cursor.tag)) interopIsOne = false;
  cursor = {};
  while (reader->Next(cursor)) {
    if (!CarriesOver(cursor.directory, cursor.tag)) continue;
    if (cursor.directory == IfdKind::Interop && !interopIsOne) continue;
    if (cursor.directory == IfdKind::Interop && (cursor.tag == 0x1001 || cursor.tag == 0x1002)) {
      // RelatedImageWidth and Length name the size of the picture the
      // record belongs to: ours now, as PixelX/YDimension say, not the
      // source's. They are kept (rather than dropped) because a record
      // that had them is read by DCF readers that look for them.
      const auto& picture = image.descriptor();
      image.AddEntry(IfdKind::Interop, cursor.tag,
                     Longs({cursor.tag == 0x1001 ? picture.width : picture.height}), tiff::kLong, 1,
                     formats::EntryOrigin::Source);
      continue;
    }
    image.AddEntry(cursor.directory, cursor.tag, cursor.data, cursor.type, cursor.count,
                   formats::EntryOrigin::Source);
  }
}

}  // namespace

// Looks for an exact match of the packed size, so a size with a listed width but another height is
// not found.
std::uint32_t ResolutionForSize(SizeTag sizeTag) {
  for (const auto& size : kResolutions)
    if (MakeSizeTag(size.width, size.height) == sizeTag) return size.resolution;
  // ValueOf writes this as the rational 0/1.
  return 0;
}

bool CarriesOver(IfdKind directory, std::uint16_t tag) {
  // IFD1 describes the thumbnail, and ours is our own: the source's
  // (a strip thumbnail's layout, or the Make, Model and DateTime some
  // cameras repeat there) would contradict IFD0 beside it.
  if (directory == IfdKind::Ifd0 || directory == IfdKind::Exif || directory == IfdKind::Ifd1)
    return false;
  // An offset copied as a number points at unrelated bytes of our file; the
  // writer makes its own pointers.
  static constexpr std::uint16_t kOffsetTags[] = {0x8769, 0x8825, 0xA005, 0x0201, 0x0202};
  if (std::find(std::begin(kOffsetTags), std::end(kOffsetTags), tag) != std::end(kOffsetTags))
    return false;
  for (const auto& rule : kNotCarried)
    if (rule.directory == directory)
      return std::find(rule.tags.begin(), rule.tags.end(), tag) == rule.tags.end();
  return true;
}

// Walks down from the starting quality and returns the first encoding that fits, which is the best
// one that does. An encoder error ends the search with an empty result, since it is not taken as a
// reason to try a lower quality.
std::vector<std::uint8_t> MakeScreennail(std::span<const std::uint8_t> bottomUpBgr) {
  const formats::RgbPicture picture{bottomUpBgr, kScreennailWidth, kScreennailHeight, true, true};
  // With a core to spare, the next quality down is tried beside each one
  // (a detailed picture takes a dozen or more): the first that fits from
  // the top is the same.
  const bool beside = imaging::CoresForThisPicture() > 1;
  // The body lowers the quality by one, or by two when the neighbour was tried as well: 85 with
  // 84, then 83 with 82, down to 1 by itself.
  for (int quality = kScreennailQuality; quality >= 1;) {
    // Must stay inside the loop and after picture. An early return destroys it, and the destructor
    // of a future from std::async waits for the task, so the task cannot outlive the picture it
    // refers to.
    std::future<std::expected<std::vector<std::uint8_t>, formats::JpegError>> lower;
    if (beside && quality > 1) {
      try {
        lower = std::async(std::launch::async, [&picture, quality] {
          return formats::EncodeJpeg(picture, {}, quality - 1);
        });
      } catch (const std::system_error&) {
        // no thread: one quality at a time
      }
    }
    auto jpeg = formats::EncodeJpeg(picture, {}, quality);
    if (!jpeg) return {};
    // The higher quality is looked at first, even if the lower one is finished sooner. The limit
    // itself is already too long: 20,047 bytes pass, 20,048 do not.
    if (jpeg->size() < kScreennailLimit) return std::move(*jpeg);
    --quality;
    // Not valid when no task was started; the next round then tries the quality just below.
    if (lower.valid()) {
      auto next = lower.get();
      if (!next) return {};
      if (next->size() < kScreennailLimit) return std::move(*next);
      --quality;
    }
  }
  // Reached when even quality 1 was too long.
  return {};
}

// A screennail already in the descriptor is kept, and screennailPixels is then not used. Failing
// to make one does not stop the write: the file just goes without it and without its position tag.
bool WriteExifFile(formats::ExifImage& image, std::span<const std::uint8_t> screennailPixels,
                   SizeTag sizeTag, const Placement& placement,
                   const std::filesystem::path& sourcePath, const std::tm& now) {
  CarryOver(image, sourcePath);
  auto& descriptor = image.descriptor();
  if (descriptor.screennail.empty()) descriptor.screennail = MakeScreennail(screennailPixels);
  // Taken only now, because the length must be that of the screennail settled above.
  const PictureFacts facts{sizeTag,           placement, descriptor.width,
                           descriptor.height, now,       descriptor.screennail.size()};
  for (const TagRow& row : kTagSet) {
    // Without a screennail there is nothing for its position tag to name.
    if (row.field == Field::ScreennailExtent && descriptor.screennail.empty()) continue;
    image.AddEntry(row.directory, row.tag, ValueOf(row, facts), row.type, row.count);
  }
  return image.Write();
}

}  // namespace conveyor::convert

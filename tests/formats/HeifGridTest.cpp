/*
 * Builds small HEIF files in memory, and has libheif's encoder write others, to check which
 * layouts CheckHeifGrid accepts and which reason it gives for refusing the rest. A case starts
 * from one valid 2 x 2 grid, changes its description, has it turned into bytes, may then damage
 * those bytes, and compares the verdict as text. Offsets for the damage come from the writer that
 * produced the file, so damage must follow the build. Further tests cut a valid file at each
 * length, read crafted files and encoder output, and go through a corpus of real pictures.
 */
#include "formats/HeifGrid.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/StillFormat.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace conveyor::formats {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
using Result = std::expected<HeifGridInfo, HeifGridError>;

// Boxes written into one buffer, each one's size filled in as it closes;
// where the first box of each type begins is kept for the cases that
// damage it.
class Writer {
 public:
  // Big-endian, as box fields are. A width of 0 writes nothing, which is how an absent iloc base
  // offset is left out.
  void Int(std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
      bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void Zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  void Tag(std::string_view tag) { bytes_.insert(bytes_.end(), tag.begin(), tag.end()); }
  void Raw(const Bytes& raw) { bytes_.insert(bytes_.end(), raw.begin(), raw.end()); }
  // Each Open needs its own Close, innermost first; until then the length field holds a
  // placeholder.
  void Open(std::string_view type, bool large = false) {
    // try_emplace keeps the first offset and ignores later ones: with five infe boxes written,
    // At("infe") is the entry of the first item. Boxes copied in through Raw are not recorded.
    first_.try_emplace(std::string(type), bytes_.size());
    open_.push_back({bytes_.size(), large});
    // A 32-bit length of 1 announces that the real length follows the type as 64 bits, so a large
    // header takes 16 bytes instead of 8.
    Int(large ? 1 : 0, 4);
    Tag(type);
    if (large) Int(0, 8);
  }
  // Version and flags share four bytes after the header, so in a box with a 32-bit length the
  // version lies at +8 and the body starts at +12.
  void OpenFull(std::string_view type, int version, std::uint32_t flags, bool large = false) {
    Open(type, large);
    Int(static_cast<std::uint64_t>(version), 1);
    Int(flags, 3);
  }
  void Close() {
    const auto [at, large] = open_.back();
    open_.pop_back();
    // The length counts the header too. A pitm with a 2-byte item number is 8 + 4 + 2 = 14 bytes,
    // patched in as 00 00 00 0E at the box's start; a large box gets its eight length bytes at +8,
    // leaving the marker 1 in place.
    const std::uint64_t size = bytes_.size() - at;
    for (int i = 0; i < (large ? 8 : 4); ++i)
      bytes_[at + (large ? 8 : 0) + i] =
          static_cast<std::uint8_t>(size >> (8 * ((large ? 7 : 3) - i)));
  }
  std::size_t size() const { return bytes_.size(); }
  // Throws std::out_of_range for a type that was not opened, so a case that damages a box its Spec
  // left out fails instead of changing other bytes.
  std::size_t At(std::string_view type) const { return first_.at(std::string(type)); }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
  // Start and large flag of each box still open, the innermost last.
  std::vector<std::pair<std::size_t, bool>> open_;
  std::map<std::string, std::size_t> first_;
};

// A grid's own record: version, flags, rows - 1, columns - 1, its sides.
Bytes Record(std::uint32_t rows, std::uint32_t columns, std::uint32_t width, std::uint32_t height,
             bool wide = false, std::uint8_t version = 0) {
  Writer w;
  w.Int(version, 1);
  // Bit 0 of the flags chooses 4-byte sides over 2-byte ones, making the record 12 bytes long
  // instead of 8.
  w.Int(wide ? 1 : 0, 1);
  // Stored less one, so a byte covers 1 to 256 rows. Record(2, 2, 128, 128) comes out as 00 00 01
  // 01 00 80 00 80.
  w.Int(rows - 1, 1);
  w.Int(columns - 1, 1);
  w.Int(width, wide ? 4 : 2);
  w.Int(height, wide ? 4 : 2);
  return w.bytes();
}

// One picture in the file, coded or derived, with switches for the ways its entries in iloc, iref
// and ipma can go wrong. The defaults describe a valid coded tile that has no stated size yet.
struct Item {
  std::uint32_t id = 0;
  std::string type = "hvc1";
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {};  // its ispe properties
  Bytes data = {0, 0, 0, 1, 0x26};                                  // what iloc places
  std::vector<std::uint32_t> dimg = {};                             // the pictures it is made of
  std::optional<std::uint32_t> auxFor = std::nullopt;
  std::optional<int> method =
      std::nullopt;     // iloc's construction method; by default see Spec::construction
  bool located = true;  // an iloc entry at all
  bool locatedTwice = false;
  bool dimgTwice = false;
  // Anything but 0 says that the data lies in another file.
  int dataReference = 0;
  std::uint64_t lengthExtra = 0;                // added to the extent's length as written
  bool lengthZero = false;                      // "to the end of what holds it"
  // The first extent takes 3 bytes and the second the rest, so the data must be longer than 3
  // bytes and lengthZero must stay off.
  bool split = false;                           // its data as two extents
  std::vector<Bytes> rawProperties = {};        // more property boxes it is associated with
  // Written as they stand, without making a property, so they can be 0 or point past the end of
  // ipco.
  std::vector<std::uint32_t> moreIndices = {};  // property indices as written, beside its own
};

// The whole file as the builder should write it. The defaults give 16-bit item numbers, an iloc of
// version 1 and derived records in idat; the fields are independent, so a case that changes one
// must also set those that depend on it, such as wideIndices with many fillers.
struct Spec {
  std::uint32_t primary = 5;
  std::vector<Item> items = {};
  int ilocVersion = 1;
  int construction = 1;  // of derived pictures' records: 1 in idat, 0 in mdat
  int fieldBytes = 4;    // iloc's offset and length sizes
  int baseBytes = 0;     // iloc's base offset size (mdat's data start when set)
  int infeVersion = 2;
  bool wideIds = false;      // pitm, iinf, iref and ipma of version 1 (32-bit item numbers)
  bool wideIndices = false;  // ipma's 15-bit property indices
  int fillerProperties = 0;  // properties before the sizes in ipco
  bool metaLast = false;
  bool largeSizes = false;  // 64-bit lengths for meta and mdat
  bool pitm = true;
  bool idat = true;
  std::vector<Bytes> moreMeta = {};  // boxes added at the end of meta
  std::vector<Bytes> moreIinf = {};  // boxes added at the end of iinf
};

// A finished box on its own, for the raw lists of Spec and Item. It passes through Writer::Raw, so
// At does not find it.
Bytes FullBoxBytes(std::string_view type, int version, std::uint32_t flags, const Bytes& body) {
  Writer w;
  w.OpenFull(type, version, flags);
  w.Raw(body);
  w.Close();
  return w.bytes();
}

// Four 64 x 64 tiles (items 1 to 4) in a 2 x 2 grid (item 5) of 128 x 128.
Spec TwoByTwo() {
  Spec spec;
  // The tiles keep the default five bytes of data, so mdat holds 20 bytes while the grid's 8-byte
  // record goes to idat.
  for (std::uint32_t id = 1; id <= 4; ++id) spec.items.push_back({.id = id, .sizes = {{64, 64}}});
  // Number 5 is also Spec's default primary item, so the grid is what the file shows.
  spec.items.push_back({.id = 5,
                        .type = "grid",
                        .sizes = {{128, 128}},
                        .data = Record(2, 2, 128, 128),
                        .dimg = {1, 2, 3, 4}});
  return spec;
}

// The reference points into spec.items and a push_back can invalidate it, which is why the cases
// look an item up again instead of keeping it.
Item& ItemOf(Spec& spec, std::uint32_t id) {
  for (Item& item : spec.items)
    if (item.id == id) return item;
  throw std::out_of_range("no such item");
}

// These types carry no coded picture of their own, only a recipe over the items in their dimg
// list.
bool IsDerived(const Item& item) {
  return item.type == "grid" || item.type == "iden" || item.type == "iovl";
}
// Both Build and WriteMeta ask here, so where the bytes go and what iloc says about them agree. An
// iloc of version 0 has no field for the method, so everything then lies at file offsets, whatever
// Spec::construction says.
int MethodOf(const Spec& spec, const Item& item) {
  if (item.method) return *item.method;
  return IsDerived(item) && spec.ilocVersion > 0 ? spec.construction : 0;
}

// mdatData is the file offset of the first byte inside mdat, after its header. It only affects the
// values written to iloc, not how many bytes meta takes, and Build relies on that.
void WriteMeta(const Spec& spec, Writer& w, std::size_t mdatData) {
  const int idBytes = spec.wideIds ? 4 : 2;
  w.OpenFull("meta", 0, 0, spec.largeSizes);
  w.OpenFull("hdlr", 0, 0);
  w.Int(0, 4);
  w.Tag("pict");
  w.Zeros(13);  // reserved, and an empty name
  w.Close();
  if (spec.pitm) {
    w.OpenFull("pitm", spec.wideIds ? 1 : 0, 0);
    w.Int(spec.primary, idBytes);
    w.Close();
  }
  Bytes idat;
  std::map<std::uint32_t, std::uint64_t> at;  // where each item's data lies, in mdat or idat
  std::uint64_t inMdat = 0;
  // Must go through the items in the same order and with the same test for method 1 as Build does
  // when it fills mdat, or the offsets point at another item's bytes. With the default grid, items
  // 1 to 4 start at 0, 5, 10 and 15 in mdat and the record at 0 in idat.
  for (const Item& item : spec.items) {
    if (MethodOf(spec, item) == 1) {
      at[item.id] = idat.size();
      idat.insert(idat.end(), item.data.begin(), item.data.end());
    } else {
      at[item.id] = inMdat;
      inMdat += item.data.size();
    }
  }
  // With spec.idat off the box is left out but iloc still refers to it, which is the point of
  // RecordInIdatThatIsNot.
  if (spec.idat && !idat.empty()) {
    w.Open("idat");
    w.Raw(idat);
    w.Close();
  }

  const int v = spec.ilocVersion;
  w.OpenFull("iloc", v, 0);
  // Four bits each for offset size, length size and base size, then four zero bits: 4, 4, 0 gives
  // 0x4400, and 8, 8, 8 gives 0x8880.
  w.Int(static_cast<std::uint64_t>(spec.fieldBytes << 12 | spec.fieldBytes << 8 |
                                   spec.baseBytes << 4),
        2);
  // Gathered first because the entry count comes before the entries and must include the duplicate
  // and leave out the unlocated.
  std::vector<const Item*> located;
  for (const Item& item : spec.items) {
    if (item.located) located.push_back(&item);
    if (item.locatedTwice) located.push_back(&item);
  }
  w.Int(located.size(), v == 2 ? 4 : 2);
  for (const Item* item : located) {
    const int method = MethodOf(spec, *item);
    w.Int(item->id, v == 2 ? 4 : 2);
    // The construction method exists from version 1 on; writing it in version 0 would shift all
    // fields behind it.
    if (v >= 1) w.Int(static_cast<std::uint64_t>(method), 2);
    w.Int(static_cast<std::uint64_t>(item->dataReference), 2);
    // In mdat, offsets from the base when there is one; in idat from its start.
    const std::uint64_t base = method == 1 || spec.baseBytes == 0 ? 0 : mdatData;
    w.Int(base, spec.baseBytes);
    // With the data of mdat at 500 and an item 10 bytes into it, the offset is 510 without a base,
    // or 10 with the base set to 500. Either way base plus offset is 510.
    const std::uint64_t offset = at[item->id] + (method == 1 ? 0 : mdatData - base);
    // A length of 0 stands for everything up to the end, so lengthZero wins over lengthExtra.
    const std::uint64_t length = item->lengthZero ? 0 : item->data.size() + item->lengthExtra;
    if (item->split) {
      // Two extents, the second continuing where the first ends: an 8-byte record is listed as 3
      // bytes and then 5.
      w.Int(2, 2);
      w.Int(offset, spec.fieldBytes);
      w.Int(3, spec.fieldBytes);
      w.Int(offset + 3, spec.fieldBytes);
      w.Int(length - 3, spec.fieldBytes);
    } else {
      w.Int(1, 2);
      w.Int(offset, spec.fieldBytes);
      w.Int(length, spec.fieldBytes);
    }
  }
  w.Close();

  w.OpenFull("iinf", spec.wideIds ? 1 : 0, 0);
  w.Int(spec.items.size(), spec.wideIds ? 4 : 2);
  for (const Item& item : spec.items) {
    // 32-bit item numbers need an infe of version 3. A case that asks for another version than 2
    // keeps it even with wideIds.
    const int infe = spec.wideIds && spec.infeVersion == 2 ? 3 : spec.infeVersion;
    // Flag 1 marks an item as hidden, so only the primary picture is offered for display.
    w.OpenFull("infe", infe, item.id == spec.primary ? 0 : 1);
    w.Int(item.id, infe == 3 ? 4 : 2);
    w.Int(0, 2);
    // Only versions 2 and up carry a type. With version 1 nothing tells a grid from a tile, as
    // EntriesWithoutTypes expects.
    if (infe >= 2) w.Tag(item.type);
    w.Int(0, 1);  // an empty name
    w.Close();
  }
  for (const Bytes& raw : spec.moreIinf) w.Raw(raw);
  w.Close();

  w.OpenFull("iref", spec.wideIds ? 1 : 0, 0);
  for (const Item& item : spec.items) {
    // An item made of nothing gets no dimg box at all rather than an empty one; dimgTwice repeats
    // the same list in a second box.
    for (int copy = 0; copy < (item.dimgTwice ? 2 : 1) && !item.dimg.empty(); ++copy) {
      w.Open("dimg");
      w.Int(item.id, idBytes);
      w.Int(item.dimg.size(), 2);
      for (const std::uint32_t to : item.dimg) w.Int(to, idBytes);
      w.Close();
    }
    if (item.auxFor) {
      // The reference runs from the auxiliary picture to the one it belongs to, so it is found by
      // its target, not by starting at the primary item.
      w.Open("auxl");
      w.Int(item.id, idBytes);
      w.Int(1, 2);
      w.Int(*item.auxFor, idBytes);
      w.Close();
    }
  }
  w.Close();

  w.Open("iprp");
  w.Open("ipco");
  // Property indices count from 1, and 0 means no property. The index is raised before it is
  // stored: without fillers the first ispe is 1, with 300 fillers it is 301.
  std::uint32_t index = 0;
  for (int i = 0; i < spec.fillerProperties; ++i, ++index) {
    w.Open("free");
    w.Close();
  }
  std::map<std::uint32_t, std::vector<std::uint32_t>> associations;
  for (const Item& item : spec.items) {
    for (const auto& [width, height] : item.sizes) {
      w.OpenFull("ispe", 0, 0);
      w.Int(width, 4);
      w.Int(height, 4);
      w.Close();
      associations[item.id].push_back(++index);
    }
    for (const Bytes& raw : item.rawProperties) {
      w.Raw(raw);
      associations[item.id].push_back(++index);
    }
    // These do not move the running index, since no box was added to ipco for them.
    for (const std::uint32_t more : item.moreIndices) associations[item.id].push_back(more);
  }
  w.Close();
  w.OpenFull("ipma", spec.wideIds ? 1 : 0, spec.wideIndices ? 1 : 0);
  // Items without any property have no entry in the map and so none in ipma, which keeps this
  // count right. The map also puts the entries in rising item order.
  w.Int(associations.size(), 4);
  for (const auto& [id, indices] : associations) {
    w.Int(id, idBytes);
    w.Int(indices.size(), 1);
    // The top bit of each index marks a property as essential and stays clear here. That leaves 7
    // bits, up to 127, for a narrow index and 15 for a wide one.
    for (const std::uint32_t i : indices) w.Int(i, spec.wideIndices ? 2 : 1);
  }
  w.Close();
  w.Close();  // iprp

  for (const Bytes& raw : spec.moreMeta) w.Raw(raw);
  w.Close();  // meta
}

// The file, with where its first box of each type lies.
Writer Build(const Spec& spec) {
  Bytes mdatData;
  for (const Item& item : spec.items)
    if (MethodOf(spec, item) != 1)
      mdatData.insert(mdatData.end(), item.data.begin(), item.data.end());
  const auto write = [&](std::size_t mdatAt) {
    Writer w;
    w.Open("ftyp");
    w.Tag("heic");
    w.Int(0, 4);
    w.Tag("mif1heic");
    w.Close();
    const auto mdat = [&] {
      w.Open("mdat", spec.largeSizes);
      w.Raw(mdatData);
      w.Close();
    };
    const std::size_t header = spec.largeSizes ? 16 : 8;
    if (spec.metaLast) {
      // Here mdat comes first, so its place is known at once and mdatAt is ignored.
      const std::size_t at = w.size();
      mdat();
      WriteMeta(spec, w, at + header);
    } else {
      WriteMeta(spec, w, mdatAt + header);
      mdat();
    }
    return w;
  };
  // Where mdat lands does not change the length of what comes before it.
  return write(write(0).At("mdat"));
}

// Overwrites in place, big-endian, and leaves the box lengths as they were. In an iloc of version
// 0 or 1 the entry count lies at 8 + 4 + 2 = 14 past the start, so SetInt(b, At("iloc") + 14,
// 60000, 2) puts EA 60 there.
void SetInt(Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}
// A box's 32-bit length made longer than what holds it.
void Grow(Writer& w, std::string_view type, std::uint32_t by) {
  // Only for boxes with a 32-bit length; a large one holds the marker 1 here. Nothing is moved or
  // added: a pitm of 14 bytes grown by 100000 claims 100014 and reaches past meta.
  Bytes& b = w.bytes();
  const std::size_t at = w.At(type);
  const std::uint32_t size =
      static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
  SetInt(b, at, size + by, 4);
}

// After the grid flag and the two counts come the sides of the output, the sides of a tile, and
// the number of tiles.
constexpr HeifGridInfo kTwoByTwo{true, 2, 2, 128, 128, 64, 64, 4};
constexpr HeifGridInfo kNoGrid{};

struct Case {
  // Becomes part of the test's name, so it must be letters and digits only and unique within its
  // suite.
  const char* name;
  std::function<void(Spec&)> shape;               // changes to the 2 x 2 grid
  std::function<void(Writer&)> damage = nullptr;  // then to its bytes
  Result expected = kTwoByTwo;
};

// GoogleTest finds this by argument lookup and names the case in failure messages, instead of
// dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

Result Refused(HeifGridError error) { return std::unexpected(error); }

// Results are compared through this text, so a failure reads plainly. Two errors with the same
// description would count as equal, and without a grid the other fields are not compared at all.
std::string Show(const Result& result) {
  if (!result) return "refused: " + std::string(Describe(result.error()));
  const HeifGridInfo& g = *result;
  if (!g.grid) return "no grid";
  return std::to_string(g.rows) + " x " + std::to_string(g.columns) + " tiles of " +
         std::to_string(g.tileWidth) + " x " + std::to_string(g.tileHeight) + " (" +
         std::to_string(g.tiles) + ") over " + std::to_string(g.width) + " x " +
         std::to_string(g.height);
}

class HeifGridCases : public ::testing::TestWithParam<Case> {};

// Shapes the Spec before the build and damages the bytes after it, because the offsets from At
// exist only once the file is written. The null checks matter: calling an empty std::function
// throws.
TEST_P(HeifGridCases, AcceptedOrRefusedForItsReason) {
  const Case& c = GetParam();
  Spec spec = TwoByTwo();
  if (c.shape) c.shape(spec);
  Writer file = Build(spec);
  if (c.damage) c.damage(file);
  EXPECT_EQ(Show(CheckHeifGrid(file.bytes())), Show(c.expected));
}

using E = HeifGridError;
const auto nothing = [](Spec&) {};

INSTANTIATE_TEST_SUITE_P(
    Layouts, HeifGridCases,
    ::testing::Values(
        Case{"TwoByTwoInIdat", nothing}, Case{"RecordInMdat", [](Spec& s) { s.construction = 0; }},
        Case{"IlocVersion0", [](Spec& s) { s.ilocVersion = 0; }},
        Case{"IlocVersion2", [](Spec& s) { s.ilocVersion = 2; }},
        Case{"EightByteOffsetsAndABase",
             [](Spec& s) {
               // The record moves to mdat so that its offset, like those of the tiles, is counted
               // from the base.
               s.fieldBytes = 8;
               s.baseBytes = 8;
               s.construction = 0;
             }},
        Case{"FourByteBase",
             [](Spec& s) {
               s.baseBytes = 4;
               s.construction = 0;
             }},
        Case{"RecordInTwoExtents", [](Spec& s) { ItemOf(s, 5).split = true; }},
        Case{"RecordToTheEndOfIdat", [](Spec& s) { ItemOf(s, 5).lengthZero = true; }},
        Case{"WideItemNumbers",  // pitm 1, infe 3, iref 1, ipma 1, iloc 2
             [](Spec& s) {
               // Numbers above 65535 do not fit 16-bit fields, so each box that names an item has
               // to widen; for iloc that takes version 2. The tile list and the primary number
               // must be moved along with the items.
               s.wideIds = true;
               s.ilocVersion = 2;
               for (Item& item : s.items) item.id += 70000;
               ItemOf(s, 70005).dimg = {70001, 70002, 70003, 70004};
               s.primary = 70005;
             }},
        Case{"FifteenBitPropertyIndices",
             [](Spec& s) {
               // 300 fillers push the first size to index 301, more than a one-byte index can
               // hold.
               s.wideIndices = true;
               s.fillerProperties = 300;
             }},
        Case{"SixtyFourBitBoxLengths", [](Spec& s) { s.largeSizes = true; }},
        Case{"MetaAfterMdat",
             [](Spec& s) {
               s.metaLast = true;
               s.construction = 0;
             }},
        Case{"LastBoxToTheEndOfTheFile", nothing,
             [](Writer& w) { SetInt(w.bytes(), w.At("mdat"), 0, 4); }},
        Case{"WideRecord", [](Spec& s) { ItemOf(s, 5).data = Record(2, 2, 128, 128, true); }},
        Case{"NoOwnSizeStated", [](Spec& s) { ItemOf(s, 5).sizes.clear(); }},
        // As libheif's writer states a turned grid's size.
        Case{"OwnSizeStatedTurned",
             [](Spec& s) {
               ItemOf(s, 5).data = Record(2, 2, 128, 100);
               ItemOf(s, 5).sizes = {{100, 128}};
             },
             nullptr, HeifGridInfo{true, 2, 2, 128, 100, 64, 64, 4}},
        Case{"NoPropertyIndexZeroIsSkipped", [](Spec& s) { ItemOf(s, 1).moreIndices = {0}; }},
        // The last row and column partly outside, as phones crop 4032 x 3024
        // from 512-pixel tiles.
        Case{"LastTilesCropped",
             [](Spec& s) {
               // The last column starts at 64 and the last row too, so with 127 x 100 both still
               // show part of their tiles and none is surplus.
               ItemOf(s, 5).data = Record(2, 2, 127, 100);
               ItemOf(s, 5).sizes = {{127, 100}};
             },
             nullptr, HeifGridInfo{true, 2, 2, 127, 100, 64, 64, 4}},
        Case{"OneTileCropped",  // as libheif writes a picture of odd sides
             [](Spec& s) {
               // A single 98 x 64 tile covers 97 x 61, leaving one column and three rows cut off.
               s.items = {{.id = 1, .sizes = {{98, 64}}},
                          {.id = 2,
                           .type = "grid",
                           .sizes = {{97, 61}},
                           .data = Record(1, 1, 97, 61),
                           .dimg = {1}}};
               s.primary = 2;
             },
             nullptr, HeifGridInfo{true, 1, 1, 97, 61, 98, 64, 1}}),
    [](const auto& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    NotAGrid, HeifGridCases,
    ::testing::Values(
        Case{"PrimaryIsATile", [](Spec& s) { s.primary = 1; }, nullptr, kNoGrid},
        // A broken grid the primary picture is not made of is not decoded.
        Case{"BrokenGridBeside",
             [](Spec& s) {
               s.primary = 1;
               ItemOf(s, 5).dimg = {1, 1, 1, 1};
             },
             nullptr, kNoGrid},
        Case{"EntriesWithoutTypes", [](Spec& s) { s.infeVersion = 1; }, nullptr, kNoGrid},
        Case{"NoPrimaryItem", [](Spec& s) { s.pitm = false; }, nullptr, kNoGrid},
        Case{"NoMeta", nothing,
             [](Writer& w) { SetInt(w.bytes(), w.At("meta") + 4, 0x66726565, 4); }, kNoGrid},
        Case{"DerivedFromItself",
             [](Spec& s) {
               // Following the dimg list from item 6 leads back to item 6, so the search has to
               // notice where it has been in order to end.
               s.items.push_back({.id = 6, .type = "iden", .dimg = {6}});
               s.primary = 6;
             },
             nullptr, kNoGrid},
        // Checked all the same, though the primary picture is not the grid.
        Case{"DerivedFromAWholeGrid",
             [](Spec& s) {
               s.items.push_back({.id = 6, .type = "iden", .dimg = {5}});
               s.primary = 6;
             },
             nullptr, kNoGrid}),
    [](const auto& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Inconsistent, HeifGridCases,
    ::testing::Values(
        Case{"FewerTiles",
             [](Spec& s) {
               // 2 rows of 2 columns need four tiles and the list names three.
               ItemOf(s, 5).dimg = {1, 2, 3};
             },
             nullptr, Refused(E::TileCount)},
        Case{"MoreTiles",
             [](Spec& s) {
               // Item 6 is a proper tile of the right size, so that the count of five is the only
               // thing wrong.
               s.items.push_back({.id = 6, .sizes = {{64, 64}}});
               ItemOf(s, 5).dimg = {1, 2, 3, 4, 6};
             },
             nullptr, Refused(E::TileCount)},
        Case{"NoTiles", [](Spec& s) { ItemOf(s, 5).dimg.clear(); }, nullptr, Refused(E::TileCount)},
        Case{"OneTileTwice",
             [](Spec& s) {
               // The list still has four entries, so the count is right and the repeated tile is
               // what must be caught.
               ItemOf(s, 5).dimg = {1, 2, 3, 1};
             },
             nullptr, Refused(E::TileTwice)},
        Case{"TileNotInTheFile",
             [](Spec& s) {
               ItemOf(s, 5).dimg = {1, 2, 3, 9};
             },
             nullptr, Refused(E::TileMissing)},
        Case{"TileIsAGrid", [](Spec& s) { ItemOf(s, 4).type = "grid"; }, nullptr,
             Refused(E::TileIsDerived)},
        Case{"TileIsDerived", [](Spec& s) { ItemOf(s, 4).type = "iden"; }, nullptr,
             Refused(E::TileIsDerived)},
        Case{"GridOfItself",
             [](Spec& s) {
               // One row, one column and one entry, so the count fits and the refusal has to come
               // from the tile being a grid.
               ItemOf(s, 5).data = Record(1, 1, 128, 128);
               ItemOf(s, 5).dimg = {5};
             },
             nullptr, Refused(E::TileIsDerived)},
        Case{"TileWithoutSize", [](Spec& s) { ItemOf(s, 4).sizes.clear(); }, nullptr,
             Refused(E::TileWithoutSize)},
        Case{"TileOfAnotherSize",
             [](Spec& s) {
               ItemOf(s, 4).sizes = {{64, 32}};
             },
             nullptr, Refused(E::TilesDiffer)},
        Case{"TileOfTwoSizes",
             [](Spec& s) {
               // The first size matches the other tiles; the second must be looked at as well.
               ItemOf(s, 1).sizes = {{64, 64}, {64, 32}};
             },
             nullptr, Refused(E::TilesDiffer)},
        Case{"WiderThanTheTiles",
             [](Spec& s) {
               // Two tiles of 64 reach 128, one pixel short of 129. The stated size changes too,
               // so that it cannot be the reason for the refusal.
               ItemOf(s, 5).data = Record(2, 2, 129, 128);
               ItemOf(s, 5).sizes = {{129, 128}};
             },
             nullptr, Refused(E::NotCovered)},
        Case{"TallerThanTheTiles",
             [](Spec& s) {
               ItemOf(s, 5).data = Record(2, 2, 128, 129);
               ItemOf(s, 5).sizes = {{128, 129}};
             },
             nullptr, Refused(E::NotCovered)},
        Case{"ColumnOutside",
             [](Spec& s) {
               // The first column already fills a width of 64, so the second starts right at the
               // edge and shows nothing.
               ItemOf(s, 5).data = Record(2, 2, 64, 128);
               ItemOf(s, 5).sizes = {{64, 128}};
             },
             nullptr, Refused(E::SurplusTiles)},
        Case{"RowOutside",
             [](Spec& s) {
               ItemOf(s, 5).data = Record(2, 2, 128, 64);
               ItemOf(s, 5).sizes = {{128, 64}};
             },
             nullptr, Refused(E::SurplusTiles)},
        Case{"NoPixels",
             [](Spec& s) {
               // The stated size is removed, so the zero width alone is to blame.
               ItemOf(s, 5).data = Record(2, 2, 0, 128);
               ItemOf(s, 5).sizes.clear();
             },
             nullptr, Refused(E::SizeDisagrees)},
        Case{"StatedSizeIsNotTheOutput",
             [](Spec& s) {
               ItemOf(s, 5).sizes = {{64, 64}};
             },
             nullptr, Refused(E::SizeDisagrees)},
        Case{"TwoStatedSizes",
             [](Spec& s) {
               // The first size agrees with the record and the second does not; both have 16384
               // pixels, so comparing areas would miss it.
               ItemOf(s, 5).sizes = {{128, 128}, {64, 256}};
             },
             nullptr, Refused(E::SizeDisagrees)},
        Case{"PrimaryDerivedFromABrokenGrid",
             [](Spec& s) {
               // The primary item is only an iden over the grid, so the fault is found by
               // following dimg one step further.
               ItemOf(s, 5).dimg = {1, 1, 1, 1};
               s.items.push_back({.id = 6, .type = "iden", .sizes = {{128, 128}}, .dimg = {5}});
               s.primary = 6;
             },
             nullptr, Refused(E::TileTwice)},
        // Its transparency is decoded with it.
        Case{"BrokenAlphaGrid",
             [](Spec& s) {
               // The grid is not reached through dimg here: the primary is the coded item 6, and
               // only the auxl reference from item 5 connects them.
               ItemOf(s, 5).dimg = {1, 2, 3, 1};
               ItemOf(s, 5).auxFor = 6;
               s.items.push_back({.id = 6, .sizes = {{128, 128}}});
               s.primary = 6;
             },
             nullptr, Refused(E::TileTwice)}),
    [](const auto& param) { return std::string(param.param.name); });

// The grid's record, then boxes cut short or overrunning at each level.
INSTANTIATE_TEST_SUITE_P(
    Damaged, HeifGridCases,
    ::testing::Values(
        Case{"RecordShort", [](Spec& s) { ItemOf(s, 5).data.resize(6); }, nullptr,
             Refused(E::NoGridData)},
        Case{"WideRecordShort",
             [](Spec& s) { ItemOf(s, 5).data = Record(2, 2, 128, 128, true); ItemOf(s, 5).data.resize(10); },
             nullptr, Refused(E::NoGridData)},
        Case{"RecordOfAnotherVersion",
             [](Spec& s) { ItemOf(s, 5).data = Record(2, 2, 128, 128, false, 1); }, nullptr,
             Refused(E::NoGridData)},
        Case{"RecordNotLocated", [](Spec& s) { ItemOf(s, 5).located = false; }, nullptr,
             Refused(E::NoGridData)},
        Case{"RecordLocatedTwice", [](Spec& s) { ItemOf(s, 5).locatedTwice = true; }, nullptr,
             Refused(E::Malformed)},
        Case{"RecordPastIdat", [](Spec& s) { ItemOf(s, 5).lengthExtra = 1; }, nullptr,
             Refused(E::Malformed)},
        Case{"RecordPastTheFile",
             [](Spec& s) {
               // The record is the last item in mdat and mdat the last box, so one byte more runs
               // off the end of the file.
               s.construction = 0;
               ItemOf(s, 5).lengthExtra = 1;
             },
             nullptr, Refused(E::Malformed)},
        Case{"RecordInIdatThatIsNot", [](Spec& s) { s.idat = false; }, nullptr,
             Refused(E::Malformed)},
        Case{"RecordInAnotherFile",
             [](Spec& s) {
               // Only the data reference is wrong; offset and length still describe a valid record
               // in this file.
               s.construction = 0;
               ItemOf(s, 5).dataReference = 1;
             },
             nullptr, Refused(E::Malformed)},
        Case{"RecordInAnotherItem", [](Spec& s) { ItemOf(s, 5).method = 2; }, nullptr,
             Refused(E::Malformed)},
        Case{"IlocOffsetsOfTwoBytes", [](Spec& s) { s.fieldBytes = 2; }, nullptr,
             Refused(E::Malformed)},
        Case{"IlocVersion3", nothing, [](Writer& w) { w.bytes()[w.At("iloc") + 8] = 3; },
             Refused(E::Malformed)},
        Case{"IlocCountPastItsBytes", nothing,
             [](Writer& w) { SetInt(w.bytes(), w.At("iloc") + 14, 60000, 2); },
             Refused(E::Malformed)},
        Case{"IpmaCountPastItsBytes", nothing,
             [](Writer& w) { SetInt(w.bytes(), w.At("ipma") + 12, 0x7FFFFFFF, 4); },
             Refused(E::Malformed)},
        Case{"ReferenceCountPastItsBox", nothing,
             [](Writer& w) { SetInt(w.bytes(), w.At("dimg") + 10, 1000, 2); },
             Refused(E::Malformed)},
        Case{"PropertyIndexPastIpco", [](Spec& s) { ItemOf(s, 1).moreIndices = {99}; }, nullptr,
             Refused(E::Malformed)},
        Case{"SizeCutShort",
             [](Spec& s) { ItemOf(s, 1).rawProperties = {FullBoxBytes("ispe", 0, 0, {0, 0, 0, 64})}; },
             nullptr, Refused(E::Malformed)},
        Case{"IinfOfVersion2", nothing, [](Writer& w) { w.bytes()[w.At("iinf") + 8] = 2; },
             Refused(E::Malformed)},
        Case{"EntryOfVersion4", nothing, [](Writer& w) { w.bytes()[w.At("infe") + 8] = 4; },
             Refused(E::Malformed)},
        Case{"EntryOfATileTwice",
             [](Spec& s) { s.moreIinf = {FullBoxBytes("infe", 2, 1, {0, 4, 0, 0, 'h', 'v', 'c', '1', 0})}; },
             nullptr, Refused(E::Malformed)},
        Case{"TwoIlocBoxes", [](Spec& s) { s.moreMeta = {FullBoxBytes("iloc", 1, 0, {0x44, 0, 0, 0})}; },
             nullptr, Refused(E::Malformed)},
        Case{"TwoTileListsFromTheGrid", [](Spec& s) { ItemOf(s, 5).dimgTwice = true; }, nullptr,
             Refused(E::Malformed)},
        Case{"FullBoxWithoutItsVersion", nothing,
             [](Writer& w) {
               // pitm (14 bytes) made a box of 8 followed by 6 bytes of padding
               SetInt(w.bytes(), w.At("pitm"), 8, 4);
             },
             Refused(E::Malformed)},
        Case{"BoxShorterThanItsHeader", nothing,
             [](Writer& w) { SetInt(w.bytes(), w.At("iloc"), 4, 4); }, Refused(E::Malformed)},
        Case{"MetaPastTheFile", nothing,
             [](Writer& w) { w.bytes().resize(w.At("meta") + 40); }, Refused(E::Malformed)},
        Case{"FtypPastTheFile", nothing, [](Writer& w) { w.bytes().resize(16); },
             Refused(E::Malformed)},
        Case{"PitmPastMeta", nothing, [](Writer& w) { Grow(w, "pitm", 100000); },
             Refused(E::Malformed)},
        Case{"IinfPastMeta", nothing, [](Writer& w) { Grow(w, "iinf", 100000); },
             Refused(E::Malformed)},
        Case{"IlocPastMeta", nothing, [](Writer& w) { Grow(w, "iloc", 100000); },
             Refused(E::Malformed)},
        Case{"IrefPastMeta", nothing, [](Writer& w) { Grow(w, "iref", 100000); },
             Refused(E::Malformed)},
        Case{"IprpPastMeta", nothing, [](Writer& w) { Grow(w, "iprp", 100000); },
             Refused(E::Malformed)},
        Case{"IdatPastMeta", nothing, [](Writer& w) { Grow(w, "idat", 100000); },
             Refused(E::Malformed)},
        Case{"EntryPastIinf", nothing, [](Writer& w) { Grow(w, "infe", 100000); },
             Refused(E::Malformed)},
        Case{"ListPastIref", nothing, [](Writer& w) { Grow(w, "dimg", 100000); },
             Refused(E::Malformed)},
        Case{"IpcoPastIprp", nothing, [](Writer& w) { Grow(w, "ipco", 100000); },
             Refused(E::Malformed)},
        Case{"PropertyPastIpco", nothing, [](Writer& w) { Grow(w, "ispe", 100000); },
             Refused(E::Malformed)},
        Case{"IpmaPastIprp", nothing, [](Writer& w) { Grow(w, "ipma", 100000); },
             Refused(E::Malformed)},
        Case{"LargeLengthPastTheFile", [](Spec& s) { s.largeSizes = true; },
             [](Writer& w) { SetInt(w.bytes(), w.At("meta") + 8, std::uint64_t{1} << 62, 8); },
             Refused(E::Malformed)}),
    [](const auto& param) { return std::string(param.param.name); });

// Every prefix of a whole file is answered without reading past it (the
// sanitizer build watches the reads), and no prefix that cuts into meta
// is taken for a grid.
TEST(HeifGrid, EveryPrefixAnswered) {
  Writer file = Build(TwoByTwo());
  const Bytes& whole = file.bytes();
  // Meta is written directly before mdat here, so the start of mdat is the end of meta.
  const std::size_t metaEnd = file.At("mdat");
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    // A copy of exactly this length, because a read past the prefix would go unnoticed inside the
    // whole buffer.
    const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    const Result result = CheckHeifGrid(prefix);
    // Either a refusal or no grid will do, since a very short prefix may not even reach meta.
    if (length < metaEnd) {
      EXPECT_TRUE(!result || !result->grid) << Show(result);
    } else {
      EXPECT_EQ(Show(result), Show(kTwoByTwo));  // the coded data cut short is the decoder's
    }
  }
}

// The crafted files of tests/data/crafted (make_heif.py).
TEST(HeifGrid, CraftedFiles) {
  const struct {
    const char* file;
    Result expected;
  } cases[] = {
      {"heif-grid-8192-one-tile.heic", Refused(E::NotCovered)},
      {"heif-grid-one-tile-16384-times.heic", Refused(E::TileTwice)},
      {"heif-grid-tile-twice.heic", Refused(E::TileTwice)},
      {"heif-grid-2x2.heic", kTwoByTwo},
      {"heif-grid-2x2-wide-meta-last.heic", kTwoByTwo},
      {"heif-tiles.heic", kNoGrid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes file = test::ReadFileBytes(test::DataFile(std::string("crafted/") + c.file));
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(Show(CheckHeifGrid(file)), Show(c.expected));
  }
}

// What libheif's own encoder writes: one picture, or a 1 x 1 grid cropping
// its tile (its record in idat) when the sides are not whole blocks of the
// encoder's; with transparency, a thumbnail, several pictures in one file.
TEST(HeifGrid, FilesOfHeifEncPass) {
  test::TempDir dir;
  const auto run = [](const std::vector<std::string>& argv) {
    const test::ProcessResult result = test::RunProgram(argv);
    // ASSERT_EQ returns from the function it stands in, so the lambda has to return void.
    ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.err;
  };
  const std::string square = (dir / "square.png").string();
  const std::string even = (dir / "even.png").string();
  const std::string odd = (dir / "odd.png").string();
  const std::string alpha = (dir / "alpha.png").string();
  run({"convert", "-size", "64x64", "plasma:fractal", "-seed", "3", "PNG24:" + square});
  run({"convert", "-size", "64x48", "plasma:fractal", "-seed", "3", "PNG24:" + even});
  run({"convert", "-size", "97x61", "plasma:fractal", "-seed", "7", "PNG24:" + odd});
  // The alpha channel becomes a ramp from transparent at the left to nearly opaque at the right,
  // and PNG32 keeps it in the file.
  run({"convert", odd, "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel",
       "PNG32:" + alpha});
  const struct {
    const char* name;
    std::vector<std::string> inputs;
    std::vector<std::string> options;
    HeifGridInfo expected;
  } cases[] = {
      {"whole blocks", {square}, {}, kNoGrid},
      {"even sides", {even}, {}, {true, 1, 1, 64, 48, 0, 0, 1}},
      {"odd sides", {odd}, {}, {true, 1, 1, 97, 61, 0, 0, 1}},
      {"odd sides, transparent", {alpha}, {}, {true, 1, 1, 97, 61, 0, 0, 1}},
      {"a thumbnail", {odd}, {"-t", "32"}, {true, 1, 1, 97, 61, 0, 0, 1}},
      {"three pictures", {odd, square, alpha}, {}, {true, 1, 1, 97, 61, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same output, so the file must be read back before the next run.
    const fs::path heic = dir / "out.heic";
    std::vector<std::string> argv{"heif-enc", "-q", "40"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), c.inputs.begin(), c.inputs.end());
    argv.insert(argv.end(), {"-o", heic.string()});
    run(argv);
    const Result result = CheckHeifGrid(test::ReadFileBytes(heic));
    // Has to stop the test, since the value is dereferenced next.
    ASSERT_TRUE(result) << Show(result);
    HeifGridInfo seen = *result;
    // The tile's padded sides are the encoder's; they must cover the picture.
    if (seen.grid) {
      // A 1 x 1 grid has just one tile, so that tile alone must be at least as large as the
      // picture.
      EXPECT_GE(seen.tileWidth, seen.width);
      EXPECT_GE(seen.tileHeight, seen.height);
      seen.tileWidth = seen.tileHeight = 0;
    }
    EXPECT_EQ(Show(seen), Show(c.expected));
  }
}

// Every HEIF of the corpus is a picture a camera or a program wrote: each
// passes.
TEST(HeifGridCorpus, EveryHeifPasses) {
  CONVEYOR_CORPUS_OR_SKIP(corpus);
  int heifs = 0;
  for (const fs::path& path : test::FilesUnder(corpus)) {
    const Bytes file = test::ReadFileBytes(path);
    // The corpus may hold other formats as well; they are passed over without being counted.
    if (!IsHeifHead(file)) continue;
    ++heifs;
    const Result result = CheckHeifGrid(file);
    // EXPECT rather than ASSERT, so that one run lists each file that is refused.
    EXPECT_TRUE(result) << path << ": " << Show(result);
  }
  // Without this a corpus with no HEIF in it would be reported as passed though nothing was
  // checked.
  if (heifs == 0) GTEST_SKIP() << "the corpus holds no HEIF file";
}

}  // namespace
}  // namespace conveyor::formats

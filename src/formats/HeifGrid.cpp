#include "formats/HeifGrid.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "formats/ByteOrder.h"

namespace conveyor::formats {
namespace {

using Bytes = std::span<const std::uint8_t>;
using FourCc = std::uint32_t;
using Refusal = std::unexpected<HeifGridError>;

constexpr FourCc Tag(const char (&name)[5]) {
  return static_cast<FourCc>(static_cast<std::uint8_t>(name[0])) << 24 |
         static_cast<FourCc>(static_cast<std::uint8_t>(name[1])) << 16 |
         static_cast<FourCc>(static_cast<std::uint8_t>(name[2])) << 8 |
         static_cast<FourCc>(static_cast<std::uint8_t>(name[3]));
}

// Pictures made of other pictures, which the decoder decodes by decoding
// those first.
bool Derived(FourCc type) {
  return type == Tag("grid") || type == Tag("iden") || type == Tag("iovl");
}

// Big-endian fields in [at, end) of the file. A field that runs past the end
// reads as 0 and leaves failed() true, so a parse checks once at its end.
class Fields {
 public:
  Fields(Bytes file, std::size_t at, std::size_t end) : file_(file), at_(at), end_(end) {}

  std::uint64_t Read(std::size_t bytes) {
    if (failed_ || bytes > end_ - at_) {
      failed_ = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | file_[at_ + i];
    at_ += bytes;
    return value;
  }
  std::uint32_t U8() { return static_cast<std::uint32_t>(Read(1)); }
  std::uint32_t U16() { return static_cast<std::uint32_t>(Read(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Read(4)); }
  void Skip(std::uint64_t bytes) {
    if (failed_ || bytes > end_ - at_)
      failed_ = true;
    else
      at_ += static_cast<std::size_t>(bytes);
  }

  std::size_t at() const { return at_; }
  std::size_t end() const { return end_; }
  std::uint64_t remaining() const { return end_ - at_; }
  bool failed() const { return failed_; }

 private:
  Bytes file_;
  std::size_t at_;
  std::size_t end_;
  bool failed_ = false;
};

struct Box {
  FourCc type = 0;
  std::size_t body = 0;  // past its header
  std::size_t end = 0;
};

// The boxes one after another in [at, end). A box longer than what is left
// or shorter than its own header ends the walk as failed; fewer than 8
// bytes left over are taken as padding.
class Boxes {
 public:
  Boxes(Bytes file, std::size_t at, std::size_t end) : file_(file), at_(at), end_(end) {}

  std::optional<Box> Next() {
    if (failed_ || end_ - at_ < 8) return std::nullopt;
    Fields header(file_, at_, end_);
    std::uint64_t size = header.U32();
    const FourCc type = header.U32();
    std::uint64_t headerBytes = 8;
    if (size == 1) {
      size = header.Read(8);  // a 64-bit length follows
      headerBytes = 16;
    } else if (size == 0) {
      size = end_ - at_;  // up to the end of what holds it
    }
    if (header.failed() || size < headerBytes || size > end_ - at_) {
      failed_ = true;
      return std::nullopt;
    }
    const Box box{type, at_ + static_cast<std::size_t>(headerBytes),
                  at_ + static_cast<std::size_t>(size)};
    at_ = box.end;
    return box;
  }
  bool failed() const { return failed_; }

 private:
  Bytes file_;
  std::size_t at_;
  std::size_t end_;
  bool failed_ = false;
};

// A box that begins with a version and 24 bits of flags.
struct FullBox {
  std::uint32_t version = 0;
  std::uint32_t flags = 0;
  Fields fields;  // past the version and flags
};
std::optional<FullBox> OpenFull(Bytes file, const Box& box) {
  Fields fields(file, box.body, box.end);
  const std::uint32_t word = fields.U32();
  if (fields.failed()) return std::nullopt;
  return FullBox{word >> 24, word & 0xFFFFFF, fields};
}

// The boxes of `meta` this check reads, each at most once.
struct Container {
  Bytes file;
  std::optional<Box> pitm, iinf, iloc, iref, iprp, idat;
};

std::expected<std::optional<Container>, HeifGridError> ReadContainer(Bytes file) {
  // The first meta at the top level, wherever it lies (some writers put it
  // after the coded data).
  Boxes top(file, 0, file.size());
  std::optional<Box> meta;
  while (const std::optional<Box> box = top.Next())
    if (box->type == Tag("meta")) {
      meta = box;
      break;
    }
  if (top.failed()) return Refusal(HeifGridError::Malformed);
  if (!meta) return std::nullopt;
  const std::optional<FullBox> full = OpenFull(file, *meta);
  if (!full) return Refusal(HeifGridError::Malformed);

  Container container{file, {}, {}, {}, {}, {}, {}};
  Boxes children(file, full->fields.at(), meta->end);
  while (const std::optional<Box> box = children.Next()) {
    std::optional<Box>* slot = box->type == Tag("pitm")   ? &container.pitm
                               : box->type == Tag("iinf") ? &container.iinf
                               : box->type == Tag("iloc") ? &container.iloc
                               : box->type == Tag("iref") ? &container.iref
                               : box->type == Tag("iprp") ? &container.iprp
                               : box->type == Tag("idat") ? &container.idat
                                                          : nullptr;
    if (slot == nullptr) continue;
    // Two of one would leave which one counts to the decoder.
    if (slot->has_value()) return Refusal(HeifGridError::Malformed);
    *slot = box;
  }
  if (children.failed()) return Refusal(HeifGridError::Malformed);
  return container;
}

std::expected<std::optional<std::uint32_t>, HeifGridError> PrimaryItem(const Container& c) {
  if (!c.pitm) return std::nullopt;
  std::optional<FullBox> pitm = OpenFull(c.file, *c.pitm);
  if (!pitm || pitm->version > 1) return Refusal(HeifGridError::Malformed);
  const std::uint32_t id = pitm->version == 0 ? pitm->fields.U16() : pitm->fields.U32();
  if (pitm->fields.failed()) return Refusal(HeifGridError::Malformed);
  return id;
}

bool SortedDistinct(std::span<const std::uint32_t> ids) {
  return std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
}

// Where `id` is in the sorted `ids`, or nothing.
std::optional<std::size_t> IndexOf(std::span<const std::uint32_t> ids, std::uint32_t id) {
  const auto found = std::lower_bound(ids.begin(), ids.end(), id);
  if (found == ids.end() || *found != id) return std::nullopt;
  return static_cast<std::size_t>(found - ids.begin());
}

struct ItemType {
  bool present = false;
  FourCc type = 0;  // 0 for an entry of the oldest forms, which state none
};

// What iinf says of each of `ids` (sorted, distinct), in one pass over it.
std::expected<std::vector<ItemType>, HeifGridError> ItemTypes(const Container& c,
                                                              std::span<const std::uint32_t> ids) {
  std::vector<ItemType> types(ids.size());
  if (!c.iinf) return types;
  std::optional<FullBox> iinf = OpenFull(c.file, *c.iinf);
  if (!iinf || iinf->version > 1) return Refusal(HeifGridError::Malformed);
  iinf->fields.Skip(iinf->version == 0 ? 2 : 4);  // its count: the boxes that follow say it
  if (iinf->fields.failed()) return Refusal(HeifGridError::Malformed);
  Boxes entries(c.file, iinf->fields.at(), iinf->fields.end());
  while (const std::optional<Box> box = entries.Next()) {
    if (box->type != Tag("infe")) continue;
    std::optional<FullBox> infe = OpenFull(c.file, *box);
    if (!infe || infe->version > 3) return Refusal(HeifGridError::Malformed);
    Fields& f = infe->fields;
    const std::uint32_t id = infe->version == 3 ? f.U32() : f.U16();
    FourCc type = 0;
    if (infe->version >= 2) {
      f.Skip(2);  // protection index
      type = f.U32();
    }
    if (f.failed()) return Refusal(HeifGridError::Malformed);
    if (const std::optional<std::size_t> at = IndexOf(ids, id)) {
      if (types[*at].present) return Refusal(HeifGridError::Malformed);  // which one counts?
      types[*at] = {true, type};
    }
  }
  if (entries.failed()) return Refusal(HeifGridError::Malformed);
  return types;
}

// A list of item references of one type from one item, in the file.
struct References {
  std::size_t at = 0;
  std::uint32_t count = 0;
  std::size_t idBytes = 2;
  std::uint32_t Id(Bytes file, std::size_t i) const {
    Fields f(file, at + i * idBytes, at + (i + 1) * idBytes);
    return static_cast<std::uint32_t>(f.Read(idBytes));
  }
};

// Calls `each(type, from, references)` for every reference list of iref, each
// checked to fit its box; false when one does not.
template <class Each>
bool EachReferenceList(const Container& c, Each each) {
  if (!c.iref) return true;
  std::optional<FullBox> iref = OpenFull(c.file, *c.iref);
  if (!iref || iref->version > 1) return false;
  const std::size_t idBytes = iref->version == 0 ? 2 : 4;
  Boxes lists(c.file, iref->fields.at(), iref->fields.end());
  while (const std::optional<Box> box = lists.Next()) {
    Fields f(c.file, box->body, box->end);
    const auto from = static_cast<std::uint32_t>(f.Read(idBytes));
    const std::uint32_t count = f.U16();
    if (f.failed() || count > f.remaining() / idBytes) return false;
    if (!each(box->type, from, References{f.at(), count, idBytes})) return false;
  }
  return !lists.failed();
}

// The `type` references from `from`, or nothing when it has none.
std::expected<std::optional<References>, HeifGridError> ReferencesFrom(const Container& c,
                                                                       FourCc type,
                                                                       std::uint32_t from) {
  std::optional<References> found;
  bool twice = false;
  const bool whole = EachReferenceList(
      c, [&](FourCc listType, std::uint32_t listFrom, const References& references) {
        if (listType != type || listFrom != from) return true;
        twice = found.has_value();
        found = references;
        return !twice;
      });
  if (!whole) return Refusal(HeifGridError::Malformed);
  return found;
}

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool stated = false;
  bool conflicting = false;  // two different ispe for one item
};

// Property indices are 7 or 15 bits: properties past this one are unreachable.
constexpr std::size_t kMaxProperties = 0x7FFF;

// The ispe of each of `ids` (sorted, distinct) through every ipma of iprp.
std::expected<std::vector<Size>, HeifGridError> SizesOf(const Container& c,
                                                        std::span<const std::uint32_t> ids) {
  std::vector<Size> sizes(ids.size());
  if (!c.iprp) return sizes;
  // The sizes among the first properties of ipco, by index (from 1).
  std::vector<Size> properties;
  Boxes iprp(c.file, c.iprp->body, c.iprp->end);
  std::optional<Box> ipco;
  while (const std::optional<Box> box = iprp.Next()) {
    if (box->type != Tag("ipco")) continue;
    if (ipco) return Refusal(HeifGridError::Malformed);
    ipco = box;
  }
  if (iprp.failed()) return Refusal(HeifGridError::Malformed);
  if (ipco) {
    Boxes each(c.file, ipco->body, ipco->end);
    while (properties.size() < kMaxProperties) {
      const std::optional<Box> box = each.Next();
      if (!box) break;
      Size size;
      if (box->type == Tag("ispe")) {
        std::optional<FullBox> ispe = OpenFull(c.file, *box);
        if (!ispe) return Refusal(HeifGridError::Malformed);
        size = {ispe->fields.U32(), ispe->fields.U32(), true, false};
        if (ispe->fields.failed()) return Refusal(HeifGridError::Malformed);
      }
      properties.push_back(size);
    }
    if (each.failed()) return Refusal(HeifGridError::Malformed);
  }

  Boxes again(c.file, c.iprp->body, c.iprp->end);
  while (const std::optional<Box> box = again.Next()) {
    if (box->type != Tag("ipma")) continue;
    std::optional<FullBox> ipma = OpenFull(c.file, *box);
    if (!ipma || ipma->version > 1) return Refusal(HeifGridError::Malformed);
    Fields& f = ipma->fields;
    const std::size_t idBytes = ipma->version == 0 ? 2 : 4;
    const std::size_t indexBytes = (ipma->flags & 1) != 0 ? 2 : 1;
    const std::uint32_t indexMask = indexBytes == 2 ? 0x7FFF : 0x7F;  // past the "essential" bit
    const std::uint32_t entries = f.U32();
    if (f.failed() || entries > f.remaining() / (idBytes + 1))
      return Refusal(HeifGridError::Malformed);
    for (std::uint32_t e = 0; e < entries && !f.failed(); ++e) {
      const auto id = static_cast<std::uint32_t>(f.Read(idBytes));
      const std::uint32_t count = f.U8();
      const std::optional<std::size_t> at = IndexOf(ids, id);
      if (!at) {
        f.Skip(std::uint64_t{count} * indexBytes);
        continue;
      }
      for (std::uint32_t a = 0; a < count; ++a) {
        const std::uint32_t index = static_cast<std::uint32_t>(f.Read(indexBytes)) & indexMask;
        if (index == 0) continue;  // no property
        if (index > properties.size()) return Refusal(HeifGridError::Malformed);
        const Size& property = properties[index - 1];
        if (!property.stated) continue;
        Size& size = sizes[*at];
        if (size.stated && (size.width != property.width || size.height != property.height))
          size.conflicting = true;
        else if (!size.stated)
          size = property;
      }
    }
    if (f.failed()) return Refusal(HeifGridError::Malformed);
  }
  if (again.failed()) return Refusal(HeifGridError::Malformed);
  return sizes;
}

// The first bytes (up to `want`) of an item's data, wherever iloc puts them:
// in the file or in idat. Every extent of it must lie inside what holds it.
std::expected<std::vector<std::uint8_t>, HeifGridError> ItemHead(const Container& c,
                                                                 std::uint32_t item,
                                                                 std::size_t want) {
  if (!c.iloc) return Refusal(HeifGridError::NoGridData);
  std::optional<FullBox> iloc = OpenFull(c.file, *c.iloc);
  if (!iloc || iloc->version > 2) return Refusal(HeifGridError::Malformed);
  Fields& f = iloc->fields;
  const std::uint32_t sizes = f.U16();
  const std::size_t offsetBytes = sizes >> 12;
  const std::size_t lengthBytes = sizes >> 8 & 15;
  const std::size_t baseBytes = sizes >> 4 & 15;
  const std::size_t indexBytes = iloc->version >= 1 ? (sizes & 15) : 0;
  for (const std::size_t bytes : {offsetBytes, lengthBytes, baseBytes, indexBytes})
    if (bytes != 0 && bytes != 4 && bytes != 8) return Refusal(HeifGridError::Malformed);
  const std::size_t idBytes = iloc->version == 2 ? 4 : 2;
  const std::uint32_t count = iloc->version == 2 ? f.U32() : f.U16();
  const std::size_t leastEntry =
      idBytes + (iloc->version >= 1 ? 2 : 0) + 2 + baseBytes + 2;  // with no extent
  if (f.failed() || count > f.remaining() / leastEntry) return Refusal(HeifGridError::Malformed);
  const std::size_t extentBytes = indexBytes + offsetBytes + lengthBytes;

  std::vector<std::uint8_t> head;
  bool found = false;
  for (std::uint32_t i = 0; i < count && !f.failed(); ++i) {
    const auto id = static_cast<std::uint32_t>(f.Read(idBytes));
    const std::uint32_t method = iloc->version >= 1 ? (f.U16() & 15) : 0;
    const std::uint32_t dataReference = f.U16();
    const std::uint64_t base = f.Read(baseBytes);
    const std::uint32_t extents = f.U16();
    if (id != item) {
      f.Skip(std::uint64_t{extents} * extentBytes);
      continue;
    }
    if (found) return Refusal(HeifGridError::Malformed);  // two places for one item
    found = true;
    // In this file (0) or in idat (1); an offset into another item (2) is
    // not a place a grid's record is kept.
    std::size_t from = 0;
    std::size_t to = c.file.size();
    if (method == 1 && c.idat) {
      from = c.idat->body;
      to = c.idat->end;
    } else if (method != 0 || dataReference != 0) {
      return Refusal(HeifGridError::Malformed);
    }
    const std::uint64_t room = to - from;
    for (std::uint32_t e = 0; e < extents; ++e) {
      f.Skip(indexBytes);
      const std::uint64_t offset = f.Read(offsetBytes);
      std::uint64_t length = f.Read(lengthBytes);
      if (f.failed()) break;
      if (offset > room || base > room - offset) return Refusal(HeifGridError::Malformed);
      const std::uint64_t start = base + offset;
      if (length == 0) length = room - start;  // the rest of what holds it
      if (!FitsIn(static_cast<std::size_t>(room), start, length))
        return Refusal(HeifGridError::Malformed);
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(length, want - head.size()));
      const std::size_t first = from + static_cast<std::size_t>(start);
      head.insert(head.end(), c.file.begin() + static_cast<std::ptrdiff_t>(first),
                  c.file.begin() + static_cast<std::ptrdiff_t>(first + take));
    }
  }
  if (f.failed()) return Refusal(HeifGridError::Malformed);
  if (!found) return Refusal(HeifGridError::NoGridData);
  return head;
}

std::expected<HeifGridInfo, HeifGridError> CheckGrid(const Container& c, std::uint32_t id) {
  // Its record: version 0, flags, rows - 1, columns - 1, the output's sides
  // in 16 bits (32 when flags & 1).
  const auto head = ItemHead(c, id, 12);
  if (!head) return Refusal(head.error());
  const std::vector<std::uint8_t>& record = *head;
  if (record.size() < 8 || record[0] != 0) return Refusal(HeifGridError::NoGridData);
  const bool wide = (record[1] & 1) != 0;
  if (wide && record.size() < 12) return Refusal(HeifGridError::NoGridData);
  HeifGridInfo grid;
  grid.grid = true;
  grid.rows = record[2] + 1u;
  grid.columns = record[3] + 1u;
  Fields sides(record, 4, record.size());
  grid.width = static_cast<std::uint32_t>(sides.Read(wide ? 4 : 2));
  grid.height = static_cast<std::uint32_t>(sides.Read(wide ? 4 : 2));

  const auto references = ReferencesFrom(c, Tag("dimg"), id);
  if (!references) return Refusal(references.error());
  if (!*references || (*references)->count != grid.rows * grid.columns)
    return Refusal(HeifGridError::TileCount);
  grid.tiles = (*references)->count;
  std::vector<std::uint32_t> tiles(grid.tiles);
  for (std::uint32_t i = 0; i < grid.tiles; ++i) tiles[i] = (*references)->Id(c.file, i);
  std::sort(tiles.begin(), tiles.end());
  if (!SortedDistinct(tiles)) return Refusal(HeifGridError::TileTwice);

  const auto types = ItemTypes(c, tiles);
  if (!types) return Refusal(types.error());
  for (const ItemType& tile : *types) {
    if (!tile.present) return Refusal(HeifGridError::TileMissing);
    if (Derived(tile.type)) return Refusal(HeifGridError::TileIsDerived);
  }

  // The tiles' sizes and the grid's own, in one pass (the grid is no tile
  // of its own: it would be a derived tile above).
  std::vector<std::uint32_t> sized = tiles;
  sized.insert(std::upper_bound(sized.begin(), sized.end(), id), id);
  const auto sizes = SizesOf(c, sized);
  if (!sizes) return Refusal(sizes.error());
  const std::size_t own = *IndexOf(sized, id);
  for (std::size_t i = 0; i < sized.size(); ++i) {
    if (i == own) continue;
    const Size& tile = (*sizes)[i];
    if (!tile.stated) return Refusal(HeifGridError::TileWithoutSize);
    if (grid.tileWidth == 0 && grid.tileHeight == 0) {
      grid.tileWidth = tile.width;
      grid.tileHeight = tile.height;
    }
    if (tile.conflicting || tile.width != grid.tileWidth || tile.height != grid.tileHeight)
      return Refusal(HeifGridError::TilesDiffer);
  }
  // libheif's own writer states a turned grid's size turned (its record
  // is not): either way it holds as many pixels.
  const Size& stated = (*sizes)[own];
  const bool asStated = (stated.width == grid.width && stated.height == grid.height) ||
                        (stated.width == grid.height && stated.height == grid.width);
  if (grid.width == 0 || grid.height == 0 || (stated.stated && (stated.conflicting || !asStated)))
    return Refusal(HeifGridError::SizeDisagrees);

  const std::uint64_t tileWidth = grid.tileWidth;
  const std::uint64_t tileHeight = grid.tileHeight;
  if (grid.columns * tileWidth < grid.width || grid.rows * tileHeight < grid.height)
    return Refusal(HeifGridError::NotCovered);
  if ((grid.columns - 1) * tileWidth >= grid.width || (grid.rows - 1) * tileHeight >= grid.height)
    return Refusal(HeifGridError::SurplusTiles);
  return grid;
}

// How far pictures derived from pictures are followed, and how many are
// looked at in all; real files have one or two.
constexpr int kMaxDerivation = 4;
constexpr std::size_t kMaxPictures = 64;

}  // namespace

std::string_view Describe(HeifGridError error) {
  switch (error) {
    case HeifGridError::Malformed:
      return "its boxes do not hold together";
    case HeifGridError::NoGridData:
      return "the grid's own record is missing or cut short";
    case HeifGridError::TileCount:
      return "the grid names a number of tiles other than its rows times its columns";
    case HeifGridError::TileTwice:
      return "the grid names one tile more than once";
    case HeifGridError::TileMissing:
      return "the grid names a tile the file does not describe";
    case HeifGridError::TileIsDerived:
      return "a tile of the grid is itself made of pictures";
    case HeifGridError::TileWithoutSize:
      return "a tile of the grid has no size";
    case HeifGridError::TilesDiffer:
      return "the grid's tiles are not all of one size";
    case HeifGridError::NotCovered:
      return "the grid's tiles do not cover the picture it declares";
    case HeifGridError::SurplusTiles:
      return "the grid has a row or column of tiles wholly outside its picture";
    case HeifGridError::SizeDisagrees:
      return "the grid's picture has no pixels or is not the size it states";
  }
  return {};
}

std::expected<HeifGridInfo, HeifGridError> CheckHeifGrid(Bytes file) {
  const auto container = ReadContainer(file);
  if (!container) return Refusal(container.error());
  if (!*container) return HeifGridInfo{};  // no meta: the decoder says what is wrong
  const Container& c = **container;
  const auto primary = PrimaryItem(c);
  if (!primary) return Refusal(primary.error());
  if (!*primary) return HeifGridInfo{};

  // The primary picture and its auxiliary ones (its transparency is decoded
  // with it), then whatever derived ones among them are made of.
  std::vector<std::uint32_t> pending{**primary};
  const bool whole =
      EachReferenceList(c, [&](FourCc type, std::uint32_t from, const References& references) {
        if (type != Tag("auxl")) return true;
        for (std::uint32_t i = 0; i < references.count; ++i)
          if (references.Id(file, i) == **primary) {
            pending.push_back(from);
            break;
          }
        return pending.size() <= kMaxPictures;
      });
  if (!whole) return Refusal(HeifGridError::Malformed);

  HeifGridInfo result;
  std::vector<std::uint32_t> seen;
  for (int depth = 0; !pending.empty(); ++depth) {
    std::sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    std::erase_if(pending, [&](std::uint32_t id) { return IndexOf(seen, id).has_value(); });
    if (pending.empty()) break;
    if (depth > kMaxDerivation || seen.size() + pending.size() > kMaxPictures)
      return Refusal(HeifGridError::Malformed);
    const auto types = ItemTypes(c, pending);
    if (!types) return Refusal(types.error());
    std::vector<std::uint32_t> next;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const FourCc type = (*types)[i].type;
      if (type == Tag("grid")) {
        const auto grid = CheckGrid(c, pending[i]);
        if (!grid) return Refusal(grid.error());
        if (pending[i] == **primary) result = *grid;
      } else if (Derived(type)) {
        const auto inputs = ReferencesFrom(c, Tag("dimg"), pending[i]);
        if (!inputs) return Refusal(inputs.error());
        if (!*inputs) continue;
        if ((*inputs)->count > kMaxPictures) return Refusal(HeifGridError::Malformed);
        for (std::uint32_t k = 0; k < (*inputs)->count; ++k) next.push_back((*inputs)->Id(file, k));
      }
    }
    seen.insert(seen.end(), pending.begin(), pending.end());
    std::sort(seen.begin(), seen.end());
    pending = std::move(next);
  }
  return result;
}

}  // namespace conveyor::formats

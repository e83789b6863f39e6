#!/usr/bin/env python3
"""Builds the crafted HEIF grids of this folder from real HEVC tiles.

heif-tiles.heic holds four 64 x 64 pictures (red, green, blue, white) as
libheif's heif-enc wrote them; their coded data and their decoder
configuration (hvcC) are taken from it as they are, and arranged into grid
pictures here: three whose grid does not hold together and two that are
whole (one laid out the way libheif writes, one with every field at its
wider size and the container's boxes in another order).

Standard library only; the output depends on the input alone.

    python3 make_heif.py [folder]      (default: this script's folder)
"""

import os
import struct
import sys

TILE = 64


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", version << 24 | flags) + payload)


# ---- reading the input


def children(data, start, end):
    """The boxes between start and end: (type, payload start, box end)."""
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        if size < header or at + size > end:
            raise ValueError("box %r runs past its parent" % kind)
        yield kind, at + header, at + size
        at += size


def child(data, start, end, kind):
    for found, body, stop in children(data, start, end):
        if found == kind:
            return body, stop
    raise ValueError("no %r box" % kind)


def read_tiles(path):
    """The input's pictures in item order: (hvcC box, coded data)."""
    data = open(path, "rb").read()
    meta, meta_end = child(data, 0, len(data), b"meta")
    meta += 4  # version and flags

    # iloc version 0, as heif-enc writes it: offsets into the file.
    at, stop = child(data, meta, meta_end, b"iloc")
    version = data[at]
    if version != 0:
        raise ValueError("iloc version %d" % version)
    sizes = struct.unpack(">H", data[at + 4:at + 6])[0]
    offset_size, length_size, base_size = sizes >> 12, sizes >> 8 & 15, sizes >> 4 & 15
    count = struct.unpack(">H", data[at + 6:at + 8])[0]
    at += 8

    def number(width):
        nonlocal at
        value = int.from_bytes(data[at:at + width], "big")
        at += width
        return value

    coded = {}
    for _ in range(count):
        item = number(2)
        number(2)  # data reference: this file
        base = number(base_size)
        pieces = b""
        for _ in range(number(2)):
            offset = base + number(offset_size)
            pieces += data[offset:offset + number(length_size)]
        coded[item] = pieces

    iprp, iprp_end = child(data, meta, meta_end, b"iprp")
    ipco, ipco_end = child(data, iprp, iprp_end, b"ipco")
    properties = [data[body - 8:stop] for _, body, stop in children(data, ipco, ipco_end)]
    at, stop = child(data, iprp, iprp_end, b"ipma")
    version, flags = data[at], data[at + 3]
    count = struct.unpack(">I", data[at + 4:at + 8])[0]
    at += 8
    config = {}
    for _ in range(count):
        item = number(2 if version == 0 else 4)
        for _ in range(number(1)):
            index = number(2 if flags & 1 else 1) & (0x7FFF if flags & 1 else 0x7F)
            prop = properties[index - 1]
            if prop[4:8] == b"hvcC":
                config[item] = prop
    return [(config[item], coded[item]) for item in sorted(coded)]


# ---- writing grids


def write_file(path, tiles, references, rows, columns, width, height, wide=False,
               meta_last=False, grid_ispe=None):
    """A HEIF whose primary picture is a grid of `rows` x `columns` over
    `width` x `height`, whose dimg references name `references` (indices
    into `tiles`, the pictures stored as items 1, 2, ...).

    wide: 32-bit item numbers everywhere (pitm, infe, iref, ipma, iloc
    version 2), 15-bit property indices, 32-bit grid sides and the grid's
    data in mdat; otherwise libheif's own layout (16-bit fields, iloc
    version 1, the grid's data in idat). meta_last: mdat before meta.
    """
    first = 70000 if wide else 1  # item numbers past 16 bits when wide
    tile_ids = [first + i for i in range(len(tiles))]
    grid_id = first + len(tiles)
    idw = 4 if wide else 2

    def item_id(value):
        return value.to_bytes(idw, "big")

    if wide:
        grid_data = struct.pack(">BBBBII", 0, 1, rows - 1, columns - 1, width, height)
    else:
        grid_data = struct.pack(">BBBBHH", 0, 0, rows - 1, columns - 1, width, height)

    # Coded data in mdat: each tile once, then (wide) the grid's data.
    mdat_payload = b"".join(coded for _, coded in tiles)
    if wide:
        mdat_payload += grid_data

    ftyp = box(b"ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")

    def meta_box(mdat_at):
        hdlr = full_box(b"hdlr", 0, 0, b"\0" * 4 + b"pict" + b"\0" * 12 + b"\0")
        pitm = full_box(b"pitm", 1 if wide else 0, 0, item_id(grid_id))

        # Tiles are hidden: they are no pictures of their own.
        infes = [full_box(b"infe", 3 if wide else 2, 1, item_id(i) + b"\0\0hvc1\0")
                 for i in tile_ids]
        infes.append(full_box(b"infe", 3 if wide else 2, 0, item_id(grid_id) + b"\0\0grid\0"))
        iinf = full_box(b"iinf", 1 if wide else 0, 0,
                        (struct.pack(">I", len(infes)) if wide else
                         struct.pack(">H", len(infes))) + b"".join(infes))

        dimg = box(b"dimg", item_id(grid_id) + struct.pack(">H", len(references)) +
                   b"".join(item_id(tile_ids[r]) for r in references))
        iref = full_box(b"iref", 1 if wide else 0, 0, dimg)

        # One decoder configuration and one size shared by the tiles (as
        # phones write them), the grid's own size.
        output = grid_ispe or (width, height)
        ipco = box(b"ipco", tiles[0][0] +
                   full_box(b"ispe", 0, 0, struct.pack(">II", TILE, TILE)) +
                   full_box(b"ispe", 0, 0, struct.pack(">II", *output)))
        entries = []
        for i in tile_ids:
            if wide:
                entries.append(item_id(i) + bytes([2]) + struct.pack(">HH", 0x8001, 2))
            else:
                entries.append(item_id(i) + bytes([2, 0x81, 2]))
        if wide:
            entries.append(item_id(grid_id) + bytes([1]) + struct.pack(">H", 3))
        else:
            entries.append(item_id(grid_id) + bytes([1, 3]))
        ipma = full_box(b"ipma", 1 if wide else 0, 1 if wide else 0,
                        struct.pack(">I", len(entries)) + b"".join(entries))
        iprp = box(b"iprp", ipco + ipma)

        # iloc: 4-byte offsets and lengths, no base offset.
        version = 2 if wide else 1
        locations = []
        at = mdat_at + 8
        for _, coded in tiles:
            locations.append(item_id(tile_ids[len(locations)]) +
                             struct.pack(">HHHII", 0, 0, 1, at, len(coded)))
            at += len(coded)
        if wide:  # construction method 0: an offset into the file
            locations.append(item_id(grid_id) + struct.pack(">HHHII", 0, 0, 1, at,
                                                            len(grid_data)))
        else:  # construction method 1: an offset into idat
            locations.append(item_id(grid_id) + struct.pack(">HHHII", 1, 0, 1, 0,
                                                            len(grid_data)))
        count = struct.pack(">I", len(locations)) if wide else struct.pack(">H", len(locations))
        iloc = full_box(b"iloc", version, 0, bytes([0x44, 0x00]) + count + b"".join(locations))

        parts = [hdlr, pitm, iloc, iinf, iref, iprp]
        if not wide:
            parts.insert(2, box(b"idat", grid_data))
        return full_box(b"meta", 0, 0, b"".join(parts))

    mdat = box(b"mdat", mdat_payload)
    if meta_last:
        content = ftyp + mdat + meta_box(len(ftyp))
    else:
        # The meta box's length does not depend on where mdat lands.
        mdat_at = len(ftyp) + len(meta_box(0))
        content = ftyp + meta_box(mdat_at) + mdat
    with open(path, "wb") as out:
        out.write(content)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    tiles = read_tiles(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "heif-tiles.heic"))
    red = tiles[:1]

    def out(name):
        return os.path.join(folder, name)

    # One tile declared to make up an 8192 x 8192 picture.
    write_file(out("heif-grid-8192-one-tile.heic"), red, [0], 1, 1, 8192, 8192)
    # 128 x 128 tiles of 64 x 64 (8192 x 8192), all of them the one tile.
    write_file(out("heif-grid-one-tile-16384-times.heic"), red, [0] * 16384, 128, 128, 8192,
               8192)
    # 2 x 2, the right count, the first tile again in the last place.
    write_file(out("heif-grid-tile-twice.heic"), tiles[:3], [0, 1, 2, 0], 2, 2, 128, 128)
    # Whole: red, green over blue, white.
    write_file(out("heif-grid-2x2.heic"), tiles, [0, 1, 2, 3], 2, 2, 128, 128)
    write_file(out("heif-grid-2x2-wide-meta-last.heic"), tiles, [0, 1, 2, 3], 2, 2, 128, 128,
               wide=True, meta_last=True)


if __name__ == "__main__":
    main()

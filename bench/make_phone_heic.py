#!/usr/bin/env python3
"""Builds a HEIC laid out as phones write them: a 4032 x 3024 picture as a
grid of 512 x 512 HEVC tiles, its colour as a Display P3 ICC profile (colr
'prof'), and an Exif block.

heif-enc (libheif 1.15) writes no grids: it codes the tiles, each a picture
of its own in one file, and their coded data and decoder configuration are
arranged into the grid here (as tests/data/crafted/make_heif.py does for
its small grids).

    make_phone_heic.py TILES.heic ICC EXIF OUT.heic
TILES.heic holds the 48 tiles in row order (heif-enc tile-*.jpg); EXIF is
a JPEG whose APP1 Exif segment is carried over.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "data", "crafted"))
from make_heif import box, full_box, read_tiles  # noqa: E402

WIDTH, HEIGHT, TILE = 4032, 3024, 512
COLUMNS, ROWS = (WIDTH + TILE - 1) // TILE, (HEIGHT + TILE - 1) // TILE


def jpeg_exif(path):
    """The TIFF data of a JPEG's APP1 Exif segment."""
    data = open(path, "rb").read()
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        body = data[at + 4:at + 2 + length]
        if marker == 0xE1 and body.startswith(b"Exif\0\0"):
            return body[6:]
        if marker == 0xDA:
            break
        at += 2 + length
    raise ValueError("no Exif in %s" % path)


def main():
    tiles_path, icc_path, exif_path, out_path = sys.argv[1:5]
    tiles = read_tiles(tiles_path)
    if len(tiles) != COLUMNS * ROWS:
        raise ValueError("%d tiles, not %d" % (len(tiles), COLUMNS * ROWS))
    icc = open(icc_path, "rb").read()
    # As phones store it: the offset of the TIFF header, "Exif\0\0", TIFF.
    exif = struct.pack(">I", 6) + b"Exif\0\0" + jpeg_exif(exif_path)

    tile_ids = list(range(1, len(tiles) + 1))
    grid_id = len(tiles) + 1
    exif_id = grid_id + 1
    grid_data = struct.pack(">BBBBHH", 0, 0, ROWS - 1, COLUMNS - 1, WIDTH, HEIGHT)
    mdat_payload = b"".join(coded for _, coded in tiles) + exif

    def meta_box(mdat_at):
        hdlr = full_box(b"hdlr", 0, 0, b"\0" * 4 + b"pict" + b"\0" * 12 + b"\0")
        pitm = full_box(b"pitm", 0, 0, struct.pack(">H", grid_id))
        infes = [full_box(b"infe", 2, 1, struct.pack(">H", i) + b"\0\0hvc1\0") for i in tile_ids]
        infes.append(full_box(b"infe", 2, 0, struct.pack(">H", grid_id) + b"\0\0grid\0"))
        infes.append(full_box(b"infe", 2, 0, struct.pack(">H", exif_id) + b"\0\0Exif\0"))
        iinf = full_box(b"iinf", 0, 0, struct.pack(">H", len(infes)) + b"".join(infes))
        dimg = box(b"dimg", struct.pack(">HH", grid_id, len(tile_ids)) +
                   b"".join(struct.pack(">H", i) for i in tile_ids))
        cdsc = box(b"cdsc", struct.pack(">HHH", exif_id, 1, grid_id))
        iref = full_box(b"iref", 0, 0, dimg + cdsc)
        ipco = box(b"ipco", tiles[0][0] +
                   full_box(b"ispe", 0, 0, struct.pack(">II", TILE, TILE)) +
                   full_box(b"ispe", 0, 0, struct.pack(">II", WIDTH, HEIGHT)) +
                   box(b"colr", b"prof" + icc))
        entries = [struct.pack(">H", i) + bytes([2, 0x81, 2]) for i in tile_ids]
        entries.append(struct.pack(">H", grid_id) + bytes([2, 3, 0x84]))
        ipma = full_box(b"ipma", 0, 0, struct.pack(">I", len(entries)) + b"".join(entries))
        iprp = box(b"iprp", ipco + ipma)
        locations = []
        at = mdat_at + 8
        for i, (_, coded) in zip(tile_ids, tiles):
            locations.append(struct.pack(">HHHHII", i, 0, 0, 1, at, len(coded)))
            at += len(coded)
        locations.append(struct.pack(">HHHHII", grid_id, 1, 0, 1, 0, len(grid_data)))
        locations.append(struct.pack(">HHHHII", exif_id, 0, 0, 1, at, len(exif)))
        iloc = full_box(b"iloc", 1, 0, bytes([0x44, 0x00]) + struct.pack(">H", len(locations)) +
                        b"".join(locations))
        return full_box(b"meta", 0, 0, b"".join(
            [hdlr, pitm, box(b"idat", grid_data), iloc, iinf, iref, iprp]))

    ftyp = box(b"ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")
    mdat_at = len(ftyp) + len(meta_box(0))
    with open(out_path, "wb") as out:
        out.write(ftyp + meta_box(mdat_at) + box(b"mdat", mdat_payload))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Makes the crafted pictures: tiny files that claim huge pictures or costly
decoding, which a conversion must finish quickly, within its memory budget,
with a picture or a sentence.

    make_crafted.py OUT            the small files (kept in tests/data/crafted)
    make_crafted.py --large OUT    also the large ones (made for benchmarks):
                                   an 8192 x 8192 BMP and JPEGs of many scans
                                   (these need cjpeg)

Standard library only, and the same bytes every time.
"""
import os
import struct
import subprocess
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, depth, colour, rows, interlace):
    """A PNG whose filtered rows (each with its filter byte) come from rows()."""
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    compressor = zlib.compressobj(9)
    idat = b"".join(compressor.compress(row) for row in rows()) + compressor.flush()
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def adam7_zero_rows(width, height, bits_per_pixel):
    """Every pass's rows of zeros, as an interlaced PNG stores them."""
    def rows():
        for x0, y0, dx, dy in ADAM7:
            pass_width = (width - x0 + dx - 1) // dx if width > x0 else 0
            pass_height = (height - y0 + dy - 1) // dy if height > y0 else 0
            if pass_width == 0:
                continue
            row = bytes(1 + (pass_width * bits_per_pixel + 7) // 8)
            for _ in range(pass_height):
                yield row
    return rows


class Bits:
    """Bits written least significant first, as VP8L reads them."""
    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, bits):
        self.value |= value << self.count
        self.count += bits

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def vp8l_zeros(width, height):
    """A lossless bitstream of width x height transparent black pixels: five
    one-symbol prefix codes, so its pixels take no bits at all."""
    bits = Bits()
    bits.put(0x2F, 8)
    bits.put(width - 1, 14)
    bits.put(height - 1, 14)
    bits.put(1, 1)  # alpha is used
    bits.put(0, 3)  # version
    bits.put(0, 1)  # no transform
    bits.put(0, 1)  # no colour cache
    bits.put(0, 1)  # no meta prefix codes
    for _ in range(5):  # green, red, blue, alpha, distance
        bits.put(1, 1)  # a simple code
        bits.put(0, 1)  # of one symbol
        bits.put(0, 1)  # written in one bit
        bits.put(0, 1)  # symbol 0
    return bits.bytes()


def riff_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def webp(chunks):
    body = b"WEBP" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def u24(value):
    return struct.pack("<I", value)[:3]


def animated_webp(canvas, frame_size):
    vp8x = bytes([0x12, 0, 0, 0]) + u24(canvas - 1) + u24(canvas - 1)  # animation, alpha
    anim = struct.pack("<IH", 0, 0)
    frame = riff_chunk(b"VP8L", vp8l_zeros(frame_size, frame_size))
    anmf = u24(0) + u24(0) + u24(frame_size - 1) + u24(frame_size - 1) + u24(100) + b"\0" + frame
    return webp([riff_chunk(b"VP8X", vp8x), riff_chunk(b"ANIM", anim), riff_chunk(b"ANMF", anmf)])


def tiff(tags, data):
    """A little-endian TIFF of one directory whose entries are (tag, type,
    values); the value "data" stands for the offset of `data`, laid after
    the directory."""
    sizes = {1: 1, 2: 1, 3: 2, 4: 4}
    formats = {1: "B", 2: "B", 3: "H", 4: "I"}
    tags = sorted(tags)
    tail_at = 8 + 2 + 12 * len(tags) + 4
    tail = b""
    for _, kind, values in tags:
        if len(values) * sizes[kind] > 4:
            tail += b"\0" * (len(values) * sizes[kind])
    data_at = tail_at + len(tail)
    head, tail = struct.pack("<H", len(tags)), b""
    for tag, kind, values in tags:
        values = [data_at if v == "data" else v for v in values]
        raw = struct.pack("<%d%s" % (len(values), formats[kind]), *values)
        if len(raw) <= 4:
            head += struct.pack("<HHI", tag, kind, len(values)) + raw.ljust(4, b"\0")
        else:
            head += struct.pack("<HHII", tag, kind, len(values), tail_at + len(tail))
            tail += raw
    return b"II*\0" + struct.pack("<I", 8) + head + struct.pack("<I", 0) + tail + data


def tiff_rgb(side, layout, compression, counts, data):
    """An RGB TIFF of side x side pixels in one strip or one tile."""
    common = [(256, 4, [side]), (257, 4, [side]), (258, 3, [8, 8, 8]), (259, 3, [compression]),
              (262, 3, [2]), (277, 3, [3]), (284, 3, [1])]
    if layout == "tile":
        return tiff(common + [(322, 4, [side]), (323, 4, [side]), (324, 4, ["data"]),
                              (325, 4, [counts])], data)
    return tiff(common + [(273, 4, ["data"]), (278, 4, [side]), (279, 4, [counts])], data)


def dng_claiming(side):
    """A DNG's directory for a side x side 16-bit sensor, without its samples."""
    return tiff([(254, 4, [0]), (256, 4, [side]), (257, 4, [side]), (258, 3, [16]),
                 (259, 3, [1]), (262, 3, [32803]), (271, 2, list(b"Crafted\0")),
                 (272, 2, list(b"Claim\0")), (273, 4, ["data"]), (277, 3, [1]),
                 (278, 4, [side]), (279, 4, [side * side * 2]), (33421, 3, [2, 2]),
                 (33422, 1, [0, 1, 1, 2]), (50706, 1, [1, 4, 0, 0])], bytes(64))


# Two 9 x 9 JPEG XL codestreams as cjxl 0.7 writes them: lossy (XYB) with
# alpha, and lossless.
JXL_LOSSY_ALPHA_9 = bytes.fromhex(
    "ff0a4010b0a1726f1541004880280098015de5120000152aa38c1bbc9cebf9f24387c5b48deb0c6db56d"
    "6149e21899b772015ebd546080870929b0208c8c31c6a8c818236350c8c81883054ffeff2d00c8ff7f92"
    "24c9bf7e9224c9737e9224b93a0998c80051a9202844e1035f14d3355d3d0010594902")
JXL_LOSSLESS_9 = bytes.fromhex(
    "ff0a40101050b9b78a200802010060004b188b15525ca600f3021100cc0c00000000000000000000")


def jxl_resized(codestream, width, height):
    """The codestream with its size header saying width x height: the
    header's bits are replaced, the metadata and frame behind it kept. The
    new header is as long as the old one, in bits modulo 8, so that the
    metadata's padding to a byte stays as it was."""
    bits = []
    for byte in codestream[2:]:
        bits.extend((byte >> i) & 1 for i in range(8))
    at = 0

    def take(n):
        nonlocal at
        value = sum(bits[at + i] << i for i in range(n))
        at += n
        return value

    def side(small):
        if small:
            take(5)
        else:
            take((9, 13, 18, 30)[take(2)])

    small = take(1)
    side(small)
    if take(3) == 0:
        side(small)
    widths = (9, 13, 18, 30)
    for h in range(4):
        for w in range(4):
            fits = height <= 1 << widths[h] and width <= 1 << widths[w]
            if fits and (8 + widths[h] + widths[w] - at) % 8 == 0:
                header = [0, h & 1, h >> 1] + [((height - 1) >> i) & 1 for i in range(widths[h])]
                header += [0, 0, 0, w & 1, w >> 1] + [((width - 1) >> i) & 1 for i in range(widths[w])]
                out = header + bits[at:]
                out += [0] * (-len(out) % 8)
                return b"\xFF\x0A" + bytes(
                    sum(out[i + j] << j for j in range(8)) for i in range(0, len(out), 8))
    raise ValueError("no size header of that length")


def small_files():
    side = 8192
    return {
        # Adam7 passes of zeros: the whole picture is gathered before a row is known.
        "interlaced-1bit-8192.png": png(side, side, 1, 0, adam7_zero_rows(side, side, 1), 1),
        "interlaced-16bit-8192.png": png(side, side, 16, 0, adam7_zero_rows(side, side, 16), 1),
        # An interlaced colour picture whose 8-bit samples alone are over the budget.
        "interlaced-rgb-8192.png": png(side, side, 8, 2, adam7_zero_rows(side, side, 24), 1),
        # A canvas of 8192 x 8192 around a single pixel.
        "animated-canvas-8192.webp": animated_webp(side, 1),
        # 8192 x 8192 lossless pixels that take no bits.
        "lossless-8192.webp": webp([riff_chunk(b"VP8L", vp8l_zeros(side, side))]),
        # The same at 2048 x 2048: within the budget, it converts.
        "lossless-2048.webp": webp([riff_chunk(b"VP8L", vp8l_zeros(2048, 2048))]),
        # One tile as large as the picture: its band of tile rows is over the budget.
        "tiled-8192.tif": tiff_rgb(side, "tile", 8, 64, bytes(64)),
        # One deflated strip for the whole picture: read row by row, and cut short.
        "strip-8192.tif": tiff_rgb(side, "strip", 8, 64, zlib.compress(bytes(4096))),
        # A strip that claims 2 GiB of a file of a few hundred bytes.
        "strip-claims-2g.tif": tiff_rgb(side, "strip", 8, 0x7FFFFFFF, bytes(64)),
        # A raw sensor of 8192 x 8192 whose samples alone are over the budget.
        "sensor-8192.dng": dng_claiming(side),
        # One of 4096 x 4096 within it, whose samples are missing.
        "sensor-4096.dng": dng_claiming(4096),
        # JPEG XL headers that claim what their few bytes do not hold: libjxl
        # would decode the frame whole, so they are refused from the header.
        "lossy-alpha-8192.jxl": jxl_resized(JXL_LOSSY_ALPHA_9, 8192, 8192),
        "lossless-8192.jxl": jxl_resized(JXL_LOSSLESS_9, 8192, 8192),
        "lossless-400x30000.jxl": jxl_resized(JXL_LOSSLESS_9, 400, 30000),
        # Within the budget: its frame is then found cut short.
        "lossless-2048.jxl": jxl_resized(JXL_LOSSLESS_9, 2048, 2048),
    }


def large_bmp(path, side):
    """A 24-bit bottom-up BMP of side x side grey pixels, written in rows."""
    row = bytes([0x80]) * (side * 3)
    pixels = len(row) * side
    header = b"BM" + struct.pack("<IHHI", 54 + pixels, 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, pixels, 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header)
        for _ in range(side):
            out.write(row)


def segments(jpeg):
    """A JPEG's segments up to its end: (marker, bytes with the marker) pairs,
    a scan's entropy-coded data kept with its SOS."""
    out, at = [], 2
    while at < len(jpeg):
        marker = jpeg[at + 1]
        if marker == 0xD9:
            break
        length = struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        end = at + 2 + length
        if marker == 0xDA:
            while not (jpeg[end] == 0xFF and jpeg[end + 1] not in (0x00,) and not 0xD0 <= jpeg[end + 1] <= 0xD7):
                end += 1
        out.append((marker, jpeg[at:end]))
        at = end
    return out


def many_scans_jpeg(path, side, repeats, work):
    """A valid grey progressive JPEG whose last AC scan is repeated: each
    repeat is another pass over the whole picture, and of a flat grey one
    only a few bytes of end-of-band runs."""
    pgm = os.path.join(work, "grey.pgm")
    with open(pgm, "wb") as out:
        out.write(b"P5 %d %d 255\n" % (side, side))
        out.write(bytes([128]) * (side * side))
    jpeg = subprocess.run(["cjpeg", "-progressive", "-quality", "60", pgm], check=True,
                          stdout=subprocess.PIPE).stdout
    os.remove(pgm)
    parts = segments(jpeg)
    last_scan = max(i for i, (marker, _) in enumerate(parts) if marker == 0xDA)
    body = b"".join(part for _, part in parts[:last_scan + 1])
    with open(path, "wb") as out:
        out.write(b"\xFF\xD8" + body + parts[last_scan][1] * repeats + b"\xFF\xD9")


def main(argv):
    large = "--large" in argv
    args = [a for a in argv if a != "--large"]
    if len(args) != 1:
        sys.exit(__doc__)
    out = args[0]
    os.makedirs(out, exist_ok=True)
    for name, data in small_files().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    if large:
        large_bmp(os.path.join(out, "large-8192.bmp"), 8192)
        many_scans_jpeg(os.path.join(out, "scans-10000-4096.jpg"), 4096, 10000, out)
        many_scans_jpeg(os.path.join(out, "scans-50000-2048.jpg"), 2048, 50000, out)


if __name__ == "__main__":
    main(sys.argv[1:])

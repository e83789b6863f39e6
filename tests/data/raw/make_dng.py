#!/usr/bin/env python3
"""Makes a small DNG from a picture, as a camera would store it: the
picture's light laid on a sensor's red, green and blue filters (RGGB,
16-bit, uncompressed), the camera's tags, an Exif record and where it was taken, and
optionally a JPEG preview in the first directory (the raw then in a
sub-directory, as cameras and converters write them).

    make_dng.py SOURCE.ppm OUT.dng [--orientation N] [--preview PREVIEW.jpg]
                [--size WxH]       (claim another size: a crafted file)

Standard library only, and the same bytes every time.
"""
import array
import struct
import sys

BYTE, ASCII, SHORT, LONG, RATIONAL, UNDEFINED, SRATIONAL = 1, 2, 3, 4, 5, 7, 10
SIZES = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, UNDEFINED: 1, SRATIONAL: 8}


def read_ppm(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255", "an 8-bit binary PPM"
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def linear(level):
    v = level / 255
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def value_bytes(kind, values):
    if kind in (ASCII,):
        return values.encode() + b"\0"
    if kind in (BYTE, UNDEFINED):
        return bytes(values)
    if kind == SHORT:
        return struct.pack("<%dH" % len(values), *values)
    if kind == LONG:
        return struct.pack("<%dI" % len(values), *values)
    if kind == RATIONAL:
        return b"".join(struct.pack("<II", n, d) for n, d in values)
    if kind == SRATIONAL:
        return b"".join(struct.pack("<ii", n, d) for n, d in values)
    raise ValueError(kind)


def directory(entries, at):
    """A directory laid at offset `at`: its entries, link 0, then the values
    that do not fit their entries."""
    entries = sorted(entries)
    tail_at = at + 2 + 12 * len(entries) + 4
    head, tail = struct.pack("<H", len(entries)), b""
    for tag, kind, values in entries:
        data = value_bytes(kind, values)
        count = len(data) // SIZES[kind]
        if len(data) <= 4:
            head += struct.pack("<HHI", tag, kind, count) + data.ljust(4, b"\0")
        else:
            head += struct.pack("<HHI", tag, kind, count) + struct.pack("<I", tail_at + len(tail))
            tail += data + (b"\0" if len(data) % 2 else b"")
    return head + struct.pack("<I", 0) + tail


def lay_out(parts):
    """Offsets for directories and data blobs whose entries name each other's
    offsets: `parts` is a list of (name, make) where make(offsets) gives the
    bytes; sizes do not depend on the offsets."""
    offsets = {name: 0 for name, _ in parts}
    for _ in range(2):
        at, out = 8, b""
        for name, make in parts:
            offsets[name] = at
            blob = make(offsets, at)
            blob += b"\0" * (len(blob) % 2)
            out += blob
            at += len(blob)
    return b"II*\0" + struct.pack("<I", 8) + out


def main(argv):
    source, out = argv[0], argv[1]
    orientation, preview, claimed = 1, None, None
    rest = argv[2:]
    while rest:
        if rest[0] == "--orientation":
            orientation = int(rest[1])
        elif rest[0] == "--preview":
            preview = open(rest[1], "rb").read()
        elif rest[0] == "--size":
            claimed = tuple(int(v) for v in rest[1].split("x"))
        rest = rest[2:]
    width, height, rgb = read_ppm(source)
    table = [round(linear(level) * 60000) for level in range(256)]
    raw = array.array("H", bytes(2 * width * height))
    for y in range(height):
        line = rgb[y * width * 3:(y + 1) * width * 3]
        row = array.array("H", bytes(2 * width))
        # R G / G B: the even rows' red and green, the odd rows' green and blue.
        first, second = (0, 1) if y % 2 == 0 else (1, 2)
        row[0::2] = array.array("H", map(table.__getitem__, line[first::6]))
        row[1::2] = array.array("H", map(table.__getitem__, line[3 + second::6]))
        raw[y * width:(y + 1) * width] = row
    if sys.byteorder != "little":
        raw.byteswap()
    raw = raw.tobytes()
    raw_width, raw_height = claimed or (width, height)

    camera = [
        (271, ASCII, "Conveyor Test"),
        (272, ASCII, "Sensor One"),
        (274, SHORT, [orientation]),
        (306, ASCII, "2026:05:17 10:20:30"),
        (50706, BYTE, [1, 4, 0, 0]),
        (50707, BYTE, [1, 1, 0, 0]),
        (50708, ASCII, "Conveyor Test Sensor One"),
        # XYZ to the sensor's colours, which here are linear sRGB's.
        (50721, SRATIONAL, [(round(v * 10000), 10000) for v in (
            3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570)]),
        (50728, RATIONAL, [(1, 1), (1, 1), (1, 1)]),
        (50778, SHORT, [21]),
    ]

    def raw_tags(offsets):
        return [
            (254, LONG, [0]),
            (256, LONG, [raw_width]),
            (257, LONG, [raw_height]),
            (258, SHORT, [16]),
            (259, SHORT, [1]),
            (262, SHORT, [32803]),
            (273, LONG, [offsets["raw"]]),
            (277, SHORT, [1]),
            (278, LONG, [raw_height]),
            (279, LONG, [len(raw)]),
            (284, SHORT, [1]),
            (33421, SHORT, [2, 2]),
            (33422, BYTE, [0, 1, 1, 2]),
            (50714, SHORT, [0]),
            (50717, LONG, [65535]),
        ]

    exif = [
        (33434, RATIONAL, [(1, 125)]),
        (33437, RATIONAL, [(28, 10)]),
        (34855, SHORT, [200]),
        (36867, ASCII, "2026:05:17 10:20:30"),
        (37386, RATIONAL, [(50, 1)]),
        (40965, LONG, [0]),  # the interoperability directory, laid below
    ]

    # Where it was taken: carried into the camera file as a JPEG's is.
    gps = [
        (0, BYTE, [2, 3, 0, 0]),
        (1, ASCII, "N"),
        (2, RATIONAL, [(48, 1), (51, 1), (2400, 100)]),
    ]

    parts = []
    if preview is None:
        parts.append(("ifd0", lambda o, at: directory(
            camera + raw_tags(o) + [(34665, LONG, [o["exif"]]), (34853, LONG, [o["gps"]])], at)))
    else:
        pw, ph = jpeg_size(preview)
        parts.append(("ifd0", lambda o, at: directory(camera + [
            (254, LONG, [1]), (256, LONG, [pw]), (257, LONG, [ph]), (258, SHORT, [8, 8, 8]),
            (259, SHORT, [7]), (262, SHORT, [6]), (273, LONG, [o["preview"]]), (277, SHORT, [3]),
            (278, LONG, [ph]), (279, LONG, [len(preview)]), (284, SHORT, [1]),
            (330, LONG, [o["rawifd"]]), (34665, LONG, [o["exif"]]),
            (34853, LONG, [o["gps"]])], at)))
        parts.append(("rawifd", lambda o, at: directory(raw_tags(o), at)))
        parts.append(("preview", lambda o, at: preview))
    parts.append(("exif", lambda o, at: directory(
        exif[:-1] + [(40965, LONG, [o["interop"]])], at)))
    parts.append(("interop", lambda o, at: directory([(0x1001, LONG, [3000])], at)))
    parts.append(("gps", lambda o, at: directory(gps, at)))
    parts.append(("raw", lambda o, at: raw))
    open(out, "wb").write(lay_out(parts))


def jpeg_size(jpeg):
    at = 2
    while at < len(jpeg):
        marker, length = jpeg[at + 1], struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", jpeg[at + 5:at + 9])
            return width, height
        at += 2 + length
    raise ValueError("no frame header")


if __name__ == "__main__":
    main(sys.argv[1:])

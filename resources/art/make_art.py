#!/usr/bin/env python3
"""Draws Conveyor's pictures, icons and picture-button states as SVG.

Run from the repository root after changing a drawing:
    python3 resources/art/make_art.py
The SVG files it writes are committed; the build only reads them.
"""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def write(folder, name, width, height, body):
    path = os.path.join(ROOT, folder, name + ".svg")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
                f'viewBox="0 0 {width} {height}">\n{body}</svg>\n')


# --- Picture buttons: up (U), pressed (D), focused (F), disabled (X) -------

def bevel(w, h, pressed):
    light, dark = ("#7d8796", "#ffffff") if pressed else ("#ffffff", "#7d8796")
    face = "#dfe4ea" if pressed else "#eef1f5"
    return (f'<rect x="0.5" y="0.5" width="{w-1}" height="{h-1}" rx="4" fill="{face}" '
            f'stroke="#5b6573"/>\n'
            f'<path d="M2 {h-3} V3 Q2 2 3 2 H{w-3}" fill="none" stroke="{light}" stroke-width="1.5"/>\n'
            f'<path d="M{w-2} 3 V{h-3} Q{w-2} {h-2} {w-3} {h-2} H3" fill="none" stroke="{dark}" '
            f'stroke-width="1.5"/>\n')


def button(name, w, h, content):
    states = {
        "U": (False, False, "#1f4e8c", "#d9342b"),
        "D": (True, False, "#17396a", "#a9261f"),
        "F": (False, True, "#1f4e8c", "#d9342b"),
        "X": (False, False, "#a3a9b1", "#b7bcc2"),
    }
    for letter, (pressed, focused, ink, accent) in states.items():
        shift = 1 if pressed else 0
        body = bevel(w, h, pressed)
        body += f'<g transform="translate({shift} {shift})">\n{content(ink, accent)}</g>\n'
        if focused:
            body += (f'<rect x="3.5" y="3.5" width="{w-7}" height="{h-7}" rx="2" fill="none" '
                     f'stroke="#1f4e8c" stroke-dasharray="2 2"/>\n')
        write("buttons", name + letter, w, h, body)


def label(x, y, text, ink, size=13):
    return (f'<text x="{x}" y="{y}" font-family="DejaVu Sans, sans-serif" font-size="{size}" '
            f'font-weight="bold" fill="{ink}">{text}</text>\n')


def camera(x, y, s, ink):
    return (f'<g transform="translate({x} {y}) scale({s})">'
            f'<rect x="0" y="4" width="22" height="15" rx="2" fill="none" stroke="{ink}" stroke-width="2"/>'
            f'<path d="M6 4 L8 1 H14 L16 4" fill="none" stroke="{ink}" stroke-width="2"/>'
            f'<circle cx="11" cy="11.5" r="4" fill="none" stroke="{ink}" stroke-width="2"/></g>\n')


def convert_art(ink, accent):
    return (camera(70, 10, 1.0, ink) +
            f'<path d="M10 21 H52 M44 14 L53 21 L44 28" fill="none" stroke="{accent}" '
            f'stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>\n' +
            label(12, 48, "Convert", ink, 12))


def start_art(ink, accent):
    return f'<circle cx="22" cy="20" r="9" fill="{accent}"/>\n' + label(38, 25, "Start", ink)


def stop_art(ink, accent):
    return f'<rect x="14" y="12" width="16" height="16" rx="2" fill="{ink}"/>\n' + label(38, 25, "Stop", ink)


def arrow(up):
    def art(ink, accent):
        points = "12,6 20,17 4,17" if up else "4,7 20,7 12,18"
        return f'<polygon points="{points}" fill="{ink}"/>\n'
    return art


# --- Pictures and icons -----------------------------------------------------

def product():
    w, h = 420, 240
    body = (
        '<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#1f4e8c"/><stop offset="1" stop-color="#6fa8dc"/>'
        '</linearGradient></defs>\n'
        f'<rect width="{w}" height="{h}" fill="url(#sky)"/>\n'
        # a belt carrying two pictures towards a camera
        '<rect x="20" y="150" width="250" height="16" rx="8" fill="#2b2f36"/>\n'
        + "".join(f'<circle cx="{x}" cy="158" r="5" fill="#8c96a3"/>' for x in range(36, 260, 32)) +
        '\n<g stroke="#ffffff" stroke-width="3">'
        '<rect x="40" y="98" width="60" height="46" fill="#f6c453"/>'
        '<rect x="130" y="98" width="60" height="46" fill="#7cc47f"/></g>\n'
        '<polygon points="40,144 62,116 78,132 88,124 100,144" fill="#c0392b"/>\n'
        '<circle cx="170" cy="112" r="7" fill="#ffffff"/>\n'
        + camera(285, 92, 4.6, "#ffffff") +
        '<text x="24" y="52" font-family="DejaVu Sans, sans-serif" font-size="34" '
        'font-weight="bold" fill="#ffffff">Conveyor</text>\n'
        '<text x="26" y="78" font-family="DejaVu Sans, sans-serif" font-size="14" '
        'fill="#e8f0fa">pictures for your camera</text>\n'
        '<text x="24" y="220" font-family="DejaVu Sans, sans-serif" font-size="11" '
        'fill="#e8f0fa">Krvi0001.jpg  Krvi0002.jpg  Krvi0003.jpg ...</text>\n')
    write("pictures", "product", w, h, body)


def app_icon():
    body = ('<rect x="2" y="2" width="60" height="60" rx="12" fill="#1f4e8c"/>\n'
            '<rect x="8" y="40" width="48" height="8" rx="4" fill="#2b2f36"/>\n'
            '<rect x="12" y="24" width="16" height="13" fill="#f6c453" stroke="#fff" stroke-width="1.5"/>\n'
            + camera(32, 14, 1.2, "#ffffff"))
    write("pictures", "conveyor", 64, 64, body)


def tabs():
    write("pictures", "tab-convert", 16, 16,
          '<rect x="1" y="3" width="8" height="7" fill="#f6c453" stroke="#1f4e8c"/>\n'
          '<path d="M4 13 H13 M10 10.5 L13 13 L10 15.5" fill="none" stroke="#1f4e8c" stroke-width="1.5"/>\n'
          '<rect x="10" y="2" width="5" height="6" rx="1" fill="#1f4e8c"/>\n')
    write("pictures", "tab-capture", 16, 16,
          '<rect x="1" y="2" width="14" height="10" rx="1" fill="#ffffff" stroke="#1f4e8c" stroke-width="1.5"/>\n'
          '<rect x="4" y="4.5" width="8" height="5" fill="none" stroke="#d9342b" stroke-dasharray="1.5 1"/>\n'
          '<path d="M6 14.5 H10" stroke="#1f4e8c" stroke-width="1.5"/>\n')


def sound_marks():
    write("pictures", "sound-none", 13, 13, "")
    for name, ink in (("sound-attached", "#202020"), ("sound-dimmed", "#a0a0a0")):
        write("pictures", name, 13, 13,
              f'<polygon points="1,5 4,5 8,1.5 8,11.5 4,8 1,8" fill="{ink}"/>\n'
              f'<path d="M10 4 Q11.5 6.5 10 9" fill="none" stroke="{ink}" stroke-width="1.2"/>\n')


button("UPEXE", 112, 56, convert_art)
button("CAPSTA", 96, 40, start_art)
button("CAPEND", 96, 40, stop_art)
button("MOVEU", 24, 24, arrow(True))
button("MOVED", 24, 24, arrow(False))
product()
app_icon()
tabs()
sound_marks()

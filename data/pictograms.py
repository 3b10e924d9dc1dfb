"""Pictograms of the plug-in's keys, drawn from simple vector shapes.

Every pictogram is a function that returns SVG elements in a 144 x 144 box, drawn in one
colour. The looks below put a pictogram on a key face (pressed, released, offline) or
alone on a transparent ground (manifest icons); render_png turns any SVG into PNG bytes
with rsvg-convert (package librsvg2-bin).
"""

import math
import subprocess

BOX = 144


def _stroke(colour, width=9, fill="none"):
    return (f'fill="{fill}" stroke="{colour}" stroke-width="{width}" '
            'stroke-linecap="round" stroke-linejoin="round"')


def _screen(colour, fill="none"):
    """A display: a framed rectangle on a small stand."""
    return (f'<rect x="26" y="34" width="92" height="62" rx="7" {_stroke(colour, fill=fill)}/>'
            f'<path d="M60 112 H84 M72 96 V112" {_stroke(colour)}/>')


def _slide(colour, x=30, y=42, w=84, h=60):
    return f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="6" {_stroke(colour)}/>'


def _list(colour, top=38):
    """Three rows of a running order: a dot and a bar each."""
    rows = []
    for i in range(3):
        y = top + i * 22
        rows.append(f'<circle cx="34" cy="{y}" r="6" fill="{colour}"/>')
        rows.append(f'<path d="M50 {y} H112" {_stroke(colour, 8)}/>')
    return "".join(rows)


def _arrow(colour, direction, cx=72, cy=72, size=22):
    """A filled triangle pointing left, right, up or down."""
    s = size
    points = {
        "left": [(cx - s, cy), (cx + s * 0.7, cy - s), (cx + s * 0.7, cy + s)],
        "right": [(cx + s, cy), (cx - s * 0.7, cy - s), (cx - s * 0.7, cy + s)],
        "up": [(cx, cy - s), (cx - s, cy + s * 0.7), (cx + s, cy + s * 0.7)],
        "down": [(cx, cy + s), (cx - s, cy - s * 0.7), (cx + s, cy - s * 0.7)],
    }[direction]
    text = " ".join(f"{x:g},{y:g}" for x, y in points)
    return f'<polygon points="{text}" fill="{colour}" stroke="{colour}" stroke-width="4" stroke-linejoin="round"/>'


def _hash(colour, cx, cy, size=16):
    s = size
    return (f'<path d="M{cx - s * 0.35:g} {cy - s} L{cx - s * 0.6:g} {cy + s} '
            f'M{cx + s * 0.6:g} {cy - s} L{cx + s * 0.35:g} {cy + s} '
            f'M{cx - s:g} {cy - s * 0.4:g} H{cx + s:g} M{cx - s:g} {cy + s * 0.4:g} H{cx + s:g}" '
            f'{_stroke(colour, 6)}/>')


def logo(c):
    star = []
    for i in range(10):
        r = 20 if i % 2 == 0 else 8.5
        a = math.pi / 2 + i * math.pi / 5
        star.append(f"{72 + r * math.cos(a):.1f},{65 - r * math.sin(a):.1f}")
    return _screen(c) + f'<polygon points="{" ".join(star)}" fill="{c}"/>'


def black(c):
    # The display's face stays black in every look.
    return _screen(c, fill="#0B0C0E")


def clear(c):
    # An empty display with a sparkle: nothing left on the output.
    return _screen(c) + (
        f'<path d="M72 46 Q75 62 90 65 Q75 68 72 84 Q69 68 54 65 Q69 62 72 46 Z" fill="{c}"/>')


def live(c):
    return (f'<circle cx="72" cy="72" r="13" fill="{c}"/>'
            f'<path d="M50 50 A31 31 0 0 0 50 94 M94 50 A31 31 0 0 1 94 94" {_stroke(c, 8)}/>'
            f'<path d="M36 36 A51 51 0 0 0 36 108 M108 36 A51 51 0 0 1 108 108" {_stroke(c, 8)}/>')


def prevsched(c):
    return _list(c, top=50) + _arrow(c, "up", cx=72, cy=26, size=14)


def nextsched(c):
    return _list(c, top=30) + _arrow(c, "down", cx=72, cy=118, size=14)


def prevslide(c):
    return _slide(c) + _arrow(c, "left", cx=70, cy=72, size=17)


def nextslide(c):
    return _slide(c) + _arrow(c, "right", cx=74, cy=72, size=17)


def _layers(colour, shift):
    """Three stacked sheets, the steps of a slide's build, moved sideways by `shift`."""
    return (f'<g transform="translate({shift} 0)">'
            f'<path d="M72 36 L106 53 L72 70 L38 53 Z" {_stroke(colour, 7)}/>'
            f'<path d="M38 72 L72 89 L106 72" {_stroke(colour, 7)}/>'
            f'<path d="M38 90 L72 107 L106 90" {_stroke(colour, 7)}/></g>')


def prevbuild(c):
    return _layers(c, 12) + _arrow(c, "left", cx=24, cy=72, size=12)


def nextbuild(c):
    return _layers(c, -12) + _arrow(c, "right", cx=120, cy=72, size=12)


def gotoslide(c):
    # Kept in the upper part: the host writes the key's title below it.
    return _slide(c, x=30, y=24, w=84, h=60) + _hash(c, 72, 54, 15)


def gotosched(c):
    return _list(c, top=28) + _hash(c, 112, 92, 12)


def presstart(c):
    return (f'<path d="M32 44 V100" {_stroke(c, 9)}/>' + _arrow(c, "left", cx=60, cy=72, size=22) +
            _arrow(c, "left", cx=96, cy=72, size=22))


def slidestart(c):
    return f'<path d="M40 44 V100" {_stroke(c, 9)}/>' + _arrow(c, "left", cx=76, cy=72, size=26)


def _pause_bars(colour, x, y, height, width=12, gap=12):
    return (f'<rect x="{x}" y="{y}" width="{width}" height="{height}" rx="3" fill="{colour}"/>'
            f'<rect x="{x + width + gap}" y="{y}" width="{width}" height="{height}" rx="3" fill="{colour}"/>')


def toggle(c):
    return _arrow(c, "right", cx=50, cy=72, size=22) + _pause_bars(c, 80, 50, 44, 11, 10)


def play(c):
    return _arrow(c, "right", cx=76, cy=72, size=32)


def pause(c):
    return _pause_bars(c, 46, 40, 64, 18, 16)


def lb(c):
    # Two chain links: the link to the presentation program.
    return (f'<rect x="22" y="56" width="58" height="32" rx="16" transform="rotate(-35 51 72)" {_stroke(c, 9)}/>'
            f'<rect x="64" y="56" width="58" height="32" rx="16" transform="rotate(-35 93 72)" {_stroke(c, 9)}/>')


def slide(c):
    # A slide with its title bar and text lines: the slide on the output.
    return (_slide(c, 22, 34, 100, 72) + f'<path d="M38 54 H106" {_stroke(c, 9)}/>'
            f'<path d="M38 74 H92 M38 90 H80" {_stroke(c, 6)}/>')


def nextpreview(c):
    # The slide after this one: a second slide behind the first, and an arrow.
    return (f'<rect x="44" y="26" width="78" height="56" rx="6" {_stroke(c, 7)} stroke-opacity="0.55"/>'
            + _slide(c, 22, 50, 78, 56) + _arrow(c, "right", cx=62, cy=78, size=13))


def dial(c):
    # A knob with a pointer and a turn arrow.
    return (f'<circle cx="72" cy="72" r="30" {_stroke(c, 9)}/>'
            f'<path d="M72 50 V66" {_stroke(c, 9)}/>'
            f'<path d="M28 56 A48 48 0 0 1 116 56" {_stroke(c, 7)}/>'
            + _arrow(c, "down", cx=116, cy=62, size=9))


PICTOGRAMS = {
    "slide": slide, "nextpreview": nextpreview, "dial": dial,
    "logo": logo, "black": black, "clear": clear, "live": live,
    "prevsched": prevsched, "nextsched": nextsched, "prevslide": prevslide,
    "nextslide": nextslide, "gotoslide": gotoslide, "gotosched": gotosched,
    "prevbuild": prevbuild, "nextbuild": nextbuild, "presstart": presstart,
    "slidestart": slidestart, "toggle": toggle, "play": play, "pause": pause, "lb": lb,
}

# Accent colour per family of keys: screens, live, navigation, media, server link.
ACCENTS = {
    "logo": "#FFB23E", "black": "#FFB23E", "clear": "#FFB23E",
    "live": "#FF4D5E",
    "toggle": "#3FD98A", "play": "#3FD98A", "pause": "#3FD98A",
    "lb": "#35D0E6",
}
NAVIGATION_ACCENT = "#4DA3FF"


def accent(name):
    return ACCENTS.get(name, NAVIGATION_ACCENT)


def _svg(body, size, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 {BOX} {BOX}"><defs>{defs}</defs>{body}</svg>')


def key_svg(name, look, size=BOX):
    """A key face: "pressed" is lit, "released" dark, "offline" grey; "backup" is the lit
    face with an amber mark, for a pair of servers that is not whole."""
    glyph = PICTOGRAMS[name]
    colour = accent(name)
    if look == "backup":
        mark = ('<circle cx="116" cy="28" r="19" fill="#F2A93B" stroke="#15181D" '
                'stroke-width="4"/><rect x="113" y="15" width="6" height="16" rx="2" '
                'fill="#15181D"/><circle cx="116" cy="38" r="3.5" fill="#15181D"/>')
        svg = key_svg(name, "pressed", size)
        return svg.replace("</svg>", mark + "</svg>")
    if look == "pressed":
        # Flat tones keep the PNG small: a lit face with a brighter rim.
        body = (f'<rect width="{BOX}" height="{BOX}" fill="{colour}"/>'
                f'<rect x="5" y="5" width="134" height="134" rx="14" fill="none" '
                f'stroke="#FFFFFF" stroke-opacity="0.45" stroke-width="3"/>' + glyph("#FFFFFF"))
        return _svg(body, size)
    if look == "released":
        body = (f'<rect width="{BOX}" height="{BOX}" fill="#15181D"/>'
                f'<rect x="5" y="5" width="134" height="134" rx="14" fill="none" '
                f'stroke="{colour}" stroke-opacity="0.35" stroke-width="3"/>' + glyph(colour))
        return _svg(body, size)
    if look == "offline":
        body = f'<rect width="{BOX}" height="{BOX}" fill="#3A3C40"/>' + glyph("#85888E")
        return _svg(body, size)
    raise ValueError(f"unknown look {look!r}")


def icon_svg(name, size, colour="#FFFFFF"):
    """A pictogram alone in one colour on a transparent ground (manifest icons)."""
    return _svg(PICTOGRAMS[name](colour), size)


def render_png(svg, size):
    """PNG bytes of `svg` at size x size pixels."""
    result = subprocess.run(
        ["rsvg-convert", "--format=png", f"--width={size}", f"--height={size}"],
        input=svg.encode(), capture_output=True, check=True)
    return result.stdout

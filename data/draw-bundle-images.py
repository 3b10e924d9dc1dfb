#!/usr/bin/env python3
"""Draws the pictures of the installable bundle into a folder.

  actions/<stem>.png, @2x   action-list icons, 20 and 40 px, white on transparent
  keys/<stem>.png, @2x      the keys' default pictures, 72 and 144 px (the offline look)
  category.png, @2x         category icon, 28 and 56 px, white on transparent
  plugin.png, @2x           plug-in icon, 256 and 512 px

Usage: data/draw-bundle-images.py --out DIR
Needs rsvg-convert (librsvg2-bin). Uses the same pictograms as the key pictures.
"""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pictograms  # noqa: E402

BOX = pictograms.BOX

# Picture stems of the actions, as in the key pictures.
STEMS = [
    "lb", "logo", "black", "clear", "live", "prevsched", "nextsched", "prevslide",
    "nextslide", "prevbuild", "nextbuild", "slidestart", "presstart", "toggle", "play",
    "pause", "gotoslide", "gotosched", "slide", "nextpreview", "dial",
]


def bell(c):
    """The product's mark: a bell with a clapper and a sound arc either side."""
    stroke = 'stroke-linecap="round" stroke-linejoin="round"'
    return (f'<path d="M72 26 C52 26 44 42 44 60 V84 L34 98 H110 L100 84 V60 C100 42 92 26 72 26 Z" '
            f'fill="{c}"/>'
            f'<circle cx="72" cy="110" r="9" fill="{c}"/>'
            f'<path d="M26 52 Q20 66 26 80 M118 52 Q124 66 118 80" fill="none" stroke="{c}" '
            f'stroke-width="7" {stroke}/>')


def svg(body, size, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 {BOX} {BOX}"><defs>{defs}</defs>{body}</svg>')


def plugin_svg(size):
    defs = ('<linearGradient id="face" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#35D0E6"/><stop offset="1" stop-color="#2A6FD6"/>'
            '</linearGradient>')
    body = (f'<rect x="4" y="4" width="{BOX - 8}" height="{BOX - 8}" rx="28" fill="url(#face)"/>'
            f'<g transform="translate(14.4 14.4) scale(0.8)">{bell("#FFFFFF")}</g>')
    return svg(body, size, defs)


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    return struct.unpack(">II", data[16:24])


def write_pair(path_stem, size, draw):
    """<stem>.png at `size` and <stem>@2x.png at twice that."""
    for scale, suffix in ((1, ""), (2, "@2x")):
        pixels = size * scale
        png = pictograms.render_png(draw(pixels), pixels)
        if png_size(png) != (pixels, pixels):
            raise SystemExit(f"{path_stem}{suffix}: wrong size {png_size(png)}")
        with open(f"{path_stem}{suffix}.png", "wb") as f:
            f.write(png)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    for sub in ("actions", "keys"):
        os.makedirs(os.path.join(args.out, sub), exist_ok=True)

    for stem in STEMS:
        write_pair(os.path.join(args.out, "actions", stem), 20,
                   lambda px, stem=stem: pictograms.icon_svg(stem, px))
        write_pair(os.path.join(args.out, "keys", stem), 72,
                   lambda px, stem=stem: pictograms.key_svg(stem, "offline", px))
    write_pair(os.path.join(args.out, "category"), 28, lambda px: svg(bell("#FFFFFF"), px))
    write_pair(os.path.join(args.out, "plugin"), 256, plugin_svg)
    print(f"{args.out}: {len(STEMS) * 4 + 4} pictures")


if __name__ == "__main__":
    main()

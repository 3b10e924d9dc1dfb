#!/usr/bin/env python3
"""Draws the key pictures into Base64Images.txt: one line per picture name,
"name:base64 PNG", 144 x 144 pixels.

Usage: data/draw-pictures.py [--out FILE] [--svg-dir DIR]
Needs rsvg-convert (librsvg2-bin).
"""

import argparse
import base64
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pictograms  # noqa: E402

SIZE = 144

# Picture stems of the keys and whether each has a "released" picture. The LB key also
# has a "backup" picture.
KEYS = [
    ("logo", True), ("black", True), ("clear", True), ("live", True),
    ("prevsched", False), ("nextsched", False), ("prevslide", False), ("nextslide", False),
    ("gotoslide", False), ("gotosched", False), ("prevbuild", False), ("nextbuild", False),
    ("presstart", False), ("slidestart", False), ("toggle", False), ("play", False),
    ("pause", False), ("lb", False),
    # The live keys: their plain and offline looks.
    ("slide", False), ("nextpreview", False), ("dial", False),
]


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    return struct.unpack(">II", data[16:24])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(here, "Base64Images.txt"))
    parser.add_argument("--svg-dir", help="also write each picture's SVG here")
    args = parser.parse_args()

    lines = []
    for stem, has_released in KEYS:
        looks = ["pressed", "released", "offline"] if has_released else ["pressed", "offline"]
        if stem == "lb":
            looks.append("backup")
        for look in looks:
            name = f"{stem}_{look}"
            svg = pictograms.key_svg(stem, look, SIZE)
            if args.svg_dir:
                os.makedirs(args.svg_dir, exist_ok=True)
                with open(os.path.join(args.svg_dir, name + ".svg"), "w") as f:
                    f.write(svg)
            png = pictograms.render_png(svg, SIZE)
            if png_size(png) != (SIZE, SIZE):
                raise SystemExit(f"{name}: wrong size {png_size(png)}")
            lines.append(f"{name}:{base64.b64encode(png).decode('ascii')}\n")
    with open(args.out, "w", newline="\n") as f:
        f.writelines(lines)
    print(f"{args.out}: {len(lines)} pictures")


if __name__ == "__main__":
    main()

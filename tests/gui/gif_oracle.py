#!/usr/bin/python3
"""Reads a GIF with Pillow and reports what the graph tests check.

Usage: gif_oracle.py FILE [X,Y,W,H ...]

Prints "size W H", "transparent RRGGBB" (or "transparent none"), "colours N"
(distinct colours of the whole picture) and, for each rectangle, "rect
X,Y,W,H:" followed by the sorted distinct colours inside it.
"""
import sys

from PIL import Image


def hexcolour(rgb):
    return "%02X%02X%02X" % rgb[:3]


def main():
    image = Image.open(sys.argv[1])
    if image.format != "GIF":
        print("format " + str(image.format))
        return 1
    print("size %d %d" % image.size)
    index = image.info.get("transparency")
    palette = image.getpalette()
    if index is None or palette is None:
        print("transparent none")
    else:
        print("transparent " + hexcolour(tuple(palette[index * 3:index * 3 + 3])))
    rgb = image.convert("RGB")
    print("colours %d" % len(rgb.getcolors(rgb.width * rgb.height)))
    for box in sys.argv[2:]:
        x, y, w, h = (int(v) for v in box.split(","))
        found = set()
        for j in range(y, y + h):
            for i in range(x, x + w):
                found.add(hexcolour(rgb.getpixel((i, j))))
        print("rect %s: %s" % (box, " ".join(sorted(found))))
    return 0


if __name__ == "__main__":
    sys.exit(main())

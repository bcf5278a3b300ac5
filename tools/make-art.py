#!/usr/bin/env python3
"""Draws the pictures of the executable's resources.

    res/logo_home_theater.bmp  bitmap 131, home-theater tier logo
    res/logo_sound_room.bmp    bitmap 129, sound-room tier logo
    res/app.ico                icon group 136, the application icon

The logos are 67 x 93 pixel 24-bit bottom-up BMP files (19,026 bytes: the
14-byte file header, which the resource compiler drops, then the 19,012 bytes
the resource holds); the icon is one 96 x 96 image with a 256-colour palette
and a transparency mask (11,432 bytes of image data).

Re-run after changing a picture, from anywhere:

    python3 tools/make-art.py            # writes into res/ beside this tools/
    python3 tools/make-art.py --out DIR  # writes into DIR instead

then look at the result (convert res/app.ico /tmp/app.png) and commit the three
files; the build only reads them. Standard library only, and deterministic: the
same script writes the same bytes, so regenerated files show up in a diff only
when a picture changed.

Shapes are drawn as signed distance fields, so every edge is anti-aliased by
its exact coverage of the pixel rather than by supersampling.
"""

import argparse
import math
import os
import struct

# The face colour of the dialog the logos sit on; it shows through the rounded
# corners of the logo panels.
DIALOG_FACE = (240, 240, 240)


# --- signed distance fields: negative inside, in pixels ---------------------


def sd_circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def sd_round_box(cx, cy, hw, hh, r):
    def d(x, y):
        qx = abs(x - cx) - hw + r
        qy = abs(y - cy) - hh + r
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return d


def sd_capsule(ax, ay, bx, by, w):
    """A stroke of width w from a to b with round ends."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def d(x, y):
        t = ((x - ax) * dx + (y - ay) * dy) / length2
        t = min(max(t, 0.0), 1.0)
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - w / 2

    return d


def sd_arc(cx, cy, r, a0, a1, w):
    """A stroke of width w along the circle (cx, cy, r), counter-clockwise as
    seen on screen from angle a0 to a1 (degrees, 0 pointing right), round ends."""
    lo, hi = math.radians(a0), math.radians(a1)
    ends = [(cx + r * math.cos(a), cy - r * math.sin(a)) for a in (lo, hi)]

    def d(x, y):
        a = math.atan2(cy - y, x - cx)
        while a < lo:
            a += 2 * math.pi
        if a <= hi:
            return abs(math.hypot(x - cx, y - cy) - r) - w / 2
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - w / 2

    return d


def sd_polygon(points):
    n = len(points)

    def d(x, y):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[i - 1]
            ex, ey = bx - ax, by - ay
            t = min(max(((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey), 0.0), 1.0)
            best = min(best, math.hypot(x - ax - t * ex, y - ay - t * ey))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        return -best if inside else best

    return d


def outline(sd, w):
    """The band of width w centred on the edge of sd."""
    return lambda x, y: abs(sd(x, y)) - w / 2


def union(*sds):
    return lambda x, y: min(s(x, y) for s in sds)


def subtract(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def shifted(sd, dx, dy):
    return lambda x, y: sd(x - dx, y - dy)


# --- painting ----------------------------------------------------------------


def coverage(d):
    return min(max(0.5 - d, 0.0), 1.0)


def lerp(c0, c1, t):
    t = min(max(t, 0.0), 1.0)
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def vertical(c_top, c_bottom, y0, y1):
    return lambda x, y: lerp(c_top, c_bottom, (y - y0) / (y1 - y0))


def diagonal(c0, c1, size):
    return lambda x, y: lerp(c0, c1, (x + y) / (2 * size))


class Canvas:
    def __init__(self, width, height, background):
        self.width = width
        self.height = height
        self.px = [[tuple(map(float, background)) for _ in range(width)] for _ in range(height)]

    def fill(self, sd, paint, alpha=1.0):
        """Blends paint (a colour or a function of x, y) over the shape sd."""
        colour = paint if callable(paint) else (lambda x, y: paint)
        for row in range(self.height):
            y = row + 0.5
            line = self.px[row]
            for col in range(self.width):
                x = col + 0.5
                a = coverage(sd(x, y)) * alpha
                if a > 0.0:
                    line[col] = lerp(line[col], colour(x, y), a)

    def rgb(self, row, col):
        return tuple(int(v + 0.5) for v in self.px[row][col])


# --- file formats ----------------------------------------------------------


def bitmap_info_header(width, height, bits, image_size):
    # biSize, biWidth, biHeight, biPlanes, biBitCount, biCompression (BI_RGB),
    # biSizeImage, biXPelsPerMeter, biYPelsPerMeter, biClrUsed, biClrImportant
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size, 0, 0, 0, 0)


def bmp_24(canvas):
    stride = (canvas.width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(range(canvas.height)):
        line = bytearray()
        for col in range(canvas.width):
            r, g, b = canvas.rgb(row, col)
            line += bytes((b, g, r))
        pixels += line + bytes(stride - len(line))
    info = bitmap_info_header(canvas.width, canvas.height, 24, len(pixels))
    offset = 14 + len(info)
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return file_header + info + pixels


def median_cut(colours, count):
    """Splits the weighted colours {rgb: n} into at most count boxes along
    their widest channel; returns the weighted mean of each box."""
    boxes = [sorted(colours.items())]
    while len(boxes) < count:
        best, best_range = None, 0
        for i, box in enumerate(boxes):
            if len(box) < 2:
                continue
            spread = max(max(c[0][k] for c in box) - min(c[0][k] for c in box) for k in range(3))
            if spread > best_range:
                best, best_range = i, spread
        if best is None:
            break
        box = boxes.pop(best)
        channel = max(
            range(3), key=lambda k: max(c[0][k] for c in box) - min(c[0][k] for c in box)
        )
        box.sort(key=lambda c: (c[0][channel], c[0]))
        total = sum(n for _, n in box)
        half, run, cut = total / 2, 0, 1
        for i, (_, n) in enumerate(box[:-1]):
            run += n
            if run >= half:
                cut = i + 1
                break
        boxes += [box[:cut], box[cut:]]
    palette = []
    for box in boxes:
        total = sum(n for _, n in box)
        palette.append(
            tuple(int(sum(c[k] * n for c, n in box) / total + 0.5) for k in range(3))
        )
    return sorted(set(palette))


def ico_8bpp(canvas, opaque):
    """One 256-colour image with its AND mask; opaque(row, col) picks the
    pixels that are drawn, the rest are transparent (mask 1, colour index 0)."""
    size = canvas.width
    counts = {}
    for row in range(size):
        for col in range(size):
            if opaque(row, col):
                c = canvas.rgb(row, col)
                counts[c] = counts.get(c, 0) + 1
    # Index 0 stays black: a transparent pixel's colour bits must be 0.
    palette = [(0, 0, 0)] + median_cut(counts, 255)
    palette += [(0, 0, 0)] * (256 - len(palette))
    nearest = {}
    for c in counts:
        nearest[c] = min(
            range(1, 256), key=lambda i: sum((a - b) ** 2 for a, b in zip(c, palette[i]))
        )

    xor = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(range(size)):
        bits = bytearray(mask_stride)
        for col in range(size):
            if opaque(row, col):
                xor.append(nearest[canvas.rgb(row, col)])
            else:
                xor.append(0)
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bits
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    # An icon image's header counts the colour rows and the mask rows.
    info = bitmap_info_header(size, size * 2, 8, len(xor) + len(mask))
    image = info + colours + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    # bWidth, bHeight, bColorCount (0: 256), bReserved, wPlanes, wBitCount,
    # dwBytesInRes, dwImageOffset
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 8, len(image), 6 + 16)
    return directory + entry + image


# --- the pictures ----------------------------------------------------------

LOGO_W, LOGO_H = 67, 93
WHITE = (255, 255, 255)


def logo_panel(canvas, top, bottom):
    """The rounded panel both tier logos stand on, with a soft top sheen."""
    panel = sd_round_box(LOGO_W / 2, LOGO_H / 2, LOGO_W / 2 - 0.5, LOGO_H / 2 - 0.5, 9)
    canvas.fill(panel, vertical(top, bottom, 0, LOGO_H))
    rim = subtract(panel, sd_round_box(LOGO_W / 2, LOGO_H / 2, 32.0, 45.0, 8))
    canvas.fill(rim, WHITE, 0.18)
    gloss = lambda x, y: max(panel(x, y), sd_circle(LOGO_W / 2, -62, 92)(x, y))
    canvas.fill(gloss, WHITE, 0.10)
    return panel


def home_theater_logo():
    """A screen above a speaker that sends waves to both sides, and five
    surround channels underneath: deep blue."""
    c = Canvas(LOGO_W, LOGO_H, DIALOG_FACE)
    logo_panel(c, (58, 96, 232), (16, 36, 124))
    shadow = (8, 18, 70)

    cx = LOGO_W / 2
    screen = sd_round_box(cx, 25, 24, 14.5, 3)
    glass = sd_round_box(cx, 25, 21, 11.5, 1.5)
    stand = sd_polygon([(cx - 5, 39), (cx + 5, 39), (cx + 8, 44), (cx - 8, 44)])
    frame = union(screen, stand)
    c.fill(shifted(frame, 0, 1.2), shadow, 0.35)
    c.fill(frame, WHITE)
    c.fill(glass, vertical((120, 210, 255), (40, 110, 230), 13, 37))
    # A diagonal glint across the glass.
    glint = lambda x, y: max(glass(x, y), abs((x - cx) + (y - 25) * 1.3 + 6) - 3.5)
    c.fill(glint, WHITE, 0.35)

    sy = 65
    driver = union(outline(sd_circle(cx, sy, 8.5), 3), sd_circle(cx, sy, 3.6))
    waves = [
        (sd_arc(cx, sy, 14, -38, 38, 3), 0.95),
        (sd_arc(cx, sy, 14, 142, 218, 3), 0.95),
        (sd_arc(cx, sy, 20, -34, 34, 3), 0.6),
        (sd_arc(cx, sy, 20, 146, 214, 3), 0.6),
    ]
    c.fill(shifted(driver, 0, 1.2), shadow, 0.35)
    c.fill(driver, WHITE)
    for wave, alpha in waves:
        c.fill(wave, WHITE, alpha)

    for i in range(5):
        c.fill(sd_circle(cx + (i - 2) * 9, 84, 1.9), WHITE, 0.85 if i == 2 else 0.55)
    return c


def sound_room_logo():
    """A room with a speaker inside, its sound spreading across the room:
    warm amber to red."""
    c = Canvas(LOGO_W, LOGO_H, DIALOG_FACE)
    logo_panel(c, (255, 176, 56), (214, 64, 30))
    shadow = (110, 30, 8)

    room = sd_polygon([(11, 38), (33.5, 16), (56, 38), (56, 75), (11, 75)])
    walls = outline(room, 3.2)
    c.fill(room, WHITE, 0.14)
    c.fill(shifted(walls, 0, 1.2), shadow, 0.35)
    c.fill(walls, WHITE)

    sx, sy = 24, 57
    cabinet = sd_round_box(sx, sy, 6.5, 10, 2)
    cone = union(outline(sd_circle(sx, sy + 3, 4), 2.2), sd_circle(sx, sy + 3, 1.5))
    tweeter = sd_circle(sx, sy - 5.5, 1.8)
    c.fill(shifted(cabinet, 0, 1.2), shadow, 0.35)
    c.fill(cabinet, WHITE)
    c.fill(union(cone, tweeter), (226, 96, 36))
    for r, alpha in ((12, 0.95), (18, 0.7), (24, 0.45)):
        c.fill(sd_arc(sx, sy, r, -40, 40, 2.8), WHITE, alpha)

    c.fill(sd_capsule(16, 84, 51, 84, 2.6), WHITE, 0.55)
    return c


def app_icon():
    """A bold V over a sound wave on a rounded square."""
    size = 96
    c = Canvas(size, size, (0, 0, 0))
    square = sd_round_box(size / 2, size / 2, 44, 44, 18)
    c.fill(square, diagonal((28, 196, 214), (30, 72, 210), size))
    gloss = lambda x, y: max(square(x, y), sd_circle(size / 2, -80, 122)(x, y))
    c.fill(gloss, WHITE, 0.14)
    c.fill(outline(square, 2), (10, 40, 130), 0.35)

    vee = union(sd_capsule(28, 22, 48, 62, 13), sd_capsule(68, 22, 48, 62, 13))
    # One and a half periods of a sine, paler towards both ends.
    steps = 24
    points = [
        (22 + 52 * i / steps, 77 - 5.5 * math.sin(3 * math.pi * i / steps)) for i in range(steps + 1)
    ]
    wave = union(*(sd_capsule(*a, *b, 4.5) for a, b in zip(points, points[1:])))
    c.fill(shifted(union(vee, wave), 0, 2), (10, 30, 100), 0.35)
    c.fill(vee, WHITE)
    c.fill(wave, lambda x, y: lerp(WHITE, (150, 225, 255), abs(x - 48) / 30))

    def opaque(row, col):
        return square(col + 0.5, row + 0.5) < 0.0

    return c, opaque


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(here, "..", "res"))
    out = parser.parse_args().out
    os.makedirs(out, exist_ok=True)

    icon, opaque = app_icon()
    files = {
        "logo_home_theater.bmp": bmp_24(home_theater_logo()),
        "logo_sound_room.bmp": bmp_24(sound_room_logo()),
        "app.ico": ico_8bpp(icon, opaque),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Draws the splash/About picture (splash.bmp, 499 x 336, 24 bits) and the
window icon (kestrova.png). Run from this folder; needs numpy and ImageMagick.

The picture: a night-blue field with a lens on the right whose left half shows
a ring pattern under heavy grain and whose right half shows the same rings
clean, the product's name and maker on the left.

With --icons DIR NAME SIZE... it writes instead the same lens at each size S
for the icon theme, DIR/SxS/apps/NAME.png (needs numpy only; the build runs
it): 64 x 64 is the window icon pixel for pixel, the others are drawn at
their own size, not scaled, so that the grain stays one pixel fine and the
rim sharp."""
import os
import struct
import subprocess
import sys
import zlib

import numpy as np

W, H = 499, 336
SEED = 20261213


def draw_splash(rng):
    y, x = np.mgrid[0:H, 0:W].astype(np.float64)
    # Field: vertical gradient from deep blue to teal, a faint glow behind the lens.
    t = y / (H - 1)
    field = np.stack([
        18 + 10 * t,    # red
        30 + 50 * t,    # green
        62 + 40 * t,    # blue
    ], axis=-1)
    cx, cy, r = 372.0, 160.0, 112.0
    d = np.hypot(x - cx, y - cy)
    glow = np.exp(-((d - r) / 26.0) ** 2)[..., None] * np.array([40, 70, 80])
    img = field + glow

    # Lens content: concentric rings in warm tones.
    rings = 0.5 + 0.5 * np.cos(d / 7.5)
    lens = np.stack([205 * rings + 40, 140 * rings + 45, 70 * rings + 40], axis=-1)
    noisy = lens + rng.normal(0, 38, lens.shape)
    inside = d <= r
    left = x < cx + (y - cy) * 0.35  # a slanted divide
    content = np.where(left[..., None], noisy, lens)
    img = np.where(inside[..., None], content, img)
    # Rim and divide.
    rim = np.abs(d - r) < 2.2
    img[rim] = [235, 235, 225]
    divide = inside & (np.abs(x - (cx + (y - cy) * 0.35)) < 1.3)
    img[divide] = [235, 235, 225]
    # Accent line under the title.
    img[196:199, 34:232] = [236, 168, 72]
    return np.clip(np.rint(img), 0, 255).astype(np.uint8)


def draw_icon(size, rng):
    """The lens alone, size x size RGBA, in the proportions of the 64 x 64
    window icon. Below 64 the rings widen less than the icon shrinks and the
    rim keeps about a pixel and a half, or they would blur into the grain."""
    k = size / 64
    c = (size - 1) / 2
    yy, xx = np.mgrid[0:size, 0:size].astype(np.float64)
    dd = np.hypot(xx - c, yy - c)
    rr = 0.5 + 0.5 * np.cos(dd / (2.6 * max(k, 0.5)))
    icon = np.stack([205 * rr + 40, 140 * rr + 45, 70 * rr + 40], axis=-1)
    grain = icon + rng.normal(0, 38, icon.shape)
    icon = np.where((xx < c + (yy - c) * 0.35)[..., None], grain, icon)
    alpha = np.clip(30.5 * k - dd, 0, 1) * 255
    icon[np.abs(dd - 29.5 * k) < max(1.6 * k, 0.75)] = [235, 235, 225]
    return np.dstack([np.clip(np.rint(icon), 0, 255), alpha]).astype(np.uint8)


def write_png(path, rgba):
    """An 8-bit RGBA PNG, each row unfiltered."""
    height, width, _ = rgba.shape

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    rows = b"".join(b"\0" + rgba[row].tobytes() for row in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def write_splash_and_icon(splash, icon):
    with open("splash_base.ppm", "wb") as f:
        f.write(b"P6 %d %d 255\n" % (W, H))
        f.write(splash.tobytes())

    font = "DejaVu-Sans-Bold"
    subprocess.run([
        "convert", "splash_base.ppm",
        "-font", font, "-pointsize", "40", "-fill", "#F4F1EA",
        "-annotate", "+32+148", "Kestrova",
        "-font", "DejaVu-Sans", "-pointsize", "26", "-fill", "#F4F1EA",
        "-annotate", "+34+184", "/App",
        "-font", "DejaVu-Sans", "-pointsize", "13", "-fill", "#CFE3E6",
        "-annotate", "+34+226", "See what the noise filter does.",
        "-font", "DejaVu-Sans", "-pointsize", "13", "-fill", "#9FBFC6",
        "-annotate", "+34+306", "by Merrowind",
        "-type", "TrueColor", "BMP3:splash.bmp"], check=True)

    S = icon.shape[0]
    with open("icon_base.pam", "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (S, S))
        f.write(icon.tobytes())
    subprocess.run(["convert", "icon_base.pam", "PNG32:kestrova.png"], check=True)
    subprocess.run(["rm", "-f", "splash_base.ppm", "icon_base.pam"], check=True)


def write_theme_icons(folder, name, sizes, window_icon):
    for size in sizes:
        apps = os.path.join(folder, "%dx%d" % (size, size), "apps")
        os.makedirs(apps, exist_ok=True)
        icon = window_icon if size == 64 else draw_icon(size, np.random.default_rng(SEED + size))
        write_png(os.path.join(apps, name + ".png"), icon)


def main(args):
    # The window icon's grain follows the splash's in one stream of numbers,
    # so the splash is drawn even where only the icons are written.
    rng = np.random.default_rng(SEED)
    splash = draw_splash(rng)
    icon = draw_icon(64, rng)
    if not args:
        write_splash_and_icon(splash, icon)
    elif len(args) >= 4 and args[0] == "--icons" and all(a.isdigit() for a in args[3:]):
        write_theme_icons(args[1], args[2], [int(a) for a in args[3:]], icon)
    else:
        sys.exit("usage: make_pictures.py [--icons FOLDER NAME SIZE...]")


if __name__ == "__main__":
    main(sys.argv[1:])

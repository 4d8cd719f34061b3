#!/usr/bin/python3
"""Draws the splash/About picture (splash.bmp, 499 x 336, 24 bits) and the
window icon (kestrova.png). Run from this folder; needs numpy and ImageMagick.

The picture: a night-blue field with a lens on the right whose left half shows
a ring pattern under heavy grain and whose right half shows the same rings
clean, the product's name and maker on the left."""
import subprocess

import numpy as np

W, H = 499, 336
rng = np.random.default_rng(20261213)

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

img = np.clip(np.rint(img), 0, 255).astype(np.uint8)
with open("splash_base.ppm", "wb") as f:
    f.write(b"P6 %d %d 255\n" % (W, H))
    f.write(img.tobytes())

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

# Icon: the lens alone, 64 x 64.
S = 64
yy, xx = np.mgrid[0:S, 0:S].astype(np.float64)
dd = np.hypot(xx - 31.5, yy - 31.5)
rr = 0.5 + 0.5 * np.cos(dd / 2.6)
icon = np.stack([205 * rr + 40, 140 * rr + 45, 70 * rr + 40], axis=-1)
grain = icon + rng.normal(0, 38, icon.shape)
icon = np.where((xx < 31.5 + (yy - 31.5) * 0.35)[..., None], grain, icon)
alpha = np.clip(30.5 - dd, 0, 1) * 255
icon[np.abs(dd - 29.5) < 1.6] = [235, 235, 225]
rgba = np.dstack([np.clip(np.rint(icon), 0, 255), alpha]).astype(np.uint8)
with open("icon_base.pam", "wb") as f:
    f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (S, S))
    f.write(rgba.tobytes())
subprocess.run(["convert", "icon_base.pam", "PNG32:kestrova.png"], check=True)
subprocess.run(["rm", "-f", "splash_base.ppm", "icon_base.pam"], check=True)

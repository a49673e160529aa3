#!/usr/bin/env python3
"""Draws the page's own fallback pictures: public/background.png (a dusk skyline behind the main view and
the splash screen) and public/thumbnail.png (a carousel card without a picture of its own). Everything
is drawn here, from code; ImageMagick only encodes the PNG and sets the card's caption.

    tools/make-default-images.py   (from ui/, with ImageMagick's `convert` on the PATH)
"""
import math
import random
import subprocess
from pathlib import Path

PUBLIC = Path(__file__).resolve().parent.parent / "public"


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# Sky colours from the top of the picture down to the horizon.
SKY = [(0.0, (8, 8, 22)), (0.35, (30, 16, 52)), (0.58, (96, 28, 70)), (0.7, (214, 84, 43)), (0.76, (255, 176, 80))]


def sky(v):
    for (v0, c0), (v1, c1) in zip(SKY, SKY[1:]):
        if v <= v1:
            return mix(c0, c1, (v - v0) / (v1 - v0))
    return SKY[-1][1]


def skyline(width, height, rng, horizon):
    """Heights of the near and far rows of buildings, per column, and the lit windows."""
    far = [0] * width
    near = [0] * width
    windows = set()
    x = 0
    while x < width:
        w = rng.randint(width // 60, width // 22)
        h = int(height * rng.uniform(0.05, 0.16))
        for i in range(x, min(width, x + w)):
            far[i] = h
        x += w
    x = 0
    while x < width:
        w = rng.randint(width // 45, width // 14)
        # Taller towers towards the middle, lower blocks at the edges where the interface sits.
        centre = 1 - abs((x + w / 2) / width - 0.45) * 1.6
        h = int(height * rng.uniform(0.04, 0.09 + 0.2 * max(0.0, centre)))
        for i in range(x, min(width, x + w)):
            near[i] = h
        for wx in range(x + 3, x + w - 3, 7):
            for wy in range(horizon - h + 6, horizon - 4, 9):
                if rng.random() < 0.18:
                    windows.add((wx, wy))
        x += w + rng.randint(0, 4)
    return far, near, windows


def background(width, height, seed=7):
    rng = random.Random(seed)
    horizon = int(height * 0.78)
    far, near, windows = skyline(width, height, rng, horizon)
    sun_x, sun_y, sun_r = width * 0.66, height * 0.7, height * 0.16
    stars = {(rng.randrange(width), rng.randrange(int(height * 0.45))): rng.uniform(0.3, 1.0) for _ in range(260)}
    pixels = bytearray()
    for y in range(height):
        v = y / height
        base = sky(v)
        for x in range(width):
            colour = base
            d = math.hypot(x - sun_x, y - sun_y)
            # The sun, with stripes cut into its lower half, and its glow.
            if d < sun_r and not (y > sun_y - sun_r * 0.1 and int((y - sun_y) / (sun_r * 0.09)) % 2 == 1):
                colour = mix((255, 214, 120), (255, 110, 60), (y - (sun_y - sun_r)) / (2 * sun_r))
            else:
                glow = max(0.0, 1 - d / (sun_r * 3.2)) ** 2
                colour = mix(colour, (255, 150, 70), glow * 0.55)
            star = stars.get((x, y))
            if star:
                colour = mix(colour, (255, 255, 255), star * (1 - v * 1.8))
            if y >= horizon - far[x] and y < horizon:
                colour = mix((44, 18, 48), colour, 0.25)
            if y >= horizon - near[x] and y < horizon:
                colour = (14, 10, 20)
                if (x - x % 7 + 3, y - (y - (horizon - near[x]) - 6) % 9) in windows and (x % 7) < 3 and ((y - (horizon - near[x]) - 6) % 9) < 4:
                    colour = (255, 196, 110)
            if y >= horizon:
                # The ground, fading to near black, with the sun's reflection.
                g = (y - horizon) / (height - horizon)
                colour = mix((20, 12, 26), (5, 5, 9), g)
                if abs(x - sun_x) < sun_r * (1 - g) and (y // 3) % 2 == 0:
                    colour = mix(colour, (255, 140, 70), 0.35 * (1 - g))
            # A vignette keeps the edges dark behind the controls.
            edge = ((x / width - 0.5) ** 2 + (v - 0.45) ** 2) ** 0.5
            colour = mix(colour, (4, 4, 8), max(0.0, edge - 0.35) * 1.4)
            pixels += bytes(int(c) for c in colour)
    return pixels


def encode(pixels, width, height, out, extra=()):
    subprocess.run(
        ["convert", "-size", f"{width}x{height}", "-depth", "8", "rgb:-", *extra, "-strip", str(out)],
        input=bytes(pixels),
        check=True,
    )


def main():
    width, height = 1600, 900
    encode(background(width, height), width, height, PUBLIC / "background.png")
    tw, th = 320, 180
    encode(
        background(tw, th, seed=11),
        tw,
        th,
        PUBLIC / "thumbnail.png",
        ["-fill", "#ffffffdd", "-font", "DejaVu-Sans-Bold", "-pointsize", "30", "-gravity", "center", "-annotate", "+0-30", "ORLEK"],
    )


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the demo's computed textures as plain PPM files (content/textures).

    python3 tools/texturegen/texturegen.py [TEXTURE_FOLDER]

TEXTURE_FOLDER defaults to the repository's content/textures. The surface
textures (crystal, grass, rock) are tiling fractal value noise from a hash of
the lattice point and a seed, so they wrap without a seam and come out the
same on every machine; the others are drawn from their formulas. Only integer
arithmetic and correctly rounded float operations decide a sample, so a rerun
reproduces the files byte for byte.
"""

import math
import os
import sys

COMMAND = "python3 tools/texturegen/texturegen.py"
MASK64 = (1 << 64) - 1


def hash01(seed, channel, x, y):
    """A value in [0, 1) for one lattice point: splitmix64's finaliser over
    the packed coordinates, so neighbouring points share no pattern."""
    z = (seed * 0x9E3779B97F4A7C15 + channel * 0xBF58476D1CE4E5B9 + x * 0x94D049BB133111EB + y * 0xD6E8FEB86659FD93) & MASK64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
    z ^= z >> 31
    return (z >> 11) / float(1 << 53)


def smooth(t):
    return t * t * (3.0 - 2.0 * t)


def value_noise(seed, channel, size, cell, x, y):
    """Noise on a lattice of `cell` pixels that wraps every `size` pixels,
    sampled at the pixel's centre and blended smoothly between points."""
    period = size // cell
    fx = (x + 0.5) / cell - 0.5
    fy = (y + 0.5) / cell - 0.5
    x0 = math.floor(fx)
    y0 = math.floor(fy)
    tx = smooth(fx - x0)
    ty = smooth(fy - y0)

    def at(i, j):
        return hash01(seed, channel, i % period, j % period)

    top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * tx
    bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * tx
    return top + (bottom - top) * ty


def fractal(seed, channel, size, x, y):
    """Octaves from a quarter of the side down to single pixels, each half
    the weight of the one before; in [0, 1)."""
    total = 0.0
    weight = 1.0
    weights = 0.0
    cell = size // 4
    while cell >= 1:
        total += weight * value_noise(seed, channel, size, cell, x, y)
        weights += weight
        weight *= 0.5
        cell //= 2
    return total / weights


def stretch(v):
    """Spreads the octaves' sum, which crowds the middle, over [0, 1]."""
    return min(1.0, max(0.0, (v - 0.5) * 2.2 + 0.5))


def byte(v):
    return min(255, max(0, int(round(v))))


def mix(a, b, t):
    return a + (b - a) * t


def surface(seed, size, colour):
    """`colour(r, g, b)` turns three noise fields of one seed into a pixel."""
    return [
        [colour(*(stretch(fractal(seed, c, size, x, y)) for c in range(3))) for x in range(size)]
        for y in range(size)
    ]


def crystal():
    def colour(a, b, c):
        return (byte(mix(70, 160, a)), byte(mix(60, 140, b * 0.6 + a * 0.4)), byte(mix(150, 245, c)))
    return surface(13, 16, colour)


def grass():
    def colour(a, b, c):
        return (byte(mix(25, 105, a * 0.7 + b * 0.3)), byte(mix(90, 175, b)), byte(mix(40, 85, c * 0.5 + b * 0.5)))
    return surface(11, 16, colour)


def rock():
    def colour(a, b, c):
        grey = mix(108, 152, a)
        return (byte(grey + (b - 0.5) * 8), byte(grey + (b - 0.5) * 6), byte(grey + (c - 0.5) * 10))
    return surface(12, 16, colour)


def crumbling():
    """Dry clay, brick red to brown, split by dark cracks: the wandering line
    where a coarse noise field crosses its middle, widened a pixel. Neither
    race's colour, nor the rock's grey, so a slab that will give way reads as
    one from afar."""
    size = 32
    field = [[value_noise(31, 0, size, 8, x, y) * 0.7 + value_noise(31, 1, size, 4, x, y) * 0.3 for x in range(size)]
             for y in range(size)]

    def crack(x, y):
        v = field[y][x] - 0.5
        for dx, dy in ((1, 0), (0, 1)):
            if (field[(y + dy) % size][(x + dx) % size] - 0.5) * v <= 0:
                return True
        return False

    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            if crack(x, y):
                row.append((48, 26, 20))
                continue
            a = stretch(fractal(32, 0, size, x, y))
            b = stretch(fractal(32, 1, size, x, y))
            row.append((byte(mix(128, 176, a)), byte(mix(62, 92, a * 0.6 + b * 0.4)), byte(mix(44, 62, b))))
        rows.append(row)
    return rows


def spikes():
    """A spike, 4 x 16, its point in the top row: hazard red, dark at the
    base, brightening to a pale point. Red is neither race's colour nor the
    crumbling clay's, and dark enough to show on a white sky while its point
    shows in the dark."""
    rows = []
    for y in range(16):
        t = 1 - y / 15  # 1 at the point
        if t < 0.75:
            colour = tuple(mix(a, b, t / 0.75) for a, b in zip((150, 18, 22), (236, 48, 36)))
        else:
            colour = tuple(mix(a, b, (t - 0.75) / 0.25) for a, b in zip((236, 48, 36), (255, 190, 160)))
        rows.append([tuple(byte(c) for c in colour)] * 4)
    return rows


RACE_COLOURS = ((200, 118, 36), (84, 46, 150))  # the players' bodies: amber for race 0, violet for race 2


LOOK_GUTTER = 8  # rows repeating a look's edge row above and below it


def race_platform():
    """Four 16 x 16 looks stacked from the bottom, where a texture offset of 0
    starts: race 0 solid, race 0 passable, race 2 solid, race 2 passable,
    each in a band of 32 rows between two gutters of 8 rows that repeat its
    edge rows. A look is sampled from its band's 8th row to its 24th (offset
    band / 4 + 1 / 16, scale 1 / 8), so filtering at its edges, down to the
    third mip level, reads its own rim and never the look beside it.
    Solid is the race's own colour, grained and rimmed; passable is the same
    rim, broken, round a washed-out inside crossed by thin stripes of the
    colour, so what lets the player through reads as hollow."""
    rows = []
    for seed, colour in reversed(list(enumerate(RACE_COLOURS))):
        for passable in (True, False):
            look = []
            for y in range(16):
                row = []
                for x in range(16):
                    grain = stretch(fractal(21 + seed, 0, 16, x, y))
                    rim = x in (0, 15) or y in (0, 15)
                    if not passable:
                        shade = 1.25 if rim else 0.85 + 0.3 * grain
                        row.append(tuple(byte(c * shade) for c in colour))
                    elif rim and (x + y) % 4 < 2:
                        row.append(tuple(byte(c * 1.25) for c in colour))
                    elif not rim and (x + y) % 6 == 0:
                        row.append(tuple(byte(mix(c, 255, 0.35)) for c in colour))
                    else:
                        row.append(tuple(byte(mix(c, 255, 0.82)) for c in colour))
                look.append(row)
            rows += [look[0]] * LOOK_GUTTER + look + [look[-1]] * LOOK_GUTTER
    return rows


def grey(rows):
    return [[(v, v, v) for v in row] for row in rows]


def radial(size, coverage):
    """A grey square whose samples are coverage(r), r the distance of the
    pixel's centre from the middle in half sides (1 at an edge's middle)."""
    half = size / 2
    return grey([[byte(255 * coverage(math.hypot(x + 0.5 - half, y + 0.5 - half) / half)) for x in range(size)]
                 for y in range(size)])


def vignette():
    return radial(32, lambda r: 1.0 - smooth(min(1.0, max(0.0, (r / math.sqrt(2.0) - 0.5) / 0.5))))


def overlay():
    light, dark = (140, 128, 116), (132, 120, 108)
    return [[dark if y % 2 else light for _ in range(32)] for y in range(32)]


def puff():
    return radial(16, lambda r: max(0.0, 1.0 - r) ** 1.5)


def streak():
    size = 16
    rows = []
    for y in range(size):
        t = (y + 0.5 - size / 2) / (size / 2)
        along = 1.0 - t * t
        row = []
        for x in range(size):
            across = {7: 1.0, 8: 1.0, 6: 1.0 / 3.0, 9: 1.0 / 3.0}.get(x, 0.0)
            row.append(byte(191 * along * across))
        rows.append(row)
    return grey(rows)


def sparks():
    cell = 16
    width, height = 4 * cell, 2 * cell
    rows = [[0] * width for _ in range(height)]
    for k in range(8):
        scale = 1.0 - k * 0.11
        ox, oy = (k % 4) * cell, (k // 4) * cell
        arm = (cell / 2) * scale
        for y in range(cell):
            for x in range(cell):
                dx = abs(x + 0.5 - cell / 2)
                dy = abs(y + 0.5 - cell / 2)
                # Two thin arms across the middle and a round core.
                horizontal = max(0.0, 1.0 - dx / arm) * max(0.0, 1.0 - dy / 1.2)
                vertical = max(0.0, 1.0 - dy / arm) * max(0.0, 1.0 - dx / 1.2)
                core = max(0.0, 1.0 - math.hypot(dx, dy) / (2.2 * scale))
                rows[oy + y][ox + x] = byte(255 * min(1.0, max(horizontal, vertical) + 1.5 * core))
    return grey(rows)


def sky():
    top, bottom = (143, 200, 255), (255, 244, 208)
    rows = []
    for y in range(16):
        colour = tuple(int(a + (b - a) * y / 15) for a, b in zip(top, bottom))
        rows.append([colour] * 4)
    return rows


def loading_icon(frame):
    """Ten dots on a ring; dot `frame` is lit and the ones behind it fade
    from cyan to a dim green, so the light seems to run clockwise."""
    size, dots, ring, radius = 32, 10, 11.0, 2.6
    background = (24, 24, 32)
    lit, dim = (110, 230, 255), (33, 60, 38)
    centres = []
    for d in range(dots):
        angle = 2 * math.pi * d / dots
        centres.append((size / 2 + ring * math.sin(angle), size / 2 - ring * math.cos(angle)))
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            colour = background
            for d, (cx, cy) in enumerate(centres):
                if math.hypot(x + 0.5 - cx, y + 0.5 - cy) <= radius:
                    behind = (frame - d) % dots
                    t = min(1.0, behind / 6.0)
                    colour = tuple(byte(mix(a, b, t)) for a, b in zip(lit, dim))
            row.append(colour)
        rows.append(row)
    return rows


def ppm(description, rows):
    lines = ["P3", f"# Made by {COMMAND}: rerun it, do not edit."]
    lines += ["# " + line for line in description.split("\n")]
    lines.append(f"{len(rows[0])} {len(rows)}")
    lines.append("255")
    for row in rows:
        lines.append("  ".join(f"{r} {g} {b}" for r, g, b in row))
    return "\n".join(lines) + "\n"


TEXTURES = [
    ("crystal", "Crystal for the caverns: 16 x 16 tiling noise, blue to violet.", crystal),
    ("grass", "Grass on the playable levels' ground: 16 x 16 tiling noise, muted greens.", grass),
    ("rock", "Rock for cliffs and ledges: 16 x 16 tiling noise, nearly grey.", rock),
    ("crumbling", "Crumbling slabs: 32 x 32 tiling dry clay, brick red to brown, split by\n"
                  "dark cracks.", crumbling),
    ("spikes", "Spikes: a 4 x 16 gradient from a dark hazard red at the base to a pale point\n"
               "in the top row.", spikes),
    ("vignette", "The vignette mask, 32 x 32: white inside half the way to the corners,\n"
                 "falling smoothly (smoothstep of the distance) to black in the corners.", vignette),
    ("overlay", "The overlay, 32 x 32: a warm grey (mid-grey leaves the frame as it is)\n"
                "with every second row a little darker, like the lines of an old screen.", overlay),
    ("puff", "A soft round puff: full in the middle, nothing at the edge. Grey: the\n"
             "particle material reads one channel as coverage.", puff),
    ("streak", "A rain streak: a thin vertical line down the middle, fading at its ends.", streak),
    ("sparks", "Eight spark shapes, four across and two down, each a four-pointed star\n"
               "a little smaller than the one before it, left to right, then the next row.", sparks),
    ("sky", "The sky behind the menu and the start: a 4 x 16 gradient, light blue to pale gold.", sky),
    ("race_platform", "The race platforms' looks, 16 x 16 each from the bottom: race 0 solid (amber),\n"
                      "race 0 passable, race 2 solid (violet), race 2 passable, each between\n"
                      "two gutters of 8 rows repeating its edge rows. A platform's frame\n"
                      "animation picks the look by its texture offset.", race_platform),
] + [
    (f"loading_icon{n}", f"Frame {n} of the loading icon: ten dots, the lit one going round.",
     lambda n=n: loading_icon(n))
    for n in range(10)
]


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "content", "textures")
    os.makedirs(folder, exist_ok=True)
    for name, description, draw in TEXTURES:
        with open(os.path.join(folder, name + ".ppm"), "w", newline="\n") as out:
            out.write(ppm(description, draw()))


if __name__ == "__main__":
    main()

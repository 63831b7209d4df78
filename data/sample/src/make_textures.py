#!/usr/bin/python3
"""Writes the textures of the sample's third-generation map arches
(textures/arch_*.png, 64 x 64) into the game directory named on the command
line, with numpy and Pillow; the build runs it (data/sample/CMakeLists.txt).

The map names its textures arch_stone, arch_floor, arch_metal, arch_door and
*arch_water; the map's records drop the liquid's "*", and the engine looks
each up as textures/<name>. Each picture tiles: its noise wraps around.
"""
import numpy as np
from PIL import Image

from sample_art import game_dir, output

GAME = game_dir()
SIZE = 64
rng = np.random.default_rng(46)


def noise(scale):
    """Smooth noise that wraps at the edges: random values on a coarse grid,
    blended between grid points with a cosine, in -1..1."""
    cells = SIZE // scale
    grid = rng.uniform(-1, 1, (cells, cells))
    t = (np.arange(SIZE) % scale) / scale
    w = (1 - np.cos(np.pi * t)) / 2
    i0 = np.arange(SIZE) // scale
    i1 = (i0 + 1) % cells
    rows = grid[i0][:, i0] * (1 - w)[None, :] + grid[i0][:, i1] * w[None, :]
    rows1 = grid[i1][:, i0] * (1 - w)[None, :] + grid[i1][:, i1] * w[None, :]
    return rows * (1 - w)[:, None] + rows1 * w[:, None]


def grain():
    return noise(16) * 0.5 + noise(8) * 0.3 + noise(4) * 0.2


def save(name, rgb):
    Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8), 'RGB').save(output(GAME, 'textures/%s.png' % name))


y, x = np.mgrid[0:SIZE, 0:SIZE]

# Stone: courses of blocks 16 high, every other course shifted by half a block.
shift = np.where((y // 16) % 2 == 1, 16, 0)
mortar = ((y % 16) < 2) | (((x + shift) % 32) < 2)
base = 120 + 28 * grain()
stone = np.stack([base * 1.05, base * 0.95, base * 0.82], axis=-1)
stone[mortar] = [70, 66, 60]
save('arch_stone', stone)

# Floor: square tiles of two shades with dark joints.
checker = ((x // 32) + (y // 32)) % 2
tone = np.where(checker == 1, 150, 118) + 18 * grain()
floor = np.stack([tone * 1.0, tone * 0.88, tone * 0.7], axis=-1)
floor[(x % 32 < 1) | (y % 32 < 1)] = [50, 44, 36]
save('arch_floor', floor)

# Metal: brushed grey-blue plates with a seam and rivets.
brushed = 135 + 10 * noise(4)[:, :1] + 8 * grain()
metal = np.stack([brushed * 0.85, brushed * 0.92, brushed * 1.05], axis=-1)
metal[(y % 32) < 2] = [60, 66, 76]
rivets = ((x % 16) - 8) ** 2 + ((y % 32) - 17) ** 2 <= 3
metal[rivets] = [200, 210, 225]
save('arch_metal', metal)

# Door: vertical planks of reddish wood held by two iron bands.
plank = (x // 16) % 2
wood = 100 + 14 * plank + 20 * noise(8)[:1, :] + 12 * noise(4)
door = np.stack([wood * 1.2, wood * 0.78, wood * 0.5], axis=-1)
door[(x % 16) < 1] = [48, 30, 20]
door[((y >= 10) & (y < 14)) | ((y >= 50) & (y < 54))] = [80, 80, 88]
save('arch_door', door)

# Water: deep blue-green with lighter ripples.
ripple = np.sin(2 * np.pi * (x + 6 * noise(16)) / 32) * np.sin(2 * np.pi * (y + 6 * noise(16)) / 32)
water = np.stack([18 + 12 * ripple, 60 + 24 * ripple, 80 + 28 * ripple], axis=-1) + 6 * grain()[..., None]
save('arch_water', water)

#!/usr/bin/python3
"""Writes the sample game's menu pictures (kv1/gfx/...) with Pillow: run from
data/sample, and commit what it writes.

The item pictures hold their labels 20 pixels apart, one per menu row; the
titles are plain labels on a dark band; the framed-box tiles are 8 x 8.
"""
from PIL import Image, ImageDraw, ImageFont

FONT = ImageFont.load_default()
GOLD = (230, 190, 90, 255)
DARK = (40, 24, 16, 255)


def labels(name, items, width=200):
    img = Image.new('RGBA', (width, 20 * len(items)), (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    for i, text in enumerate(items):
        draw.text((4, 20 * i + 4), text, font=FONT, fill=GOLD)
    img.save('kv1/gfx/%s.png' % name)


def title(name, text):
    width = max(96, FONT.getbbox(text)[2] + 24)
    img = Image.new('RGBA', (width, 24), DARK)
    ImageDraw.Draw(img).text((12, 6), text, font=FONT, fill=GOLD)
    img.save('kv1/gfx/%s.png' % name)


labels('mainmenu', ['Single Player', 'Multiplayer', 'Options', 'Help', 'Quit'])
labels('sp_menu', ['New Game', 'Load', 'Save'])
labels('mp_menu', ['Join a Game', 'New Game', 'Setup'])
for name, text in (('ttl_main', 'MAIN MENU'), ('ttl_sgl', 'SINGLE PLAYER'), ('p_multi', 'MULTIPLAYER'),
                   ('p_option', 'OPTIONS'), ('p_load', 'LOAD GAME'), ('p_save', 'SAVE GAME'),
                   ('ttl_cstm', 'CUSTOMIZE CONTROLS'), ('vidmodes', 'VIDEO MODES')):
    title(name, text)

plaque = Image.new('RGBA', (32, 144), DARK)
ImageDraw.Draw(plaque).rectangle((2, 2, 29, 141), outline=GOLD)
plaque.save('kv1/gfx/mplaque.png')

# The spinning marker: a dot going round in six steps.
for frame in range(6):
    img = Image.new('RGBA', (16, 16), (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    offsets = ((4, 0), (8, 4), (8, 8), (4, 12), (0, 8), (0, 4))
    x, y = offsets[frame]
    draw.ellipse((x + 2, y + 2, x + 6, y + 6), fill=GOLD)
    img.save('kv1/gfx/menudot%d.png' % (frame + 1))

# Framed-box tiles: corners, edges and the fill.
for tile in ('tl', 'tm', 'tr', 'ml', 'mm', 'mm2', 'mr', 'bl', 'bm', 'br'):
    width = 16 if tile[0] in 'tmb' and tile[1:] in ('m', 'm2') else 8
    img = Image.new('RGBA', (width, 8), DARK)
    draw = ImageDraw.Draw(img)
    if tile[0] == 't':
        draw.line((0, 1, width, 1), fill=GOLD)
    if tile[0] == 'b':
        draw.line((0, 6, width, 6), fill=GOLD)
    if tile[1] == 'l':
        draw.line((1, 0, 1, 8), fill=GOLD)
    if tile[1] == 'r':
        draw.line((6, 0, 6, 8), fill=GOLD)
    img.save('kv1/gfx/box_%s.png' % tile)

bigbox = Image.new('RGBA', (72, 72), DARK)
ImageDraw.Draw(bigbox).rectangle((1, 1, 70, 70), outline=GOLD)
bigbox.save('kv1/gfx/bigbox.png')

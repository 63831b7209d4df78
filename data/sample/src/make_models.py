#!/usr/bin/python3
"""Writes the sample game's models (progs/...) into the game directory named
on the command line; the build runs it (data/sample/CMakeLists.txt).

banner.mdl: one two-sided panel, 32 units wide and 64 high, facing along -x.
Frame "left" holds it left of the origin, frame "right" right of it, so the
program's flapping is plain to see. Its 32 x 64 skin is a picture in the
built-in palette's colours: a gold field, a blue border and a blue anvil
under a red flame (not too bright: the map's light brightens it).

player.mdl: the players' figure, boxes for legs, body, arms, a helmet with a
visor facing +x, standing on z -24 and reaching z 32 (the player's box), in
a purple suit. The skin is also written as player.mdl_0.png, which the
engine takes in place of the palette skin, so that the suit keeps its
colour; the palette copy is the nearest the built-in palette has.

health.mdl: the health pack, a white box 24 units square and 14 high with a
red cross on its top and sides, turning as it waits (model flag 8).
"""
from PIL import Image, ImageDraw

from sample_art import Mesh, game_dir, kvpo, output, to_indexes

GAME = game_dir()


def banner_skin():
    skin = Image.new('RGB', (32, 64), (200, 170, 60))
    draw = ImageDraw.Draw(skin)
    draw.rectangle((0, 0, 31, 63), outline=(50, 70, 170), width=2)
    # The flame.
    draw.polygon([(16, 10), (22, 22), (19, 30), (13, 30), (10, 22)], fill=(190, 50, 40))
    draw.polygon([(16, 17), (19, 25), (16, 29), (13, 25)], fill=(240, 150, 60))
    # The anvil: horn, face, waist and foot.
    draw.polygon([(4, 34), (27, 34), (27, 39), (9, 39)], fill=(50, 70, 170))
    draw.rectangle((12, 39, 20, 46), fill=(50, 70, 170))
    draw.rectangle((8, 46, 24, 50), fill=(50, 70, 170))
    return skin


def banner():
    # Both windings: the panel shows from either side, the picture upright
    # and unmirrored on both.
    frames = []
    for name, y0 in (('left', -32), ('right', 0)):
        mesh = Mesh()
        y1 = y0 + 32
        # Corners from the bottom left as each side's viewer sees them.
        mesh.quad([(0, y1, 8), (0, y0, 8), (0, y0, 72), (0, y1, 72)], (0, 0, 31, 63), (-1, 0, 0))
        mesh.quad([(0, y0, 8), (0, y1, 8), (0, y1, 72), (0, y0, 72)], (0, 0, 31, 63), (1, 0, 0))
        frames.append((name, mesh.corners))
    return kvpo(to_indexes(banner_skin()), (32, 64), frames, mesh.triangles, (1, 1, 1), (-32, -32, 0))


# The player's skin: one rectangle (left, top, right, bottom) per part.
SUIT, SUIT_DARK, HELMET, VISOR, BELT = (200, 40, 190), (96, 28, 112), (150, 56, 160), (70, 220, 240), (60, 50, 70)
PLAYER_SKIN = {
    'legs': (0, 0, 15, 23), 'body': (16, 0, 39, 23), 'arms': (40, 0, 47, 23), 'helmet': (48, 0, 63, 15),
    'visor': (48, 16, 63, 31), 'chest': (16, 24, 39, 47),
}


def player_skin():
    skin = Image.new('RGB', (64, 48), (0, 0, 0))
    draw = ImageDraw.Draw(skin)
    r = PLAYER_SKIN
    draw.rectangle(r['legs'], fill=SUIT_DARK)
    draw.rectangle(r['body'], fill=SUIT)
    draw.rectangle((16, 18, 39, 21), fill=BELT)
    draw.rectangle(r['arms'], fill=SUIT)
    draw.rectangle(r['helmet'], fill=HELMET)
    draw.rectangle(r['visor'], fill=HELMET)
    draw.rectangle((50, 20, 61, 25), fill=VISOR)
    # The chest: the suit with a lighter chevron.
    draw.rectangle(r['chest'], fill=SUIT)
    draw.polygon([(20, 28), (28, 36), (36, 28), (36, 32), (28, 40), (20, 32)], fill=(240, 150, 230))
    draw.rectangle((16, 42, 39, 45), fill=BELT)
    return skin


def player():
    r = PLAYER_SKIN
    mesh = Mesh()
    for side in (-1, 1):
        y0, y1 = (2, 9) if side > 0 else (-9, -2)
        mesh.box((-5, y0, -24), (4, y1, 0), {'all': r['legs']})
        y0, y1 = (10, 14) if side > 0 else (-14, -10)
        mesh.box((-3, y0, -2), (3, y1, 18), {'all': r['arms']})
    mesh.box((-6, -10, 0), (5, 10, 20), {'all': r['body'], 'front': r['chest']})
    mesh.box((-5, -6, 20), (6, 6, 32), {'all': r['helmet'], 'front': r['visor']})
    skin = player_skin()
    skin.save(output(GAME, 'progs/player.mdl_0.png'))
    return kvpo(to_indexes(skin), skin.size, [('stand', mesh.corners)], mesh.triangles, (0.25, 0.25, 0.25),
                (-32, -32, -28))


def health_skin():
    skin = Image.new('RGB', (32, 32), (235, 235, 235))
    draw = ImageDraw.Draw(skin)
    draw.rectangle((12, 4, 19, 27), fill=(220, 30, 30))
    draw.rectangle((4, 12, 27, 19), fill=(220, 30, 30))
    return skin


def health():
    mesh = Mesh()
    mesh.box((-12, -12, 0), (12, 12, 14), {'all': (0, 0, 31, 31)})
    skin = health_skin()
    skin.save(output(GAME, 'progs/health.mdl_0.png'))
    return kvpo(to_indexes(skin), skin.size, [('still', mesh.corners)], mesh.triangles, (0.25, 0.25, 0.25),
                (-32, -32, -32), flags=8)


for name, make in (('banner', banner), ('player', player), ('health', health)):
    with open(output(GAME, 'progs/%s.mdl' % name), 'wb') as f:
        f.write(make())

#!/usr/bin/python3
"""Writes the sample game's status-bar and screen pictures (gfx/...) into the
game directory named on the command line, with Pillow; the build runs it
(data/sample/CMakeLists.txt).

Digits are 24 x 24 (gold, the alternate set red), the bars 320 x 24, the
faces 24 x 24 with a frown for each fifth of health lost and a red tint in
pain, the weapon icons 24 x 16, the ammunition and armour icons 24 x 24;
the pause picture 128 x 32.
"""
from PIL import Image, ImageDraw, ImageFont

from sample_art import game_dir, output

GAME = game_dir()

FONT = ImageFont.load_default()
GOLD = (230, 190, 90, 255)
RED = (220, 40, 30, 255)
DARK = (40, 24, 16, 255)
CLEAR = (0, 0, 0, 0)


def big_text(text, size, colour, scale=3):
    """The text in the default bitmap font, scaled up without smoothing."""
    small = Image.new('RGBA', (size[0] // scale, size[1] // scale), CLEAR)
    draw = ImageDraw.Draw(small)
    box = draw.textbbox((0, 0), text, font=FONT)
    x = (small.width - (box[2] - box[0])) // 2 - box[0]
    y = (small.height - (box[3] - box[1])) // 2 - box[1]
    draw.text((x, y), text, font=FONT, fill=colour)
    return small.resize(size, Image.NEAREST)


def save(img, name):
    img.save(output(GAME, 'gfx/%s.png' % name))


for prefix, colour in (('num', GOLD), ('anum', RED)):
    for digit in range(10):
        save(big_text(str(digit), (24, 24), colour), '%s_%d' % (prefix, digit))
    save(big_text('-', (24, 24), colour), '%s_minus' % prefix)
save(big_text(':', (24, 24), GOLD), 'num_colon')
save(big_text('/', (24, 24), GOLD), 'num_slash')

for name in ('sbar', 'ibar', 'scorebar'):
    bar = Image.new('RGBA', (320, 24), DARK)
    ImageDraw.Draw(bar).rectangle((0, 0, 319, 23), outline=GOLD)
    save(bar, name)

for n in range(1, 6):
    for pain in (False, True):
        face = Image.new('RGBA', (24, 24), CLEAR)
        draw = ImageDraw.Draw(face)
        draw.ellipse((1, 1, 22, 22), fill=(200, 120, 120, 255) if pain else (210, 170, 120, 255), outline=DARK)
        draw.rectangle((7, 8, 8, 9), fill=DARK)
        draw.rectangle((15, 8, 16, 9), fill=DARK)
        drop = n - 1  # face1 smiles, face5 frowns
        draw.line((7, 16 + drop // 2, 12, 18 - drop // 2, 16, 16 + drop // 2), fill=DARK)
        save(face, 'face_p%d' % n if pain else 'face%d' % n)
for name, colour in (('face_invis', (120, 120, 120, 160)), ('face_invul2', (230, 60, 40, 255)),
                     ('face_inv2', (160, 60, 60, 160)), ('face_quad', (60, 90, 230, 255))):
    face = Image.new('RGBA', (24, 24), CLEAR)
    ImageDraw.Draw(face).ellipse((1, 1, 22, 22), fill=colour, outline=DARK)
    save(face, name)

for name, label, colour in (('sb_shells', 'S', (200, 120, 40, 255)), ('sb_nails', 'N', (150, 150, 160, 255)),
                            ('sb_rocket', 'R', (180, 60, 40, 255)), ('sb_cells', 'C', (80, 160, 220, 255)),
                            ('sb_armor1', 'A', (60, 160, 60, 255)), ('sb_armor2', 'A', (200, 180, 40, 255)),
                            ('sb_armor3', 'A', (200, 50, 40, 255)), ('disc', 'X', (230, 60, 40, 255))):
    icon = Image.new('RGBA', (24, 24), colour)
    icon.alpha_composite(big_text(label, (24, 24), DARK))
    save(icon, name)

for word, label in (('shotgun', 'SG'), ('sshotgun', 'SSG'), ('nailgun', 'NG'), ('snailgun', 'SNG'),
                    ('rlaunch', 'GL'), ('srlaunch', 'RL'), ('lightng', 'LG')):
    for prefix, colour in [('inv', GOLD), ('inv2', (255, 255, 255, 255))] + \
            [('inva%d' % f, (255, 230 - 30 * f, 120, 255)) for f in range(1, 6)]:
        save(big_text(label, (24, 16), colour, scale=1), '%s_%s' % (prefix, word))

for name, colour in (('sb_key1', (150, 150, 160, 255)), ('sb_key2', (230, 190, 90, 255)),
                     ('sb_invis', (120, 120, 120, 255)), ('sb_invuln', (230, 60, 40, 255)),
                     ('sb_suit', (60, 160, 60, 255)), ('sb_quad', (60, 90, 230, 255))):
    item = Image.new('RGBA', (16, 16), CLEAR)
    ImageDraw.Draw(item).ellipse((2, 2, 13, 13), fill=colour, outline=DARK)
    save(item, name)
for k in range(1, 5):
    sigil = Image.new('RGBA', (8, 16), CLEAR)
    ImageDraw.Draw(sigil).rectangle((1, 2 * k, 6, 15), fill=RED)
    save(sigil, 'sb_sigil%d' % k)

title = Image.new('RGBA', (160, 24), DARK)
ImageDraw.Draw(title).text((48, 6), 'RANKING', font=FONT, fill=GOLD)
save(title, 'ranking')

# Shown in the middle of the screen while the game is paused.
paused = Image.new('RGBA', (128, 32), DARK)
ImageDraw.Draw(paused).rectangle((0, 0, 127, 31), outline=GOLD)
paused.alpha_composite(big_text('PAUSED', (120, 24), GOLD, scale=2), (4, 4))
save(paused, 'pause')

#!/usr/bin/python3
"""Writes the sample game's menu pictures (gfx/...) into the game directory
named on the command line, with Pillow; the build runs it
(data/sample/CMakeLists.txt).

The item pictures hold their labels 20 pixels apart, one per menu row; the
titles are plain labels on a dark band; the framed-box tiles are 8 x 8; the
six help pages (help0 to help5, 320 x 200) tell the controls, the console,
the maps, playing together and what the sample holds.
"""
from PIL import Image, ImageDraw, ImageFont

from sample_art import game_dir, output

GAME = game_dir()

FONT = ImageFont.load_default()
GOLD = (230, 190, 90, 255)
DARK = (40, 24, 16, 255)


def labels(name, items, width=200):
    img = Image.new('RGBA', (width, 20 * len(items)), (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    for i, text in enumerate(items):
        draw.text((4, 20 * i + 4), text, font=FONT, fill=GOLD)
    img.save(output(GAME, 'gfx/%s.png' % name))


def title(name, text):
    width = max(96, FONT.getbbox(text)[2] + 24)
    img = Image.new('RGBA', (width, 24), DARK)
    ImageDraw.Draw(img).text((12, 6), text, font=FONT, fill=GOLD)
    img.save(output(GAME, 'gfx/%s.png' % name))


labels('mainmenu', ['Single Player', 'Multiplayer', 'Options', 'Help', 'Quit'])
labels('sp_menu', ['New Game', 'Load', 'Save'])
labels('mp_menu', ['Join a Game', 'New Game', 'Setup'])
for name, text in (('ttl_main', 'MAIN MENU'), ('ttl_sgl', 'SINGLE PLAYER'), ('p_multi', 'MULTIPLAYER'),
                   ('p_option', 'OPTIONS'), ('p_load', 'LOAD GAME'), ('p_save', 'SAVE GAME'),
                   ('ttl_cstm', 'CUSTOMIZE CONTROLS'), ('vidmodes', 'VIDEO MODES')):
    title(name, text)

plaque = Image.new('RGBA', (32, 144), DARK)
ImageDraw.Draw(plaque).rectangle((2, 2, 29, 141), outline=GOLD)
plaque.save(output(GAME, 'gfx/mplaque.png'))

# The spinning marker: a dot going round in six steps.
for frame in range(6):
    img = Image.new('RGBA', (16, 16), (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    offsets = ((4, 0), (8, 4), (8, 8), (4, 12), (0, 8), (0, 4))
    x, y = offsets[frame]
    draw.ellipse((x + 2, y + 2, x + 6, y + 6), fill=GOLD)
    img.save(output(GAME, 'gfx/menudot%d.png' % (frame + 1)))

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
    img.save(output(GAME, 'gfx/box_%s.png' % tile))

bigbox = Image.new('RGBA', (72, 72), DARK)
ImageDraw.Draw(bigbox).rectangle((1, 1, 70, 70), outline=GOLD)
bigbox.save(output(GAME, 'gfx/bigbox.png'))

# The help pages: a title band and lines of text (a pair is a key and what
# it does, in two columns), the page number below.
HELP = [
    ('CONTROLS', [('W or Up arrow', 'walk forward'), ('S or Down arrow', 'walk back'),
                  ('Left, Right arrow', 'turn'), ('A, D', 'step left, right'), ('Mouse', 'look around'),
                  ('Space', 'jump'), ('Ctrl, left button', 'fire'), ('1', 'set off an explosion'),
                  ('Shift', 'run'), ('Alt and arrows', 'step sideways')]),
    ('MORE KEYS', [('` or ~', 'open, close the console'), ('T', 'chat to everyone'), ('Y', 'chat to your team'),
                   ('Tab', 'show the scores'), ('Pause', 'pause the game'), ('F12', 'take a screenshot'),
                   ('Page Up, Down', 'look up, down'), ('End', 'centre the view'), ('Escape', 'the menu')]),
    ('THE CONSOLE', ['Type a command and press Enter:', ('  map start', 'the first map'),
                     ('  map arches', 'the third-generation map'), ('  bindlist', 'every key binding'),
                     ('  bind KEY CMD', 'bind a key'), ('  name NAME', 'your name'), ('  quit', 'leave'),
                     'Shift+Escape opens the console too.']),
    ('PLAYING TOGETHER', ['tools/run.sh without a display starts', 'a dedicated server on the start map.',
                          'Join it from another engine with', '  connect HOST:PORT',
                          'using the port the server printed.', 'Each player starts on a deathmatch',
                          'point of their own.']),
    ('THE MAPS', ['start: a hall with a pool, a corridor', 'with a door, and a sky-lit yard with a',
                  'lift. A health pack waits on the dais', 'in the corner, left of the start.', '',
                  'arches: a hall with a pool and a curved', 'arch over a pillar, a corridor with a',
                  'door, and a lit side room.']),
    ('ABOUT', ['The Nightforge sample game.', 'Its programs, maps, pictures, sounds and',
               'models are made from the scripts and', 'texts in data/sample when the engine is',
               'built.']),
]
TEXT = (235, 225, 200, 255)
for page, (heading, lines) in enumerate(HELP):
    img = Image.new('RGBA', (320, 200), DARK)
    draw = ImageDraw.Draw(img)
    draw.rectangle((0, 0, 319, 199), outline=GOLD)
    draw.rectangle((0, 0, 319, 20), fill=(70, 44, 28, 255), outline=GOLD)
    draw.text((12, 5), heading, font=FONT, fill=GOLD)
    for i, line in enumerate(lines):
        y = 28 + 14 * i
        if isinstance(line, tuple):
            draw.text((12, y), line[0], font=FONT, fill=GOLD)
            draw.text((132, y), line[1], font=FONT, fill=TEXT)
        else:
            draw.text((12, y), line, font=FONT, fill=TEXT)
    draw.text((232, 186), 'page %d of %d' % (page + 1, len(HELP)), font=FONT, fill=GOLD)
    img.save(output(GAME, 'gfx/help%d.png' % page))

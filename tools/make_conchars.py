#!/usr/bin/python3
"""Writes engine/hud/draw_conchars.inc: the built-in console font, a 256 x 256
8-bit greyscale run-length-encoded TGA of 16 x 16 cells (cell = character
code). Letters, digits and punctuation are drawn from DejaVu Sans Mono Bold
(Bitstream Vera licence); the underscore, the cursors, bullets, arrows and the
menu slider's cells are drawn here.

Each glyph is drawn on a cell of its own and pasted, so no ink leaves its
cell, and a one-texel border stays empty, so that no neighbour shows when
the texture is filtered. The engine draws every character one cell wide
(there is no width file), so the font's advance is stretched over the
cell's inner 14 columns; the rows of every glyph share one baseline."""
import sys
from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
CELL = 16
INNER = 14  # columns and rows inside the empty border
SUPER = 8   # glyphs are drawn this many times larger, then averaged down

ASCII = [chr(c) for c in range(33, 127) if chr(c) != "_"]
face = ImageFont.truetype(FONT, 100)


def ink_box(c):
    """The character's ink, relative to the left end of its baseline."""
    canvas = Image.new("L", (300, 300), 0)
    ImageDraw.Draw(canvas).text((100, 200), c, fill=255, font=face, anchor="ls")
    box = canvas.getbbox()
    return box[0] - 100, box[1] - 200, box[2] - 100, box[3] - 200


# One box around every drawn character's ink: its rows map onto the cell's
# inner rows (so they share the baseline) and its columns onto the inner
# columns.
boxes = [ink_box(c) for c in ASCII]
left, top = min(b[0] for b in boxes), min(b[1] for b in boxes)
right, bottom = max(b[2] for b in boxes), max(b[3] for b in boxes)
BASELINE = round(INNER * -top / (bottom - top))  # the first inner row below the baseline


def font_glyph(c):
    big = Image.new("L", (right - left, bottom - top), 0)
    ImageDraw.Draw(big).text((-left, -top), c, fill=255, font=face, anchor="ls")
    return big.resize((INNER, INNER), Image.BOX)


def drawn_glyph(paint):
    """A glyph drawn here: paint(draw, unit) draws on a supersampled inner
    area where unit is one cell texel."""
    big = Image.new("L", (INNER * SUPER, INNER * SUPER), 0)
    paint(ImageDraw.Draw(big), SUPER)
    return big.resize((INNER, INNER), Image.BOX)


def rect(x0, y0, x1, y1):
    """Texels x0..x1-1, y0..y1-1 of the inner area, filled."""
    return lambda d, u: d.rectangle((x0 * u, y0 * u, x1 * u - 1, y1 * u - 1), fill=255)


# The underscore: two rows at the foot of the cell, one row clear of the
# baseline, so that it shows at half size and never touches the letters.
UNDERSCORE = (BASELINE + 1, BASELINE + 3)
assert UNDERSCORE[1] <= INNER


def underscore(d, u):
    rect(0, UNDERSCORE[0], INNER, UNDERSCORE[1])(d, u)


def bullet(d, u):
    d.ellipse((4 * u, 4 * u, 10 * u - 1, 10 * u - 1), fill=255)


def arrow_right(d, u):
    d.polygon([(3 * u, 2 * u), (12 * u, 7 * u), (3 * u, 12 * u)], fill=255)


def arrow_left(d, u):
    d.polygon([(13 * u, 5 * u), (5 * u, 5 * u), (5 * u, 2 * u), (0, 7 * u), (5 * u, 12 * u), (5 * u, 9 * u),
               (13 * u, 9 * u)], fill=255)


def cursor_line(d, u):
    rect(2, UNDERSCORE[0], INNER - 2, UNDERSCORE[1])(d, u)


# The slider: its track runs through the middle rows of the ends and of the
# cells between; the knob stands taller than the track.
TRACK = (6, 8)


def slider_end(left_end):
    def paint(d, u):
        rect(0, TRACK[0], INNER, TRACK[1])(d, u)
        post = (0, 3) if left_end else (INNER - 3, INNER)
        rect(post[0], 2, post[1], 12)(d, u)
    return paint


def slider_knob(d, u):
    d.rounded_rectangle((2 * u, 1 * u, 12 * u - 1, 13 * u - 1), radius=3 * u, fill=255)


# Cells that are not the character of their code (code & 127 for the upper
# half), by code.
DRAWN = {
    1: bullet, 10: cursor_line, 11: rect(1, 1, 13, 13), 12: bullet, 13: arrow_right,
    127: arrow_left,
    128: slider_end(True), 129: rect(0, TRACK[0], INNER, TRACK[1]), 130: slider_end(False), 131: slider_knob,
}
CHARS = {16: "[", 17: "]", 29: "<", 30: "-", 31: ">"}


def glyph(code):
    if code in DRAWN:
        return drawn_glyph(DRAWN[code])
    c = code & 127
    if c == 95:
        return drawn_glyph(underscore)
    if c in DRAWN and code > 131:
        return drawn_glyph(DRAWN[c])
    if 32 < c < 127:
        return font_glyph(chr(c))
    if c in CHARS:
        return font_glyph(CHARS[c])
    return None


img = Image.new("L", (256, 256), 0)
for code in range(256):
    g = glyph(code)
    if g:
        img.paste(g, ((code % 16) * CELL + 1, (code // 16) * CELL + 1))

# Run-length encoding by hand (Pillow's TGA writer may not compress).
px = list(img.getdata())
out = bytearray([0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 8, 0x20])
for row in range(256):
    line = px[row * 256:(row + 1) * 256]
    i = 0
    while i < 256:
        run = 1
        while i + run < 256 and run < 128 and line[i + run] == line[i]:
            run += 1
        if run > 1:
            out += bytes([0x80 | (run - 1), line[i]])
            i += run
            continue
        raw = 1
        while i + raw < 256 and raw < 128 and (i + raw + 1 >= 256 or line[i + raw] != line[i + raw + 1]):
            raw += 1
        out += bytes([raw - 1]) + bytes(line[i:i + raw])
        i += raw

with open(sys.argv[1] if len(sys.argv) > 1 else "engine/hud/draw_conchars.inc", "w") as f:
    f.write("// Generated by tools/make_conchars.py: %d bytes.\n" % len(out))
    for k in range(0, len(out), 24):
        f.write(" ".join("0x%02x," % b for b in out[k:k + 24]) + "\n")
print(len(out))

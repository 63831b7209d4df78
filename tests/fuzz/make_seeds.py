#!/usr/bin/python3
"""Writes the small seed corpus of every fuzz target: OUT/<target>/<name>.

    make_seeds.py OUT NFASM

Pictures come from Pillow, zip packs from zipfile, programs from our
assembler (NFASM, the nfasm program); the other formats are packed here
with struct. Every seed is a few hundred bytes at most, so the fuzzer
starts from well-formed files of each kind and mutates from there.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

from PIL import Image

out_dir, nfasm = sys.argv[1], sys.argv[2]


def put(target, name, data):
    os.makedirs(os.path.join(out_dir, target), exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(out_dir, target, name), "wb") as f:
        f.write(data)


def picture(mode, size=(4, 3)):
    img = Image.new(mode, size)
    for y in range(size[1]):
        for x in range(size[0]):
            v = (x * 60 + y * 90) % 256
            img.putpixel((x, y), {"L": v, "P": v, "RGB": (v, 255 - v, x * 40),
                                  "RGBA": (v, 255 - v, x * 40, y * 80)}[mode])
    return img


def saved(img, fmt, **options):
    buf = io.BytesIO()
    img.save(buf, fmt, **options)
    return buf.getvalue()


palette = bytes((i * 7) % 256 for i in range(768))

# ---- text ----
put("info", "player", "name\0player\0\x20\\name\\Ranger\\topcolor\\4\\bottomcolor\\12\\rate\\25000")
put("info", "server", "hostname\0\0\x40\\hostname\\Test server\\maxclients\\8\\mapname\\e1m1\\protocol\\3504")
put("parse", "config", "\x08\x30// settings\nbind w \"+forward\"\nset r_gamma 1.2\n/* block */ seta name \"a\\\"b\"\n")
put("parse", "shader", "\x02\x20textures/wall\n{\n  map $lightmap\n  blendFunc GL_ONE GL_ZERO\n}\n")
put("parse", "colors", "\x24\x50^1red ^x0f0green ^^caret ^7white\n")
put("cmd", "aliases", 'alias greet "echo hi $1"; greet there\nset x 2; toggle x 1 2 3; echo $x $$x\n')
put("cmd", "waits", 'alias w "wait; echo later"; w\ndefer 0 "echo deferred"\ncvarlist x*\n')
put("cmd", "macros", 'set a "echo $b"; set b c; $a\nalias l "echo $* $2- $1"; l one two three\ncmdlist e*\n')
put("entities", "map",
    '\x00{\n"classname" "worldspawn"\n"wad" "gfx\\base.wad"\n"message" "The\\nStart"\n}\n'
    '{\n"classname" "light"\n"light" "200"\n"origin" "1 2 3"\n"_color" "1 0 0"\n}\n'
    '{\n"classname" "info_player_start"\n"angle" "90"\n"enemy" "1"\n}\n'
    '{\n"classname" "func_door"\n"think" "worldspawn"\n"aim" ".origin"\n}\n{\n}\n')
put("entities", "map-hooks", '\x04{\n"classname" "worldspawn"\n}\n{\n"classname" "monster_unknown"\n"origin " "4 5 6"\n}\n')
put("entities", "globals", '\x01"counter" "3"\n"title" "a \\"quoted\\" title"\n"owner_ent" "0"\n'
    '"spot" "1.5 -2 1e10"\n"callback" "worldspawn"\n"which" ".enemy"\n}\n')
put("entities", "edict", '\x0a"classname" "light"\n"nextthink" "0.1"\n"message" "x\\\\y"\n"enemy" "40000"\n}\n')

put("po", "german", '# translation\nmsgid "Hello"\nmsgstr "Hallo"\n\nmsgid ""\n"multi\\n"\n"line"\n'
    'msgstr "mehr\\tzeilig \\"\\101\\""\r\nmsgid "empty"\nmsgstr ""\n')

# ---- messages ----
put("msg", "reads", bytes([12, 1, 2, 4, 8, 0x18, 0xab, 6, 9, 0x4a, 0x5b, 0x8c, 7]) +
    b"\x7f" + struct.pack("<hif", -2, 123456, 1.5) + b"hello\0" + bytes(range(40)))

# ---- network datagrams: a mode byte, then (flags, 16-bit length, bytes) ----
def datagrams(mode, *packets):
    out = bytes([mode])
    for flags, body in packets:
        out += bytes([flags]) + struct.pack("<H", len(body)) + body
    return out

FF = b"\xff\xff\xff\xff"
put("net", "server-texts", datagrams(0x08, (1, FF + b"getchallenge"), (1, FF + b"getinfo abc"), (1, FF + b"getstatus"),
    (1, FF + b"connect\\protocol\\nightforge 3\\challenge\\x"), (5, FF + b"rcon pw status"),
    (1, FF + b"srcon HMAC-MD4 CHALLENGE " + bytes(16) + b" ABCDEFGHIJK echo"), (1, FF + b"extResponse hi")))
put("net", "legacy", datagrams(0x08, (9, struct.pack(">I", 0x80000000 | 12) + b"\x01MORVO\x00\x03"),
    (9, struct.pack(">I", 0x80000000 | 6) + b"\x03\x00"), (9, struct.pack(">I", 0x80000000 | 6) + b"\x04\x00"),
    (0, struct.pack(">I", 0x80000000 | 9) + b"\x81" + struct.pack("<i", 26001)),
    (0, struct.pack(">I", 0x80000000 | 8) + b"\x82no\x00")))
put("net", "client-texts", datagrams(0x00, (0, FF + b"challenge 0123456789a"), (0, FF + b"reject full"),
    (0, FF + b"accept"), (0, FF + b"c123"), (0, FF + b"j"), (0, FF + b"nhello"), (0, FF + b"ping")))
put("net", "connection", datagrams(0x48, (0, struct.pack(">II", 0x00090000 | 12, 0) + b"abcd"),
    (0, struct.pack(">II", 0x00100000 | 10, 5) + b"xy"), (0, struct.pack(">II", 0x00020008, 0)),
    (1, struct.pack(">II", 0x00010000 | 9, 0) + b"z")))
put("net", "mw", datagrams(0x50, (0, struct.pack("<II", 0x80000001, 0) + b"\x01\x02"),
    (1, struct.pack("<IIH", 1, 0, 7) + b"\x04new\x00")))

# ---- server-browser answers: kind byte, sort field, sort flags, body ----
put("browser", "status", b"\x00\x05\x01\\gamename\\Test\\hostname\\^1Red\\clients\\2\\bots\\1\\sv_maxclients\\8\n"
    b"5 20 \"bob\"\n")
put("browser", "info", b"\x01\x01\x02\\mapname\\dm4\\gameversion\\3\\protocol\\3")
put("browser", "mwstatus", b"\x02\x04\x00\\*gamedir\\kv1\\maxclients\\4\n1 2 \"a\"\n")
put("browser", "legacy", b"\x03\x00\x00\x83host:26000\x00Name\x00e1m1\x00\x02\x08\x03")
put("browser", "masters", b"\x04\x00\x00\\\x7f\x00\x00\x01\x69\x87\\\x00\x00\x00\x00\x00\x00\\\xff\xff\xff\xff\x00\x00")
put("browser", "masters-ext", b"\x05\x00\x00/" + bytes(range(16)) + b"\x69\x87\\\x0a\x00\x00\x01\x00\x50")

# ---- server messages to the client: protocol/stage byte, level byte, message ----
def svc(*parts):
    return b"".join(parts)

clmsg_nf7 = svc(b"\x07" + struct.pack("<f", 1.5), b"\x03\x05" + struct.pack("<i", 100),
                b"\x0c\x00abc\x00", b"\x0d\x00player\x00", b"\x05" + struct.pack("<H", 1),
                b"\x39" + struct.pack("<iiH", 3, 1, 2) + b"\x8b\x08" + struct.pack("<fffB", 1, 2, 3, 1)
                + struct.pack("<H", 0x8000),
                b"\x17\x05" + struct.pack("<H", 2) + struct.pack("<ffffff", 0, 0, 0, 9, 9, 9),
                b"\x09echo hi\n\x00", b"\x0f" + struct.pack("<HB", 0x8020, 0x08) + struct.pack("<fH", 3, 90))
put("cl_parse", "nf7-mixed", bytes([0x46, 0x00]) + clmsg_nf7)
clmsg_morvo = svc(b"\x07" + struct.pack("<f", 2.0), b"\x91\x40" + struct.pack("<H", 300) + b"\x20",
                  b"\x8f\x02" + b"\x02\x10\x00\x20\x00", b"\x16" + struct.pack("<H", 4) + b"\x01\x00\x00\x00"
                  + b"\x08\x00\x00\x10\x00\x00\x18\x00\x00", b"\x1e")
put("cl_parse", "morvo-fast", bytes([0x41, 0x00]) + clmsg_morvo)
put("cl_parse", "nf4-frame", bytes([0x49, 0x00]) + b"\x39" + struct.pack("<iiH", -1, 1, 0)
    + struct.pack("<H", 7) + b"\x41\x05" + struct.pack("<HH", 0x8000, 8))
put("cl_parse", "nf1-frame", bytes([0x4c, 0x00]) + b"\x39" + struct.pack("<iifff", -1, 1, 0, 0, 0)
    + struct.pack("<H", 3) + b"\x01" + struct.pack("<f", 5) + struct.pack("<H", 0xFFFF))
# NF3: low precision turned on in the update, and a removal; NF2: flags last.
put("cl_parse", "nf3-frame", bytes([0x4a, 0x00]) + b"\x39" + struct.pack("<iifff", -1, 2, 0, 0, 0)
    + struct.pack("<H", 5) + b"\x81\x40\x10" + struct.pack("<h", -300)
    + struct.pack("<HH", 9 | 0x8000, 0xFFFF))
put("cl_parse", "nf2-frame", bytes([0x4b, 0x00]) + b"\x39" + struct.pack("<iifff", -1, 1, 0, 0, 0)
    + struct.pack("<H", 3) + b"\xc1\x40" + struct.pack("<h", 12) + b"\x02\x10" + struct.pack("<H", 0xFFFF))
put("cl_parse", "ravurorizuzu-extension", bytes([0x4e, 0x00]) + b"\x81\x80\x05" + struct.pack("<fff", 2, 0.5, 1))
put("cl_parse", "ulvennaalt-model", bytes([0x43, 0x00]) + b"\x81\x04\x05" + struct.pack("<H", 0x1234))

clmsg_mw = svc(b"\x03\x06\x2a", b"\x32" + struct.pack("<f", 0), b"\x2b\x01" + bytes(range(6)),
               b"\x2a\x01" + struct.pack("<Hhhh", 0x081, 8, 16, 24) + b"\x03\x0a\x30",
               b"\x2f" + struct.pack("<H", 9 | 0x8000 | 0x200) + b"\x24\x05\x0c" + struct.pack("<hH", 80, 0),
               b"\x28\x00" + struct.pack("<i", 7) + b"\\name\\bob\\topcolor\\3\x00")
put("cl_parse", "mw-mixed", bytes([0x34, 0x00]) + clmsg_mw)
# MW lists, download fragments (one not found), player information and
# packet entities, full and as a delta with a removal.
put("cl_parse", "mw-handshake", bytes([0x18, 0x01]) + svc(
    b"\x2e\x00sounds/a.wav\x00b.wav\x00\x00\x02", b"\x2d\x00maps/m.bsp\x00progs/player.mdl\x00*1\x00\x00\x00",
    b"\x29" + struct.pack("<hB", 4, 50) + b"abcd", b"\x29" + struct.pack("<hB", -1, 0),
    b"\x09skins\n\x00", b"\x33\x01skin\x00base\x00", b"\x34teamplay\x001\x00",
    b"\x35\x00\x05", b"\x24\x00" + struct.pack("<h", 40), b"\x25\x00" + struct.pack("<f", 3),
    b"\x1e" + struct.pack("<hhh", 8, 8, 8) + b"\x10\x20\x30", b"\x31" + struct.pack("<f", 320)))
put("cl_parse", "mw-entities", bytes([0x34, 0x30]) + svc(
    b"\x2a\x00" + struct.pack("<Hhhh", 0x7ff, 8, 16, 24) + b"\x01\x20\xff" + struct.pack("<hh", 100, 200)
    + struct.pack("<hhh", 1, 2, 3) + b"\x01\x02\x03" + struct.pack("<hhh", 10, 20, 30) + b"\x04\x01\x0c\x02",
    b"\x2f" + struct.pack("<H", 40 | 0x8000 | 0x3e00) + b"\x7f\x05\x01\x02\x03\x0c"
    + struct.pack("<hBhBhB", 80, 1, 90, 2, 100, 3) + struct.pack("<HH", 41 | 0x4000, 0),
    b"\x30\x05" + struct.pack("<H", 40 | 0x200) + struct.pack("<h", 88) + struct.pack("<HH", 50 | 0x4000, 0),
    b"\x27" + struct.pack("<H", 3)))

# Temporary entities, beams, sounds, statics and the client-program stream.
vec = lambda *v: struct.pack("<3f", *v)
clmsg_effects = svc(b"\x17\x0c" + vec(1, 2, 3) + b"\xfa\xff", b"\x17\x05" + struct.pack("<H", 7) + vec(0, 0, 0) + vec(8, 0, 0),
                    b"\x17\x49" + vec(0, 0, 0) + b"\x00\xff\x01\x02\x03", b"\x17\x36" + vec(0, 0, 0) + vec(1, 1, 1)
                    + vec(0, 0, 1) + struct.pack("<HBBf", 3, 5, 1, 2.0),
                    b"\x06\x18" + struct.pack("<HBB", 900, 2, 4) + vec(1, 2, 3),
                    b"\x14\x01\x00\x00\x00" + struct.pack("<fhfhfh", 1, 0, 2, 0, 3, 0),
                    b"\x3a" + struct.pack("<HHH", 0x8005, 0x8007, 0), b"\x3a" + struct.pack("<HBH", 9, 1, 0))
put("cl_parse", "nf7-effects", bytes([0x46, 0x00]) + clmsg_effects)
put("cl_parse", "mw-tempentities", bytes([0x34, 0x00]) + svc(b"\x17\x02\x14" + struct.pack("<hhh", 8, 16, 24),
    b"\x17\x03" + struct.pack("<hhh", 8, 16, 24), b"\x17\x05" + struct.pack("<Hhhhhhh", 2, 0, 0, 0, 9, 0, 0)))
# ---- demo files: a timedemo byte, the track line, then records of a
# length, three float angles and a server message ----
def demo(track, *records):
    out = track
    for length, payload in records:
        out += struct.pack("<I3f", length, 0, 90, 0) + payload
    return out

demo_info = (b"\x0b" + struct.pack("<i", 3504) + b"\x02\x00start\x00maps/start.bsp\x00\x00\x00"
             + b"\x19\x01" + b"\x19\x02" + b"\x19\x03" + b"\x19\x04")
put("cl_demo", "nf7-game", b"\x00" + demo(b"-1\n", (len(demo_info), demo_info), (len(clmsg_nf7), clmsg_nf7),
                                          (0x80000003, b"abc"), (1, b"\x02")))
put("cl_demo", "timedemo-morvo", b"\x01" + demo(b"12\r\n", (len(clmsg_morvo), clmsg_morvo), (1, b"\x02")))
put("cl_demo", "no-newline", b"\x00" + b"-123456789012345")

# ---- client messages to a server slot: a mode byte, then (16-bit length, bytes) ----
def client_messages(mode, *messages):
    return bytes([mode]) + b"".join(struct.pack("<H", len(m)) + m for m in messages)

def move_nf7(sequence, time, yaw, forward, buttons):
    return (b"\x03" + struct.pack("<if", sequence, time) + struct.pack("<hhh", 0, int(yaw * 65536 / 360) - 65536 * (yaw >= 180), 0)
            + struct.pack("<hhh", int(forward * 8), 0, 0) + struct.pack("<iB", buttons, 0) + struct.pack("<hh", 0, 0)
            + struct.pack("<6f", *([0.0] * 6)) + struct.pack("<H", 0))

put("sv_client", "signon-and-moves", client_messages(0x08, b"\x04prespawn\x00", b"\x04spawn\x00", b"\x04begin\x00",
    move_nf7(1, 1.0, 90, 320, 2), move_nf7(2, 1.05, 90, 320, 0) + b"\x32" + struct.pack("<i", 1), b"\x01\x02"))
put("sv_client", "refused", client_messages(0x0c, b"\x04say a\nb\x00", b"\x04" + b"x" * 300 + b"\x00", b"\x63",
    b"\x32" + struct.pack("<i", 0x7fffffff), b"\x03\x01"))
put("sv_client", "morvo", client_messages(0x0f, b"\x03" + struct.pack("<f", 1.0) + b"\x00\x40\x00" + bytes(6) + b"\x02\x00",
    b"\x04spawn\x00"))

# ---- packs ----
def pak(files):
    data, records, offset = b"", b"", 12
    for name, body in files:
        records += name.ljust(56, b"\0") + struct.pack("<ii", offset, len(body))
        data += body
        offset += len(body)
    return b"PACK" + struct.pack("<ii", offset, len(records)) + data + records


def kbsp(version=46, patch=True):
    """A third-generation map: one box brush under a floor quad and a 3 x 3 patch, one node, two leaves."""
    lumps = [b""] * 17
    lumps[0] = b'{\n"gridsize" "64 64 64"\n}\n'
    lumps[1] = struct.pack("<64sii", b"textures/wall", 0, 1)
    planes, sides = b"", b""
    for axis in range(3):
        for sign in (-1, 1):
            n = [0.0, 0.0, 0.0]
            n[axis] = float(sign)
            planes += struct.pack("<4f", *n, 16.0)  # the box -16..16
            sides += struct.pack("<ii", len(planes) // 16 - 1, 0) + (b"\0" * 4 if version == 48 else b"")
    planes += struct.pack("<4f", 0.0, 0.0, 1.0, 0.0)
    lumps[2] = planes
    lumps[3] = struct.pack("<iii3i3i", 6, -1, -2, -64, -64, -64, 64, 64, 64)
    lumps[4] = struct.pack("<ii3i3iiiii", 0, 0, -64, -64, 0, 64, 64, 64, 0, 2, 0, 0) + \
        struct.pack("<ii3i3iiiii", -1, 0, -64, -64, -64, 64, 64, 0, 0, 0, 0, 1)
    lumps[5] = struct.pack("<2i", 0, 1)
    lumps[6] = struct.pack("<i", 0)
    lumps[7] = struct.pack("<6f4i", -64, -64, -64, 64, 64, 64, 0, 2, 0, 1)
    lumps[8] = struct.pack("<3i", 0, 6, 0)
    lumps[9] = sides
    verts = [(-16, -16, 16), (16, -16, 16), (16, 16, 16), (-16, 16, 16)]
    verts += [(x, 8 if x == 0 else 0, z) for z in (16, 32, 48) for x in (-16, 0, 16)] if patch else []
    lumps[10] = b"".join(struct.pack("<3f2f2f3f4B", *v, 0, 0, 0.5, 0.5, 0, 0, 1, 255, 255, 255, 255) for v in verts)
    lumps[11] = struct.pack("<6i", 0, 1, 2, 0, 2, 3)
    face = lambda kind, first, count, firstel, numel, w, h: (struct.pack("<8i", 0, -1, kind, first, count, firstel, numel, 0)
                                                            + bytes(28) + struct.pack("<6f", 0, 0, 0, 0, 0, 1) + bytes(12)
                                                            + struct.pack("<2i", w, h))
    lumps[13] = face(1, 0, 4, 0, 6, 0, 0) + (face(2, 4, 9, 0, 0, 3, 3) if patch else face(1, 0, 4, 0, 6, 0, 0))
    lumps[15] = bytes([128, 96, 64, 200, 100, 50, 32, 16]) * 27
    lumps[16] = struct.pack("<ii", 1, 1) + b"\x01"
    count = 18 if version == 47 else 17
    lumps += [b"\x07"] if version == 47 else []
    header, body = b"KBSP" + struct.pack("<i", version), b""
    offset = 8 + 8 * 18
    entries = b""
    for data in lumps[:count]:
        entries += struct.pack("<ii", offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return header + entries + b"\0" * (8 * (18 - count)) + body


put("kbsp", "room46", kbsp())
put("kbsp", "room47", kbsp(47))
put("kbsp", "room48-flat", kbsp(48, patch=False))

put("pak", "two", pak([(b"progs.dat", b"\x06\0\0\0" * 8), (b"maps/start.bsp", b"BSP!" * 6)]))
put("pak", "empty", pak([]))
put("pak", "dup", pak([(b"a.cfg", b"echo 1\n"), (b"a.cfg", b"echo 2\n"), (b"A.cfg", b"")]))


def pk3(members, comment=b"", prefix=b""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, body, method, attr in members:
            info = zipfile.ZipInfo(name)
            info.compress_type = method
            if attr:
                info.create_system = 3
                info.external_attr = attr << 16
            z.writestr(info, body)
        z.comment = comment
    return prefix + buf.getvalue()


D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
put("pk3", "mixed", pk3([("scripts/a.shader", b"textures/x { }\n" * 8, D, 0),
                         ("gfx/conback.lmp", b"\x01\x02\x03\x04", S, 0),
                         ("dir/", b"", S, 0o040755)]))
put("pk3", "symlink", pk3([("real.cfg", b"echo real\n", S, 0),
                           ("link.cfg", b"real.cfg", S, 0o120777)], comment=b"made for fuzzing"))
put("pk3", "prepended", pk3([("a.txt", b"hello " * 20, D, 0)], prefix=b"\x7fELF" + b"\0" * 60))

# ---- pictures ----
put("tga", "rgb", saved(picture("RGB"), "TGA"))
put("tga", "rgba-rle", saved(picture("RGBA"), "TGA", compression="tga_rle"))
put("tga", "grey", saved(picture("L"), "TGA"))
put("tga", "mapped", saved(picture("P"), "TGA"))
put("pcx", "rgb", saved(picture("RGB"), "PCX"))
put("pcx", "mapped", saved(picture("P", (5, 4)), "PCX"))
put("png", "rgba", saved(picture("RGBA"), "PNG"))
put("png", "grey", saved(picture("L"), "PNG"))
put("png", "mapped", saved(picture("P"), "PNG"))
put("jpeg", "rgb", saved(picture("RGB", (8, 8)), "JPEG", quality=50))
put("jpeg", "grey", saved(picture("L", (8, 8)), "JPEG"))
put("jpeg", "progressive", saved(picture("RGB", (16, 8)), "JPEG", progressive=True))

# WAL: 100-byte header (name, size, four mip offsets, animation name, flags,
# contents, value), then the mips.
w, h = 4, 4
mips = bytes(range(w * h)) + bytes(4) + bytes(1) + bytes(1)
put("wal", "small", b"wall".ljust(32, b"\0") + struct.pack("<ii4i", w, h, 100, 116, 120, 121) +
    b"".ljust(32, b"\0") + struct.pack("<iii", 0, 0, 0) + mips)


def miptex(name, w, h):
    pixels = bytes((i * 13) % 256 for i in range(w * h * 85 // 64))
    return (name.ljust(16, b"\0") + struct.pack("<ii4i", w, h, 40, 40 + w * h, 40 + w * h * 5 // 4,
                                                40 + w * h * 21 // 16) + pixels + b"\0\x01" + palette)


put("miptex", "plain", miptex(b"stone", 4, 4))
put("miptex", "brace", miptex(b"{fence", 8, 4))


def wad(magic, lumps):
    data, table, offset = b"", b"", 12
    for name, body in lumps:
        table += struct.pack("<iiibbh", offset, len(body), len(body), 0x44, 0, 0) + name.ljust(16, b"\0")[:16]
        data += body
        offset += len(body)
    return magic + struct.pack("<ii", len(lumps), offset) + data + table


put("wad2", "lumps", wad(b"WAD2", [(b"CONCHARS", bytes(64)), (b"ConBack", struct.pack("<ii", 2, 2) + b"abcd"),
                                   (b"sixteencharsname", b"x")]))
put("wad3", "textures", wad(b"WAD3", [(b"stone", miptex(b"stone", 4, 4)), (b"{FENCE", miptex(b"{fence", 8, 4))]))

# ---- models ----
def imm(bounds, tangents, text=True):
    """A two-bone INTERMORVOMODEL: a square of two triangles, two frames, one animation."""
    names = b"\0root\0arm\0wave\0body\0skin\0" if text else b""
    body = bytearray()
    def at(): return 124 + len(body)
    text_at = at() if text else 0
    body += names
    meshes_at = at()
    body += struct.pack("<6I", 1 if text else 0, 20 if text else 0, 0, 4, 0, 2)
    arrays = [(0, 7, 3, struct.pack("<12f", 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0)),
              (1, 7, 2, struct.pack("<8f", 0, 0, 1, 0, 0, 1, 1, 1)),
              (2, 7, 3, struct.pack("<12f", *([0, 0, 1] * 4))),
              (4, 1, 4, bytes([0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0])),
              (5, 1, 4, bytes([255, 0, 0, 0, 255, 0, 0, 0, 128, 127, 0, 0, 255, 0, 0, 0]))]
    if tangents:
        arrays.append((3, 7, 4, struct.pack("<16f", *([1, 0, 0, -1] * 4))))
    arrays_at = at()
    data_at = arrays_at + 20 * len(arrays)
    blob = b""
    for kind, fmt, size, data in arrays:
        body += struct.pack("<5I", kind, 0, fmt, size, data_at + len(blob))
        blob += data
    body += blob
    tris_at = at()
    body += struct.pack("<6I", 0, 1, 2, 1, 3, 2)
    joints_at = at()
    body += struct.pack("<Ii6f", 6 if text else 0, -1, 0, 0, 0, 0, 0, 0)
    body += struct.pack("<Ii6f", 11 if text else 0, 0, 1, 0, 0, 0, 0, 0.3)
    poses_at = at()
    for mask in (0x3f, 0x38):
        body += struct.pack("<iI12f", -1, mask, -2, -2, -2, -1, -1, -1, *([4 / 65535] * 3), *([2 / 65535] * 3))
    anims_at = at()
    body += struct.pack("<3IfI", 15 if text else 0, 0, 2, 10.0, 1)
    frames_at = at()
    body += struct.pack("<18H", *range(1000, 19000, 1000))
    bounds_at = 0
    if bounds:
        bounds_at = at()
        body += struct.pack("<16f", -1, -1, -1, 2, 2, 2, 2, 3, -1, -1, -1, 2, 2, 2, 2, 3)
    header = b"INTERMORVOMODEL\0" + struct.pack(
        "<27I", 0, 124 + len(body), 0, len(names), text_at, 1, meshes_at, len(arrays), 4, arrays_at, 2, tris_at, 0,
        2, joints_at, 2, poses_at, 1, anims_at, 2, 9, frames_at, bounds_at, 0, 0, 0, 0)
    return header + bytes(body)


# The skeletal formats and OBJ text share the "meshes" target; the writers
# are the tests' own (tests/support/nfmodels_skeletal.py). An ActorX seed is
# its mesh file followed by its animation file.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import nfmodels_skeletal as skel  # noqa: E402

with tempfile.TemporaryDirectory() as tmp:
    def written(writer, name, **changes):
        path = os.path.join(tmp, name)
        writer(path, **changes)
        with open(path, "rb") as f:
            data = f.read()
        if name.endswith(".psk"):
            with open(path[:-4] + ".psa", "rb") as f:
                data += f.read()
        return data
    put("meshes", "kor", written(skel.kor, "a.kor"))
    put("meshes", "nfm", written(skel.nfm, "a.nfm"))
    put("meshes", "nfm-static", written(skel.nfm, "b.nfm", frames=skel.NFM_BASE["frames"][:1]))
    put("meshes", "psk", written(skel.psk, "a.psk"))
put("meshes", "obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 1\nvt 0 0\nvt 1 1\nvn 0 0 1\n"
    "usemtl a\nf 1/1/1 2/2/1 3/1/1 4/2/1\nusemtl b\nf -1 -2 -3\nf 1//1 2//1 9//1\n")

put("imm", "plain", imm(False, False))
put("imm", "bounds-tangents", imm(True, True))
put("imm", "no-text", imm(False, True, text=False))


def md2(frames=2):
    """A KVP2 of one triangle, three positions and coordinates, one skin name."""
    skins = struct.pack("<64s", b"models/skin")
    st = struct.pack("<6h", 0, 0, 8, 0, 0, 8)
    tris = struct.pack("<6H", 0, 1, 2, 0, 1, 2)
    frame = lambda i: struct.pack("<3f3f16s", 1, 1, 1, 0, 0, i, b"f%d" % i) + bytes([0, 0, 0, 1, 9, 0, 0, 2, 0, 9, 0, 3])
    body = b"".join(frame(i) for i in range(frames))
    o_skins = 68; o_st = o_skins + len(skins); o_tris = o_st + len(st); o_frames = o_tris + len(tris)
    end = o_frames + len(body)
    return b"KVP2" + struct.pack("<16i", 8, 16, 16, 52, 1, 3, 3, 1, 0, frames, o_skins, o_st, o_tris, o_frames,
                                 o_frames, end) + skins + st + tris + body


def mdl(group):
    """A KVPO of two triangles over four vertices, one on the seam, with a 2x2 skin."""
    body = struct.pack("<i", 0) + bytes(4)
    body += struct.pack("<12i", 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1)
    body += struct.pack("<8i", 1, 0, 1, 2, 0, 1, 3, 2)
    single = lambda i: bytes(8) + struct.pack("<16s", b"f%d" % i) + bytes([0, 0, 0, 1, 9, 0, 0, 2, 0, 9, 0, 3, 9, 9, i, 4])
    if group:
        body += struct.pack("<ii", 1, 2) + bytes(8) + struct.pack("<2f", 0.1, 0.1) + single(0) + single(1)
    else:
        body += struct.pack("<i", 0) + single(0)
    return b"KVPO" + struct.pack("<i3f3f16x9i", 6, 1, 1, 1, 0, 0, 0, 1, 2, 2, 4, 2, 1, 0, 3, 0) + body


def md3():
    """A KVP3 of one mesh (one triangle), two frames and one tag."""
    frames = b"".join(bytes(40) + struct.pack("<16s", b"f%d" % i) for i in range(2))
    tags = b"".join(struct.pack("<64s3f9f", b"tag_weapon", i, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1) for i in range(2))
    tris = struct.pack("<3i", 0, 1, 2)
    shader = struct.pack("<64si", b"textures/x", 0)
    st = struct.pack("<6f", 0, 0, 1, 0, 0, 1)
    verts = b"".join(struct.pack("<3h2B", x, y, z, 0, 0) for x, y, z in [(0, 0, 0), (64, 0, 0), (0, 64, 0),
                                                                          (0, 0, 64), (64, 0, 64), (0, 64, 64)])
    o_tris = 108; o_shader = o_tris + len(tris); o_st = o_shader + len(shader); o_verts = o_st + len(st)
    m_end = o_verts + len(verts)
    mesh = b"KVP3" + struct.pack("<64si9i", b"body", 0, 2, 1, 3, 1, o_tris, o_shader, o_st, o_verts, m_end)
    mesh += tris + shader + st + verts
    o_frames = 108; o_tags = o_frames + len(frames); o_meshes = o_tags + len(tags)
    return (b"KVP3" + struct.pack("<i64si5i3i", 15, b"", 0, 2, 1, 1, 0, o_frames, o_tags, o_meshes,
                                  o_meshes + len(mesh)) + frames + tags + mesh)


def spr(version):
    """A KVSP of one single image and one group of two."""
    px = 4 if version == 32 else 1
    image = lambda w, h: struct.pack("<4i", -1, 1, w, h) + bytes(range(w * h * px))
    frames = struct.pack("<i", 0) + image(2, 2) + struct.pack("<ii2f", 1, 2, 0.1, 0.2) + image(1, 2) + image(2, 1)
    if version == 2:
        palette = bytes(range(256)) * 3
        return b"KVSP" + struct.pack("<3i12xi4xiH", 2, 2, 3, 2, 0, 256) + palette + frames
    return b"KVSP" + struct.pack("<2i12xi4xi", version, 2, 2, 0) + frames


def sp2():
    return b"KVS2" + struct.pack("<2i", 2, 2) + struct.pack("<4i64s", 4, 4, 2, 2, b"sprites/a") + \
        struct.pack("<4i64s", 8, 2, 0, 1, b"sprites/b")


put("md2", "two-frames", md2())
put("md2", "static", md2(frames=1))
put("mdl", "group", mdl(True))
put("mdl", "static", mdl(False))
put("md3", "tag", md3())
put("spr", "v1", spr(1))
put("spr", "v2", spr(2))
put("spr", "v32", spr(32))
put("sp2", "two", sp2())

# ---- programs ----
programs = {
    "basic": (5927, """
field float health
field vector origin
global entity self
global float time
global string msg = "hello"
builtin print 1 (string s)
builtin spawn 3
builtin remove 4 (entity e)
function heal(float amount)
  local float h
  local pointer p
  field_f self, health, h
  add_f h, amount, h
  address self, health, p
  storep_f h, p
  store_s "healed", PARM0
  call1 print
  return h
end
function make()
  local entity e
  call0 spawn
  store_ent RETURN, e
  store_ent e, PARM0
  call1 remove
  done
end
"""),
    "loops": (32401, """
global float i
global vector v = '1 2 3'
function count()
top:
  add_f i, 1, i
  lt i, 10, @0
  if @0, top
  mul_vf v, i, v
  done
end
function spin()
again:
  goto again
end
function recurse()
  call0 recurse
  done
end
"""),
    # builtin numbers: the table in fuzz_vm.cpp
    "strings": (5927, """
field string classname
field float frags
global entity self
builtin print 1 (string s)
builtin spawn 3
builtin ftos 5 (float f)
builtin stof 8 (string s)
builtin callfunction 58 (string name)
builtin parseentitydata 59 (entity e, string text)
builtin strcat 62 (string a, string b)
builtin sprintf 91 (string format, float f, string s)
builtin tokenize 92 (string s)
builtin argv 95 (float n)
builtin buf_create 98
builtin buf_implode 103 (float buf, string glue)
builtin bufstr_add 106 (float buf, string s, float order)
function words()
  local float n
  local string s
  store_s "alpha \"beta gamma\" 12.5", PARM0
  call1 tokenize
  store_f RETURN, n
  store_f 2, PARM0
  call1 argv
  store_s RETURN, PARM0
  call1 stof
  store_f RETURN, PARM0
  call1 ftos
  store_s RETURN, s
  store_s "%5.2f <%s>", PARM0
  store_f n, PARM1
  store_s s, PARM2
  call3 sprintf
  store_s RETURN, PARM0
  store_s "!", PARM1
  call2 strcat
  store_s RETURN, PARM0
  call1 print
  done
end
function buffers()
  local float b
  call0 buf_create
  store_f RETURN, b
  store_f b, PARM0
  store_s "one", PARM1
  store_f 0, PARM2
  call3 bufstr_add
  store_f b, PARM0
  store_s ", ", PARM1
  call2 buf_implode
  done
end
function parse()
  local entity e
  call0 spawn
  store_ent RETURN, e
  store_ent e, PARM0
  store_s "{ \"classname\" \"light\" \"frags\" \"3\" }", PARM1
  call2 parseentitydata
  store_s "words", PARM0
  call1 callfunction
  done
end
"""),
    "client": (52195, """
global float time
function CSMC_Init()
  done
end
function CSMC_InputEvent(float kind, float key)
  return key
end
function CSMC_UpdateView(float w, float h)
  done
end
function CSMC_ConsoleCommand(string cmd)
  not_s cmd, RETURN
  done
end
"""),
    "menu": (10020, """
global float shown
function m_init()
  done
end
function m_keydown(float key, float ascii)
  done
end
function m_draw()
  done
end
function m_toggle(float mode)
  store_f mode, shown
  done
end
function m_shutdown()
  done
end
"""),
}
with tempfile.TemporaryDirectory() as tmp:
    for name, (crc, source) in programs.items():
        src = os.path.join(tmp, name + ".nfa")
        dat = os.path.join(tmp, name + ".dat")
        with open(src, "w") as f:
            f.write(source)
        subprocess.run([nfasm, "-c", str(crc), "-o", dat, src], check=True)
        with open(dat, "rb") as f:
            put("progs", name + ".dat", f.read())

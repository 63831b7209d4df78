"""Writes kv1/menu.pk3: the base game's menu pictures, each one solid colour,
and, when a width, a height and a byte count are given, a player picture
"gfx/menuplyr.lmp" of that header and that many palette indices."""
import io, struct, sys, zipfile
from PIL import Image
pictures = {
    'gfx/mainmenu.tga': ((240, 112), (0, 200, 0)),
    'gfx/ttl_main.tga': ((96, 24), (200, 0, 200)),
    'gfx/mplaque.tga': ((32, 144), (0, 0, 200)),
    'gfx/p_option.tga': ((144, 24), (200, 200, 0)),
    'gfx/p_multi.tga': ((216, 24), (0, 200, 200)),
    'gfx/bigbox.tga': ((72, 72), (90, 90, 90)),
}
for i in range(1, 7):
    pictures['gfx/menudot%d.tga' % i] = ((16, 16), (250, 120, 0))
with zipfile.ZipFile('kv1/menu.pk3', 'w') as pack:
    for name, (size, colour) in pictures.items():
        data = io.BytesIO()
        Image.new('RGB', size, colour).save(data, format='TGA')
        pack.writestr(name, data.getvalue())
    if len(sys.argv) > 1:
        # The player picture: a width, a height and that many palette indices.
        width, height, count = (int(v) for v in sys.argv[1:4])
        pack.writestr('gfx/menuplyr.lmp', struct.pack('<ii', width, height) + bytes([16, 100, 5, 31]) * (count // 4))

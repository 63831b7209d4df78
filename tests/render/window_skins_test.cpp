// The DDS cache of skin frames in a real GL context under Xvfb: with
// r_texture_dds_save an image that Pillow writes is loaded and its compressed
// base and fog mask are saved as "dds/<skin>.dds" files that Pillow reads
// back; with r_texture_dds_load the next renderer start rebuilds the frame
// from the cache files alone, with the same alpha and colour.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "host/host_test_support.h"
#include "render/gl_entry.h"
#include "render/r_skin.h"
#include "render/r_textures.h"
#include "render/render_local.h"
#include "window_support.h"

TEST(WindowSkins, DdsCacheIsWrittenAndReadBack) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = HostTest_StartEngine("window_skins_dds", {"-window"});
  ASSERT_TRUE(gl_caps.s3tc);
  // Fixed-function paths build fog masks; the renderer start reads the cache switches.
  Window_Console("gl_texturecompression 1; r_texture_dds_save 1; r_texture_dds_load 0; vid_gl20 0; vid_restart\n");
  dir.WriteFile("make.py", R"PY(
from PIL import Image
import os
os.makedirs('kv1/skins', exist_ok=True)
image = Image.new('RGBA', (64, 32), (240, 120, 30, 255))
for x in range(32):
    for y in range(32):
        image.putpixel((x, y), (30, 60, 200, 0 if (x // 4 + y // 4) % 2 else 255))
image.save('kv1/skins/crate.png')
)PY");
  ASSERT_EQ(system(("cd '" + dir.Path() + "' && /usr/bin/python3 make.py").c_str()), 0);

  ASSERT_TRUE(r_load_flags.dds_save && !r_load_flags.dds_load && r_load_flags.fogmask);
  const uint32_t flags = TEXFLAG_ALPHA | TEXFLAG_MIPMAP | TEXFLAG_COMPRESS;
  SkinFrame* crate = R_Skin_LoadExternal("skins/crate.png", flags, true);
  ASSERT_NE(crate, nullptr);
  ASSERT_NE(crate->base, nullptr);
  ASSERT_NE(crate->fog, nullptr);
  EXPECT_EQ(crate->hasalpha, 1);
  float fromimage[4];
  for (int k = 0; k < 4; k++) fromimage[k] = crate->avgcolor[k];

  dir.WriteFile("check.py", R"PY(
import struct
from PIL import Image
for name in ('crate', 'crate_mask'):
    data = open('kv1/dds/skins/%s.dds' % name, 'rb').read()
    assert data[84:88] in (b'DXT3', b'DXT5'), data[84:88]
    # Pillow wants the header size (124) where this engine keeps the file size.
    open('standard.dds', 'wb').write(data[:4] + struct.pack('<I', 124) + data[8:])
    image = Image.open('standard.dds')
    assert image.size == (64, 32), image.size
    image = image.convert('RGBA')
    assert image.getpixel((50, 10))[3] == 255
    assert image.getpixel((5, 5))[3] == 255 and image.getpixel((5, 1))[3] == 0
)PY");
  ASSERT_EQ(system(("cd '" + dir.Path() + "' && /usr/bin/python3 check.py").c_str()), 0);

  // The image itself goes away; the next start reads the cache.
  ASSERT_EQ(remove((dir.Path() + "/kv1/skins/crate.png").c_str()), 0);
  Window_Console("r_texture_dds_save 0; r_texture_dds_load 1; r_restart\n");
  ASSERT_TRUE(r_load_flags.dds_load && !r_load_flags.dds_save);
  SkinFrame* again = R_Skin_LoadExternal("skins/crate", flags, true);
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again->base, nullptr);
  EXPECT_STREQ(again->base->identifier, "dds/skins/crate.dds");
  ASSERT_NE(again->fog, nullptr);
  EXPECT_STREQ(again->fog->identifier, "dds/skins/crate_mask.dds");
  EXPECT_EQ(again->hasalpha, 1);
  EXPECT_EQ(R_GetTextureWidth(again->base), 64);
  for (int k = 0; k < 4; k++) EXPECT_NEAR(again->avgcolor[k], fromimage[k], 0.03) << k;
}

// Model shadows in a real window under Xvfb: a Python-made flat slab model
// floating over the floor of a builder room throws a stencil shadow straight
// down with r_shadows 1 and with r_shadows 2 along "0 0 -1"; r_shadows_darken
// 0 makes it invisible, and a throw direction along +y moves it off the floor
// under the slab; on render paths 0, 1 and 2.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "client/client.h"
#include "core/python_oracle.h"
#include "host/host.h"
#include "hud/screen.h"
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "window_support.h"

namespace {

// The sample program's misc_banner shows progs/banner.mdl: here a 64 x 64
// horizontal slab at the entity's origin, 48 units over the floor, 120 units
// ahead of the player.
const char* const kRoom = R"(texture grey 64 64 flat 15
room -512 -256 0 512 256 256 wall grey floor grey ceiling grey
entity info_player_start -320 0 24 angle 0
entity misc_banner -200 0 48
)";

const char* const kSlabModel = R"(
import struct
SKIN_W, SKIN_H = 8, 8
def frame(name):
    verts = [(0, 0, 0), (64, 0, 0), (64, 64, 0), (0, 64, 0)]
    bbox = bytes([0, 0, 0, 0, 64, 64, 0, 0])
    return struct.pack('<i', 0) + bbox + struct.pack('<16s', name.encode()) + b''.join(
        bytes([x, y, z, 0]) for x, y, z in verts)
st = [(0, 0, SKIN_H - 1), (0, SKIN_W - 1, SKIN_H - 1), (0, SKIN_W - 1, 0), (0, 0, 0)]
tris = [(1, 0, 1, 2), (1, 0, 2, 3), (1, 2, 1, 0), (1, 3, 2, 0)]
frames = [frame('a'), frame('b')]
header = b'KVPO' + struct.pack('<i3f3f16x9i', 6, 1, 1, 1, -32, -32, 0, 1, SKIN_W, SKIN_H, len(st), len(tris),
                               len(frames), 0, 0, 0)
body = struct.pack('<i', 0) + bytes([192]) * (SKIN_W * SKIN_H)
body += b''.join(struct.pack('<3i', *c) for c in st)
body += b''.join(struct.pack('<4i', *t) for t in tris)
body += b''.join(frames)
open('banner.mdl', 'wb').write(header + body)
)";

const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 120; crosshair 0; "
    "con_notifytime 0; r_fullbright 1; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1; "
    "r_shadow_realtime_world 0; r_shadow_shadowmapping 0; r_shadows 0; r_shadows_darken 0.5; "
    "r_shadows_throwdirection \"0 0 -1\"\n";

// The slab model, written by Python as an outside tool would.
void WriteSlab(const ScratchDir& dir) {
  dir.WriteFile("kv1/progs/.keep", "");
  bool ok = false;
  const std::string out = RunPython("import os\nos.chdir('" + dir.Path() + "/kv1/progs')\n" + kSlabModel, &ok);
  EXPECT_TRUE(ok) << out;
}

const ScratchDir& Engine() {
  static const ScratchDir& dir =
      Window_StartEngine({.name = "window_modelshadows",
                          .files = {{"kv1/maps/slab.bsp", Window_BuildMap(kRoom, "room.map.txt")}},
                          .settings = kStillView,
                          .prepare = WriteSlab});
  return dir;
}

void Play() {
  Engine();
  Window_Play("slab", 0.5);
}

// Pixels of the lower half at least 15 darker in the first shot than in the
// second, and how many of them lie in the middle third of the width.
struct Darker {
  int all, middle;
};
Darker Measure(const std::string& a, const std::string& b) {
  const std::string out = Window_Numpy(Engine(), "a = shot('" + a + "', 'L')\nb = shot('" + b +
                                                     "', 'L')\n"
                                                     "h, w = a.shape\n"
                                                     "d = (b - a)[h // 2:] > 15\n"
                                                     "print(int(d.sum()), int(d[:, w // 3:2 * w // 3].sum()))\n");
  Darker d{};
  EXPECT_EQ(sscanf(out.c_str(), "%d %d", &d.all, &d.middle), 2) << out;
  return d;
}

// The pixels of the lower half (the floor, not the slab itself) at least 15
// darker in the first shot than in the second: their number, mean column and
// mean row.
struct Shape {
  double area, x, y;
};
Shape ShadowShape(const std::string& a, const std::string& b) {
  const std::string out =
      Window_Numpy(Engine(), "a = shot('" + a + "', 'L')\nb = shot('" + b +
                                 "', 'L')\n"
                                 "h = a.shape[0] // 2\n"
                                 "ys, xs = np.nonzero((b - a)[h:] > 15)\n"
                                 "print(len(xs), xs.mean() if len(xs) else 0, ys.mean() if len(ys) else 0)\n");
  Shape shape{};
  EXPECT_EQ(sscanf(out.c_str(), "%lf %lf %lf", &shape.area, &shape.x, &shape.y), 3) << out;
  return shape;
}

TEST(WindowModelShadows, SlabDarkensTheFloorUnderIt) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play();
  ASSERT_EQ(cls.signon_stage, 4);
  ASSERT_TRUE(vid_stencil);
  bool found = false;
  for (int i = 0; i < cl.entity_count && !found; i++)
    found = cl.entity_active[i] && cl.entities[i].render.model &&
            !strcmp(cl.entities[i].render.model->name, "progs/banner.mdl");
  ASSERT_TRUE(found) << "the slab entity";
  struct Case {
    const char* settings;
    const char* name;
    bool darker;
  } cases[] = {
      {"r_shadows 1", "own", true},
      {"r_shadows 2; r_shadows_throwdirection \"0 0 -1\"", "fixed", true},
      {"r_shadows 1; r_shadows_darken 0", "nodarken", false},
      {"r_shadows 2; r_shadows_throwdirection \"0 1 0\"", "sideways", false},
  };
  for (const char* path : {"vid_gl13 0; vid_gl20 0", "vid_gl13 1; vid_gl20 0", "vid_gl13 1; vid_gl20 1"}) {
    Window_Console((std::string(path) + "; vid_restart\n").c_str());
    Window_Console(kStillView);
    Window_RunFor(0.2);
    const std::string p = "path" + std::to_string(R_RenderPath) + "_";
    ASSERT_TRUE(Window_Shot(p + "none"));
    for (const Case& c : cases) {
      Window_Console((std::string(kStillView) + c.settings + "\n").c_str());
      ASSERT_TRUE(Window_Shot(p + c.name));
      const Darker d = Measure(p + c.name, p + "none");
      if (c.darker) {
        EXPECT_GT(d.middle, 300) << path << ", " << c.settings << ": the shadow under the slab";
        EXPECT_GT(d.middle, 4 * (d.all - d.middle)) << path << ", " << c.settings << ": only under the slab";
      } else {
        EXPECT_LT(d.middle, 30) << path << ", " << c.settings;
      }
    }
  }
  Window_Console("vid_gl13 1; vid_gl20 0; vid_restart\n");
  Window_Console(kStillView);
}

// Render path 2 with shadow mapping: r_shadows 2 draws the slab into the
// orthographic shadow map that the floor's shader samples, in the 2D and the
// rectangle texture, where the stencil form puts it; r_shadows 1 still draws
// the stencil form; with the cube texture type r_shadows 2 draws neither.
TEST(WindowModelShadows, ShadowMapFormOnPathTwo) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play();
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("vid_gl13 1; vid_gl20 1; vid_restart\n");
  Window_Console(kStillView);
  Window_RunFor(0.2);
  ASSERT_EQ(R_RenderPath, RENDERPATH_SHADER);
  struct Case {
    const char* settings;
    const char* name;
    bool darker;
  } cases[] = {
      {"r_shadows 2; r_shadow_shadowmapping_texturetype 0", "map2d", true},
      {"r_shadows 2; r_shadow_shadowmapping_texturetype 1", "maprect", true},
      {"r_shadows 1; r_shadow_shadowmapping_texturetype 0", "stencil", true},
      {"r_shadows 2; r_shadow_shadowmapping_texturetype 2", "cube", false},
  };
  for (const Case& c : cases) {
    Window_Console((std::string(kStillView) + "r_shadow_shadowmapping 1; " + c.settings + "\n").c_str());
    ASSERT_TRUE(Window_Shot(std::string("sm_none_") + c.name));
    Window_Console((std::string(kStillView) + "r_shadows 0; r_shadow_shadowmapping 1\n").c_str());
    Window_Console(
        (std::string("r_shadow_shadowmapping_texturetype ") + (c.name[0] == 'c' ? "2" : "0") + "\n").c_str());
    ASSERT_TRUE(Window_Shot(std::string("sm_off_") + c.name));
    const Darker d = Measure(std::string("sm_none_") + c.name, std::string("sm_off_") + c.name);
    if (c.darker) {
      EXPECT_GT(d.middle, 300) << c.settings << ": the shadow under the slab";
      EXPECT_GT(d.middle, 4 * (d.all - d.middle)) << c.settings << ": only under the slab";
    } else {
      EXPECT_LT(d.middle, 30) << c.settings;
    }
  }
  // Where the stencil form puts it: the same area and centre, within the
  // soft edge of the filtered map.
  const Shape stencil = ShadowShape("sm_none_stencil", "sm_off_stencil");
  for (const char* map : {"map2d", "maprect"}) {
    const Shape m = ShadowShape(std::string("sm_none_") + map, std::string("sm_off_") + map);
    EXPECT_NEAR(m.area, stencil.area, 0.15 * stencil.area) << map;
    EXPECT_NEAR(m.x, stencil.x, 2) << map;
    EXPECT_NEAR(m.y, stencil.y, 2) << map;
  }
  EXPECT_EQ(Window_Console("r_shadows 2; r_shadow_shadowmapping 1; r_shadow_shadowmapping_texturetype 0\n")
                .find("glCheckFramebufferStatusEXT"),
            std::string::npos);
  Window_Console(
      "r_shadow_shadowmapping 0; r_shadow_shadowmapping_texturetype -1; vid_gl13 1; vid_gl20 0; "
      "vid_restart\n");
  Window_Console(kStillView);
}

}  // namespace

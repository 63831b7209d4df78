// The world's light in a real window under Xvfb, on builder maps: a hall lit
// at its far end is brighter there than near the camera and darkens when
// the program switches the light's style off; gl_lightmaps 1 draws the
// bluish walls grey; r_showsurfaces 3 shows magenta where a texture has no
// skin frame (the hall's texture, its frames taken away in the test); fog reddens far pixels more than near ones until r_drawfog 0,
// and `fog 0` then `fog` prints the default values.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include "client/client.h"
#include "host/host.h"
#include "hud/screen.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/render.h"
#include "render/vid.h"
#include "server/server.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"
#include "window_support.h"

namespace {

// A long hall of one bluish colour (index 47: 187, 187, 255), lit only at
// its far end by a light of style 1; the player starts at the other end
// looking down it (along +x).
const char* const kHall = R"(texture blue 64 64 flat 47
room 0 0 0 2048 256 128 wall blue floor blue ceiling blue
light 1952 128 64 level 200 style 1
entity info_player_start 96 128 24 angle 0
)";

// viewsize 120: no status bar over the bottom rows the checks sample.
const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 120; crosshair 0; "
    "con_notifytime 0; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1\n";

const ScratchDir& Engine() {
  static const ScratchDir& dir =
      Window_StartEngine({.name = "window_lit",
                          .files = {{"kv1/maps/hall.bsp", Window_BuildMap(kHall, "hall.map.txt")}},
                          .settings = kStillView});
  return dir;
}

// Starts (or restarts) a local game on the map and lets the player land.
void Play(const char* map) {
  Engine();
  Window_Play(map, 1.0);
}

// Mean red, green, blue of the far end (the middle of the picture) and of
// the floor just ahead of the camera (the bottom rows).
struct Areas {
  double far[3], near[3];
  double FarLuma() const { return (far[0] + far[1] + far[2]) / 3; }
  double NearLuma() const { return (near[0] + near[1] + near[2]) / 3; }
  double FarRedness() const { return far[0] - far[2]; }
  double NearRedness() const { return near[0] - near[2]; }
};

Areas Measure(const std::string& shot) {
  const std::string out = Window_Numpy(Engine(), "a = shot('" + shot +
                                                     "')\n"
                                                     "far = a[114:126, 154:166].reshape(-1, 3).mean(axis=0)\n"
                                                     "near = a[224:240, 100:220].reshape(-1, 3).mean(axis=0)\n"
                                                     "print(*far, *near)\n");
  Areas a{};
  EXPECT_EQ(sscanf(out.c_str(), "%lf %lf %lf %lf %lf %lf", &a.far[0], &a.far[1], &a.far[2], &a.near[0], &a.near[1],
                   &a.near[2]),
            6)
      << out;
  return a;
}

// The server program's lightstyle builtin, as the program calls it.
void ProgramLightStyle(int style, const char* value) {
  prvm_current = SV_ServerVM();
  prvm_current->globals[OFS_PARM0].f = static_cast<float>(style);
  prvm_current->globals[OFS_PARM1].i = PRVM_SetEngineString(value);
  prvm_current->argc = 2;
  VM_SV_lightstyle();
}

TEST(WindowLit, LightmapsBrightenNearTheLightAndTheProgramSwitchesItsStyleOff) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play("hall");
  ASSERT_EQ(cls.signon_stage, 4);
  // Without light directions every surface takes the flat normal texture.
  const Model* world = r_view.scene.world_model;
  ASSERT_TRUE(world && world->all_surface_count > 0 && r_texture_blanknormalmap);
  for (int i = 0; i < world->all_surface_count; i++)
    EXPECT_EQ(world->surfaces[i].deluxemap_texture, r_texture_blanknormalmap) << i;
  Window_Console("r_fullbright 0; gl_lightmaps 0; r_showsurfaces 0; fog 0\n");
  ProgramLightStyle(1, "m");  // steady, normal brightness
  Window_RunFor(0.3);
  ASSERT_TRUE(Window_Shot("lit"));
  Areas lit = Measure("lit");
  EXPECT_GT(lit.FarLuma(), 40) << "the far end is lit";
  EXPECT_GT(lit.FarLuma(), lit.NearLuma() + 30) << lit.FarLuma() << " " << lit.NearLuma();

  ProgramLightStyle(1, "a");
  Window_RunFor(0.3);
  ASSERT_TRUE(Window_Shot("off"));
  Areas off = Measure("off");
  EXPECT_LT(off.FarLuma(), lit.FarLuma() / 2) << off.FarLuma() << " " << lit.FarLuma();
  ProgramLightStyle(1, "m");

  // gl_lightmaps 1: the bluish walls become grey, still lit at the far end.
  Window_RunFor(0.3);
  Window_Console("gl_lightmaps 1\n");
  ASSERT_TRUE(Window_Shot("greylit"));
  Areas grey = Measure("greylit");
  Window_Console("gl_lightmaps 0\n");
  EXPECT_GT(grey.FarLuma(), 20);
  EXPECT_LT(std::abs(grey.far[2] - grey.far[0]), 6) << grey.far[0] << " " << grey.far[1] << " " << grey.far[2];
  EXPECT_LT(std::abs(grey.far[1] - grey.far[0]), 6) << grey.far[0] << " " << grey.far[1] << " " << grey.far[2];
  EXPECT_GT(lit.far[2] - lit.far[0], 10) << "without it the walls are bluish";
}

TEST(WindowLit, FogReddensFarPixelsUntilItsDrawingIsOffAndResets) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play("hall");
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("r_fullbright 1; r_drawfog 1; fog 0.05 1 0 0\n");
  Window_RunFor(0.2);
  ASSERT_TRUE(Window_Shot("fog"));
  Areas fog = Measure("fog");
  EXPECT_GT(fog.FarRedness(), fog.NearRedness() + 60) << fog.FarRedness() << " " << fog.NearRedness();
  Window_Console("r_drawfog 0\n");
  ASSERT_TRUE(Window_Shot("nofog"));
  Areas nofog = Measure("nofog");
  EXPECT_LT(std::abs(nofog.FarRedness() - nofog.NearRedness()), 10)
      << nofog.FarRedness() << " " << nofog.NearRedness();
  Window_Console("r_drawfog 1\n");
  EXPECT_EQ(Window_Console("fog 0\nfog\n"),
            "\"fog\" is \"0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 16384.000000 1073741824.000000 "
            "128.000000\"\n");
  Window_Console("r_fullbright 0\n");
}

TEST(WindowLit, LightingOnlyViewShowsMagentaWithoutASkinFrame) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play("hall");
  ASSERT_EQ(cls.signon_stage, 4);
  Model* world = r_view.scene.world_model;
  ASSERT_NE(world, nullptr);
  Window_Console("r_fullbright 1; fog 0; r_showsurfaces 3\n");
  ASSERT_TRUE(Window_Shot("skinned"));
  // The hall's texture loses its skin frames.
  ModelTexture* blue = nullptr;
  for (int i = 0; i < world->texture_count; i++)
    if (!strcmp(world->textures[i].name, "blue")) blue = &world->textures[i];
  ASSERT_NE(blue, nullptr);
  ModelTexture kept = *blue;
  for (SkinFrame*& frame : blue->skinframes) frame = nullptr;
  blue->currentskinframe = nullptr;
  ASSERT_TRUE(Window_Shot("magenta"));
  *blue = kept;
  Window_Console("r_showsurfaces 0; r_fullbright 0\n");
  Areas skinned = Measure("skinned"), m = Measure("magenta");
  for (const double* area : {m.far, m.near}) {
    EXPECT_GT(area[0], 200) << area[0] << " " << area[1] << " " << area[2];
    EXPECT_LT(area[1], 40) << area[0] << " " << area[1] << " " << area[2];
    EXPECT_GT(area[2], 200) << area[0] << " " << area[1] << " " << area[2];
  }
  EXPECT_GT(skinned.far[1], 100) << "with its skin frame the hall is not magenta";
}

}  // namespace

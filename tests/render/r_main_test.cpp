// The main module and the per-frame values without a window: the map's
// ".ent" override and the world's sky and fog keys, the fog reset, and the
// clip distances, depth offsets and light modes of a frame.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "host/host_test_support.h"
#include "model/model.h"
#include "render/render.h"
#include "render/render_local.h"
#include "render/vid.h"

namespace {

// Called by both fixtures and again inside a test that needs the directory. The caller gets a
// reference and does not own the directory.
const ScratchDir& Engine() {
  const ScratchDir& dir = HostTest_StartEngine("r_main");
  return dir;
}

// Supplies an empty model as the world, so a test sets only the name and entity text it needs. The
// scene holds a pointer into the fixture, which TearDown clears before the fixture goes away.
class MainModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine();
    world = Model{};
    r_view.scene.world_model = &world;
  }
  void TearDown() override { r_view.scene.world_model = nullptr; }
  Model world;
};

// Both files carry the same base name but different densities. No row expects 0.7, so the
// directory in the map name has no say in which file is read.
TEST_F(MainModuleTest, EntityOverrideComesFromTheMapsOwnBaseName) {
  const ScratchDir& dir = Engine();
  dir.WriteFile("kv1/maps/harbour.ent", "{\n\"classname\" \"worldspawn\"\n\"fog\" \"0.5 0.1 0.2 0.3\"\n}\n");
  dir.WriteFile("kv1/other/harbour.ent", "{\n\"fog\" \"0.7 0 0 0\"\n}\n");
  // The key has a leading underscore and a trailing space, and the rows that use this text still
  // expect a start of 12, so both are dropped when keys are read.
  char own[] = "{\n\"fog\" \"0.9 1 1 1\"\n\"_fog_start \" \"12\"\n}\n";
  world.entity_text = own;
  // Start is 0 in the rows where the override wins, because that file sets no start and the map's
  // own 12 must not leak through.
  struct Case {
    const char* name;
    float density, start;
  } cases[] = {
      {"maps/harbour.bsp", 0.5f, 0},   // the file wins over the map's own keys
      {"other/harbour.bsp", 0.5f, 0},  // only the base name picks the file
      {"maps/../../other/harbour.bsp", 0.5f, 0},
      {"maps/open.bsp", 0.9f, 12},     // no file: the map's own keys
      {"maps/harbour.map", 0.9f, 12},  // not a .bsp: no override looked for
      {"bsp", 0.9f, 12},
  };
  for (const Case& c : cases) {
    snprintf(world.name, sizeof(world.name), "%s", c.name);
    // A density that no row expects, so a value left over from the previous row cannot pass.
    r_view.fog.density = -1;
    R_Main_NewMap();
    EXPECT_FLOAT_EQ(r_view.fog.density, c.density) << c.name;
    EXPECT_FLOAT_EQ(r_view.fog.start, c.start) << c.name;
  }
  // The text is a local array, so the model must not keep pointing to it after the test.
  world.entity_text = nullptr;
}

TEST_F(MainModuleTest, WorldKeysSetTheFogAfterAReset) {
  // The long value holds density, three colours, alpha, start, end, top height, fade depth and a
  // texture name. Its end of 900 is replaced by the later fog_end key, while the unknown key is
  // skipped.
  CL_ReadWorldspawnKeys(
      "{\n\"fog_heighttexture\" \"0.25 0.5 0.5 0.5 1 10 900 64 32 gfx/fogheight\"\n\"fog_end\" \"2048\"\n"
      "\"unknown\" \"1\"\n}\n");
  EXPECT_FLOAT_EQ(r_view.fog.density, 0.25f);
  EXPECT_FLOAT_EQ(r_view.fog.start, 10);
  EXPECT_FLOAT_EQ(r_view.fog.end, 2048);
  EXPECT_FLOAT_EQ(r_view.fog.top_height, 64);
  EXPECT_FLOAT_EQ(r_view.fog.fade_depth, 32);
  EXPECT_STREQ(r_view.fog.height_texture_name, "gfx/fogheight");
  // A fog value with fewer numbers keeps the reset's values for the rest.
  CL_ReadWorldspawnKeys("{ \"fog\" \"0.1 0.2\" }");
  // The two numbers are density and red. The rest, including the height texture name set by the
  // previous call, must be back at the reset values.
  EXPECT_FLOAT_EQ(r_view.fog.density, 0.1f);
  EXPECT_FLOAT_EQ(r_view.fog.red, 0.2f);
  EXPECT_FLOAT_EQ(r_view.fog.end, 16384);
  EXPECT_FLOAT_EQ(r_view.fog.top_height, 1073741824.0f);
  EXPECT_STREQ(r_view.fog.height_texture_name, "");
  // Text that is not a block leaves the reset fog.
  CL_ReadWorldspawnKeys("\"fog\" \"0.3\"");
  EXPECT_FLOAT_EQ(r_view.fog.density, 0);
  // A null text is accepted and leaves the reset fog as well.
  CL_ReadWorldspawnKeys(nullptr);
  EXPECT_FLOAT_EQ(r_view.fog.alpha, 1);
  EXPECT_FLOAT_EQ(r_view.fog.fade_depth, 128);
}

// The fog commands set the same values by hand: a reset, then as many
// numbers as given; without arguments they print what is set.
TEST_F(MainModuleTest, FogCommandsResetThenSetAndPrint) {
  // The capture has to exist before the buffer runs, or the printed lines would be missed.
  ConsoleCapture console;
  // The first command gives density, red and green, so blue stays 0 and alpha 1. The second has no
  // arguments and prints all nine numbers.
  Cbuf_AddText("fog 0.05 1 0.5\nfog\n");
  Cbuf_RunBuffer();
  EXPECT_FLOAT_EQ(r_view.fog.density, 0.05f);
  EXPECT_FLOAT_EQ(r_view.fog.blue, 0);
  EXPECT_FLOAT_EQ(r_view.fog.alpha, 1);
  EXPECT_FLOAT_EQ(r_view.fog.end, 16384);
  EXPECT_NE(console.Text().find("\"fog\" is \"0.050000 1.000000 0.500000 0.000000 1.000000 0.000000 16384.000000 "
                                "1073741824.000000 128.000000\""),
            std::string::npos)
      << console.Text();
  // The second command has too few arguments to set anything, so it prints the current values and
  // the end stays 900.
  Cbuf_AddText("fog_heighttexture 0.2 0.3 0.3 0.3 1 0 900 64 32 textures/start/fogheight.tga\n"
               "fog_heighttexture 1 2 3\n");
  Cbuf_RunBuffer();
  EXPECT_FLOAT_EQ(r_view.fog.end, 900);
  EXPECT_FLOAT_EQ(r_view.fog.fade_depth, 32);
  EXPECT_STREQ(r_view.fog.height_texture_name, "textures/start/fogheight.tga");
  EXPECT_NE(console.Text().find("\"fog_heighttexture\" is \"0.200000 0.300000 0.300000 0.300000 1.000000 0.000000 "
                                "900.000000 64.000000 32.000000 textures/start/fogheight.tga\""),
            std::string::npos)
      << console.Text();
  // Even a single number resets everything first, which is why the height texture name is empty
  // afterwards.
  Cbuf_AddText("fog 0\n");
  Cbuf_RunBuffer();
  EXPECT_FLOAT_EQ(r_view.fog.density, 0);
  EXPECT_STREQ(r_view.fog.height_texture_name, "");
}

// Console variables outlive a test, so SetUp puts the ones used here back to their defaults. The
// tests then change a few and call R_UpdateFrameVariables, which derives the values in r_view from
// them.
class FrameVariablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine();
    r_view.scene.world_model = nullptr;
    for (const char* name :
         {"r_farclip_base", "r_farclip_world", "r_nearclip", "r_shadow_frontsidecasting", "r_shadow_polygonfactor",
          "r_shadow_polygonoffset", "r_shadow_realtime_world", "r_shadow_realtime_dlight", "gl_flashblend", "r_dynamic",
          "r_showsurfaces", "r_shadow_realtime_world_lightmaps", "r_ambient"})
      Cvar_Set(name, Cvar_DefaultOf(name));
  }
};

TEST_F(FrameVariablesTest, ClipDistances) {
  R_UpdateFrameVariables();
  EXPECT_EQ(r_view.far_clip, 65536);  // no map: exactly the base
  EXPECT_EQ(r_view.near_clip, 1);
  Model world{};
  world.radius = 1000;
  r_view.scene.world_model = &world;
  R_UpdateFrameVariables();
  // A world radius of 1000 adds 4000 to the base, giving 69536.
  EXPECT_EQ(r_view.far_clip, 65536 + 2 * 1000 * 2);
  // The model is a local, so the scene lets go of it here. This also brings the far distance back
  // to 65536 for the checks below.
  r_view.scene.world_model = nullptr;
  Cvar_Set("r_nearclip", "0");
  R_UpdateFrameVariables();
  EXPECT_FLOAT_EQ(static_cast<float>(r_view.near_clip), 0.001f);
  // A near distance beyond the far one is pulled back to one unit before it, 65536 - 1 = 65535. At
  // the other end, 0 was raised to 0.001.
  Cvar_Set("r_nearclip", "70000");
  R_UpdateFrameVariables();
  EXPECT_EQ(r_view.near_clip, 65535);
}

TEST_F(FrameVariablesTest, ShadowCastingSideAndOffsets) {
  Cvar_Set("r_shadow_polygonfactor", "2");
  // A value of -1 asks for an automatic choice, and the update writes the chosen side back into
  // the variable.
  Cvar_Set("r_shadow_frontsidecasting", "-1");
  R_UpdateFrameVariables();
  EXPECT_STREQ(Cvar_StringOf("r_shadow_frontsidecasting"), "1");
  EXPECT_EQ(r_view.shadow_polygon_factor, 2);
  EXPECT_EQ(r_view.shadow_polygon_offset, 1);
  EXPECT_EQ(r_view.polygon_factor, 0);
  Cvar_Set("r_shadow_frontsidecasting", "0");
  R_UpdateFrameVariables();
  EXPECT_STREQ(Cvar_StringOf("r_shadow_frontsidecasting"), "0");
  // Casting from the other side flips the sign of both offsets, so 2 and 1 become -2 and -1.
  EXPECT_EQ(r_view.shadow_polygon_factor, -2);
  EXPECT_EQ(r_view.shadow_polygon_offset, -1);
  Cvar_Set("r_ambient", "32");
  R_UpdateFrameVariables();
  // The ambient setting is divided by 64, so 32 gives 0.5.
  EXPECT_FLOAT_EQ(r_view.scene.ambient, 0.5f);
}

TEST_F(FrameVariablesTest, LightModes) {
  // Realtime world lighting turns dynamic lights on even when their own setting is 0, as the
  // second row shows, but gl_flashblend still turns them off. Showing surfaces disables both kinds
  // of light, yet the lightmap intensity stays at the 0 that realtime world lighting selects.
  struct Case {
    const char* settings;
    bool rtworld, rtdlight;
    float lightmaps;
  } cases[] = {
      {"", false, true, 1},
      {"r_shadow_realtime_world 1; r_shadow_realtime_dlight 0; r_shadow_realtime_world_lightmaps 0.25", true, true,
       0.25f},
      {"r_shadow_realtime_world 1; gl_flashblend 1", true, false, 0},
      {"r_dynamic 0", false, false, 1},
      {"r_shadow_realtime_world 1; r_showsurfaces 1", false, false, 0},
  };
  for (const Case& c : cases) {
    // Restores the default settings before each row, since a row lists only what it changes.
    SetUp();
    Cbuf_AddText((std::string(c.settings) + "\n").c_str());
    Cbuf_RunBuffer();
    R_UpdateFrameVariables();
    EXPECT_EQ(r_view.scene.rtworld, c.rtworld) << c.settings;
    EXPECT_EQ(r_view.scene.rtdlight, c.rtdlight) << c.settings;
    EXPECT_FLOAT_EQ(r_view.lightmap_intensity, c.lightmaps) << c.settings;
    // Whatever the settings, realtime world shadows may be on only when there is a stencil buffer.
    EXPECT_FALSE(r_view.scene.rtworldshadows && !vid_stencil) << c.settings;
  }
}

}  // namespace

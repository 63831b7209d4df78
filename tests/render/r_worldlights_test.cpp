// The world-light list and its sources: light records and their style rule,
// the ".rtlights" reader and writer, ".lights" files, light entities and the
// order in which a new map tries them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/cvar.h"
#include "support/engine_harness.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/model.h"
#include "nfmap.h"
#include "render/r_skin.h"
#include "render/r_worldlights.h"
#include "render/render.h"

namespace {

// Checks the world lights through the one light list all tests share. Some tests fill it directly
// with NewLight; others put text files beside a built map, run a reader, then look at the list
// through Lights() and at the captured console text. The list, cl.world_model and r_shadow_mapname
// are globals, so the WorldLights fixture resets them after a test. LoadMap has to run before a
// reader, which otherwise only prints that no map is loaded. CvarScope holds a changed setting
// until its block ends.
struct CvarScope {
  Cvar* cvar;
  // Declared after cvar because its initialiser reads cvar, and members are initialised in
  // declaration order. It is a copy, so the old value outlives the change of the cvar's own
  // string.
  std::string old;
  // An unknown name leaves cvar null, and the scope then changes and restores nothing.
  CvarScope(const char* name, const char* value) : cvar(Cvar_Lookup(name)), old(cvar ? cvar->string : "") {
    if (cvar) Cvar_SetQuick(cvar, value);
  }
  ~CvarScope() {
    if (cvar) Cvar_SetQuick(cvar, old.c_str());
  }
};

const float kZero[3] = {0, 0, 0};
const float kWhite[3] = {1, 1, 1};

// Adds a white, shadow-casting light to the list and returns the list's own record, not a copy.
// The flags, corona, corona size and three scales passed here equal what the reader gives a line
// of eight fields, which is why such a light is later written in the shortest form.
LightSource* NewLight(const float origin[3], float radius, int style = 0, const char* cubemap = nullptr,
                      const float angles[3] = kZero) {
  LightSource* light = R_Shadow_AllocWorldLight();
  R_Shadow_NewWorldLight(light, origin, angles, kWhite, style, 1, cubemap, LIGHTFLAG_REALTIMEMODE, radius, 0, 0.25f, 0,
                         1, 1);
  return light;
}

// Collects the lights in index order. The span also covers slots whose light was freed; those
// answer null and are skipped, so a position in the result need not be the light's index.
std::vector<LightSource*> Lights() {
  std::vector<LightSource*> out;
  for (uint32_t i = 0; i < R_Shadow_WorldLightSpan(); i++)
    if (LightSource* light = R_Shadow_WorldLightAt(i)) out.push_back(light);
  return out;
}

// Gives each test a scratch directory and an empty light list. Models are initialised once per
// process, and a map is loaded only by the tests that call LoadMap.
class WorldLights : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("worldlights");
    static bool started = false;
    if (!started) {
      started = true;
      host_videostarted = true;
      FsTestStart({"-nohome"});
      Mod_InitModels();
    }
    R_Shadow_ClearWorldLights();
  }
  void TearDown() override {
    R_Shadow_ClearWorldLights();
    // Dropped before the models are unloaded, so that the client keeps no pointer to a freed map.
    cl.world_model = nullptr;
    // With the name emptied, the next R_Shadow_NewMap does not take maps/lt.bsp for the map it has
    // already handled.
    r_shadow_mapname[0] = 0;
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  // A builder room loaded as the client's world model maps/lt.bsp.
  void LoadMap() {
    NfMapOutput out;
    std::string error;
    ASSERT_TRUE(NfMap_Build("version 46\ntexture wall 64 64\nroom -256 -256 0 256 256 256\n", "lt.map.txt",
                            NfMapOptions{}, &out, &error))
        << error;
    dir_->WriteFile("kv1/maps/lt.bsp", std::string(out.bsp.begin(), out.bsp.end()));
    // The file system starts again once the map is in place and before the model loader asks for
    // it.
    FsTestStart({"-nohome"});
    cl.world_model = Mod_LoadModel("maps/lt.bsp", 0, 1, nullptr);
    ASSERT_NE(cl.world_model, nullptr);
  }
  // Puts a file next to the map under the same stem, so ".ent" becomes maps/lt.ent, and restarts
  // the file system before a reader looks for it. The extension includes its dot.
  void Write(const std::string& extension, const std::string& text) {
    dir_->WriteFile("kv1/maps/lt" + extension, text);
    FsTestStart({"-nohome"});
  }
  std::unique_ptr<ScratchDir> dir_;
};

// Styles outside 0 to 255 become 0 with a message, angles wrap into one turn (370 gives 10, -10
// gives 350, 720 gives 0) and a negative radius becomes 0. Style 255 is the last one accepted.
TEST_F(WorldLights, RecordsKeepTheirRules) {
  struct Case {
    int style;
    float angle;
    float radius;
    int stored_style;
    float stored_angle;
    float stored_radius;
    bool message;
  } cases[] = {
      {256, 370, 100, 0, 10, 100, true},
      {-1, -10, -5, 0, 350, 0, true},
      {255, 720, 50, 255, 0, 50, false},
  };
  for (const Case& c : cases) {
    ConsoleCapture capture;
    const float angles[3] = {c.angle, c.angle, c.angle};
    LightSource* light = NewLight(kZero, c.radius, c.style, nullptr, angles);
    EXPECT_EQ(light->style, c.stored_style) << c.style;
    EXPECT_EQ(light->rtlight.style, c.stored_style) << c.style;
    for (float a : light->angles) EXPECT_NEAR(a, c.stored_angle, 1e-3) << c.angle;
    EXPECT_EQ(light->radius, c.stored_radius);
    const std::string expected =
        "R_Shadow_NewWorldLight: invalid light style number " + std::to_string(c.style) + ", must be >= 0 and < 256\n";
    // One comparison serves both outcomes: the text must equal the message for 256 and -1 and must
    // differ from it for 255.
    EXPECT_EQ(capture.Text() == expected, c.message) << capture.Text();
  }
  // The radius scale reaches the real-time light, not the record.
  if (!Cvar_Lookup(r_shadow_lightradiusscale.name)) Cvar_RegisterVariable(&r_shadow_lightradiusscale);
  {
    CvarScope scale("r_shadow_lightradiusscale", "2");
    LightSource* scaled = NewLight(kZero, 100);
    EXPECT_EQ(scaled->radius, 100);
    EXPECT_NEAR(scaled->rtlight.radius, 200, 1e-3);
    // The light sits at the origin, so the upper bound of its box is the scaled radius itself: 0 +
    // 100 * 2.
    EXPECT_NEAR(scaled->rtlight.cullmaxs[0], 200, 1e-3);
  }
  const std::string longname(100, 'c');
  LightSource* light = NewLight(kZero, 10, 0, longname.c_str());
  // An overlong cubemap name is cut to its first 63 characters, not refused.
  EXPECT_EQ(std::string(light->cubemapname), longname.substr(0, 63));
  EXPECT_TRUE(light->rtlight.isstatic);
}

TEST_F(WorldLights, SelectionFollowsRemovalAndClearing) {
  LightSource* a = NewLight(kZero, 10);
  LightSource* b = NewLight(kZero, 20);
  R_EditLights_SelectLight(a);
  R_EditLights_SelectLight(b);
  EXPECT_EQ(a->selected, 0);
  EXPECT_EQ(b->selected, 1);
  // Freeing the selected light must also clear the selection, or r_shadow_selectedlight would
  // point at a record no longer in the list.
  R_Shadow_FreeWorldLight(b);
  EXPECT_EQ(r_shadow_selectedlight, nullptr);
  R_EditLights_SelectLight(a);
  R_Shadow_ClearWorldLights();
  EXPECT_EQ(r_shadow_selectedlight, nullptr);
  EXPECT_TRUE(Lights().empty());
}

TEST_F(WorldLights, InfoAnswersByIndexFromTheRealTimeLight) {
  const float origin[3] = {1, 2, 3};
  NewLight(kZero, 10);
  LightSource* second = NewLight(origin, 40);
  // Leaves a hole at index 0. The second light keeps index 1, so the answers are 0 for an empty
  // slot, 1 for a light and -1 for an index below zero or past the span.
  R_Shadow_FreeWorldLight(R_Shadow_WorldLightAt(0));
  float o[3], radius, colour[3];
  EXPECT_EQ(R_Shadow_WorldLightInfo(0, o, &radius, colour), 0);
  ASSERT_EQ(R_Shadow_WorldLightInfo(1, o, &radius, colour), 1);
  EXPECT_EQ(radius, second->rtlight.radius);
  EXPECT_NEAR(radius, 40, 1e-3);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(o[k], origin[k], 1e-4);
  EXPECT_EQ(R_Shadow_WorldLightInfo(2, o, &radius, colour), -1);
  EXPECT_EQ(R_Shadow_WorldLightInfo(-1, o, &radius, colour), -1);
}

TEST_F(WorldLights, NoMapLoaded) {
  // The three readers share one signature and one refusal. Each pass has its own capture, so the
  // message must come once from each of them.
  for (auto reader : {R_Shadow_ReadRtlightsFile, R_Shadow_ImportLightsFile, R_Shadow_ImportLightEntities}) {
    ConsoleCapture capture;
    reader();
    EXPECT_EQ(capture.Text(), "No map loaded.\n");
  }
  ConsoleCapture capture;
  R_Shadow_WriteRtlightsFile();  // nothing to write: silent
  EXPECT_EQ(capture.Text(), "");
  R_Shadow_NewMap();
  EXPECT_TRUE(Lights().empty());
}

TEST_F(WorldLights, RtlightsLinesGiveLightsWithDefaults) {
  LoadMap();
  Write(".rtlights",
        "0 0 0 300 1 1 1 0\n"
        "!1 2 3 100 0.5 0.25 2 3 \"cubemaps/x\" 0.5 10 20 30\r\n"
        "4 5 6 50 1 1 1 0 \"\" 0 0 0 0 0.5 0.1 0.7 0.3 1\r"
        "7 7 7 70 1 1 1 0");  // no line end: not read
  R_Shadow_ReadRtlightsFile();
  std::vector<LightSource*> lights = Lights();
  ASSERT_EQ(lights.size(), 3u);
  // Only the eight required fields are given; everything from the cubemap name on takes its
  // default.
  const LightSource* a = lights[0];
  EXPECT_EQ(a->radius, 300);
  EXPECT_EQ(a->shadow, 1);
  EXPECT_EQ(a->style, 0);
  EXPECT_STREQ(a->cubemapname, "");
  EXPECT_EQ(a->corona, 0);
  EXPECT_EQ(a->flags, LIGHTFLAG_REALTIMEMODE);
  EXPECT_EQ(a->coronasizescale, 0.25f);
  EXPECT_EQ(a->ambientscale, 0);
  EXPECT_EQ(a->diffusescale, 1);
  EXPECT_EQ(a->specularscale, 1);
  // The leading "!" turns the shadow off. Thirteen fields reach as far as the angles, and the line
  // may end in a carriage return and line feed.
  const LightSource* b = lights[1];
  EXPECT_EQ(b->shadow, 0);
  EXPECT_EQ(b->style, 3);
  EXPECT_STREQ(b->cubemapname, "cubemaps/x");
  EXPECT_EQ(b->corona, 0.5f);
  EXPECT_EQ(b->angles[2], 30);
  EXPECT_EQ(b->color[2], 2);
  // All eighteen fields are given, so no default applies. The empty quotes still count as a field
  // and hold the place of the cubemap name.
  const LightSource* c = lights[2];
  EXPECT_STREQ(c->cubemapname, "");
  EXPECT_EQ(c->coronasizescale, 0.5f);
  EXPECT_EQ(c->specularscale, 0.3f);
  EXPECT_EQ(c->flags, 1);
}

TEST_F(WorldLights, BadLightFilesStopAtTheFaultyLine) {
  LoadMap();
  struct Case {
    const char* extension;
    const char* text;
    size_t kept;
    const char* messages;
  } cases[] = {
      {".rtlights", "0 0 64 300 1 1 1 0\n\n1 1 1 1 1 1 1 0\n", 1,
       "found -1 parameters on line 2, should be 8 or more parameters (origin[0] origin[1] origin[2] radius "
       "color[0] color[1] color[2] style \"cubemapname\" corona angles[0] angles[1] angles[2] coronasizescale "
       "ambientscale diffusescale specularscale flags)\ninvalid rtlights file \"maps/lt.rtlights\"\n"},
      {".rtlights", "0 0 64 300 1 1\n", 0,
       "found 6 parameters on line 1, should be 8 or more parameters (origin[0] origin[1] origin[2] radius "
       "color[0] color[1] color[2] style \"cubemapname\" corona angles[0] angles[1] angles[2] coronasizescale "
       "ambientscale diffusescale specularscale flags)\ninvalid rtlights file \"maps/lt.rtlights\"\n"},
      {".rtlights", "0 0 64 300 1 1 1 256\n", 1,
       "R_Shadow_NewWorldLight: invalid light style number 256, must be >= 0 and < 256\n"},
      {".lights", "0 0 0 1 8388608 0 0 0 0 0 0 0 0 0\n0 0 0 1 2 3\n", 1,
       "invalid lights file, found 6 parameters on line 2, should be 14 parameters (origin[0] origin[1] "
       "origin[2] falloff light[0] light[1] light[2] subtract spotdir[0] spotdir[1] spotdir[2] spotcone "
       "distancebias style)\ninvalid lights file \"maps/lt.lights\"\n"},
  };
  for (const Case& c : cases) {
    R_Shadow_ClearWorldLights();
    Write(c.extension, c.text);
    // Starts after Write, so that anything printed while the file system restarts stays out of the
    // exact comparison.
    ConsoleCapture capture;
    if (std::string(c.extension) == ".rtlights")
      R_Shadow_ReadRtlightsFile();
    else
      R_Shadow_ImportLightsFile();
    EXPECT_EQ(capture.Text(), c.messages) << c.text;
    EXPECT_EQ(Lights().size(), c.kept) << c.text;
    dir_->WriteFile(std::string("kv1/maps/lt") + c.extension, "");
  }
}

TEST_F(WorldLights, WrittenLinesReadBackAndPickTheirShape) {
  LoadMap();
  // Saving an empty list leaves the old file alone.
  Write(".rtlights", "old\n");
  R_Shadow_WriteRtlightsFile();
  EXPECT_EQ(dir_->ReadFile("kv1/maps/lt.rtlights"), "old\n");

  const float origin[3] = {1, 2, 3};
  // The file must hold the record's radius of 100. A scaled 200 would be scaled once more after
  // reading back.
  CvarScope scale("r_shadow_lightradiusscale", "2");
  NewLight(origin, 100);
  NewLight(origin, 100, 5, "cubemaps/a");
  LightSource* full = NewLight(origin, 100);
  // Fills the existing record again instead of adding a fourth light. Shadow 0 gives the "!",
  // while corona size 0.5 and flags 3 differ from the defaults and call for the full line of
  // eighteen fields.
  R_Shadow_NewWorldLight(full, origin, kZero, kWhite, 0, 0, nullptr, 3, 100, 0, 0.5f, 0, 1, 1);
  R_Shadow_WriteRtlightsFile();
  EXPECT_EQ(dir_->ReadFile("kv1/maps/lt.rtlights"),
            "1.000000 2.000000 3.000000 100.000000 1.000000 1.000000 1.000000 0\n"
            "1.000000 2.000000 3.000000 100.000000 1.000000 1.000000 1.000000 5 \"cubemaps/a\" 0.000000 0.000000 "
            "0.000000 0.000000\n"
            "!1.000000 2.000000 3.000000 100.000000 1.000000 1.000000 1.000000 0 \"\" 0.000000 0.000000 0.000000 "
            "0.000000 0.500000 0.000000 1.000000 1.000000 3\n");
  const std::vector<LightSource*> before = Lights();
  // Whole records are copied because the pointers in before are no longer usable once the list is
  // cleared.
  std::vector<LightSource> saved;
  for (LightSource* light : before) saved.push_back(*light);
  R_Shadow_ClearWorldLights();
  FsTestStart({"-nohome"});
  R_Shadow_ReadRtlightsFile();
  const std::vector<LightSource*> after = Lights();
  ASSERT_EQ(after.size(), saved.size());
  for (size_t i = 0; i < saved.size(); i++) {
    EXPECT_EQ(after[i]->radius, saved[i].radius) << i;
    EXPECT_EQ(after[i]->shadow, saved[i].shadow) << i;
    EXPECT_EQ(after[i]->style, saved[i].style) << i;
    EXPECT_STREQ(after[i]->cubemapname, saved[i].cubemapname) << i;
    EXPECT_EQ(after[i]->coronasizescale, saved[i].coronasizescale) << i;
    EXPECT_EQ(after[i]->flags, saved[i].flags) << i;
  }
}

// A light value of 8388608 gives colour 2 and, with falloff 1, radius 8388608 / 8192 = 1024. The
// fields set to 9 are the subtract, spot and bias values, which leave the checked results alone. A
// value of 1 would give a tiny radius, so the lower bound applies.
TEST_F(WorldLights, LightsFileColourAndRadius) {
  LoadMap();
  Write(".lights", "1 2 3 1 8388608 0 0 9 9 9 9 9 9 2\n0 0 0 1 1 0 0 0 0 0 0 0 0 0\n");
  R_Shadow_ImportLightsFile();
  const std::vector<LightSource*> lights = Lights();
  ASSERT_EQ(lights.size(), 2u);
  EXPECT_NEAR(lights[0]->color[0], 2, 1e-6);
  EXPECT_EQ(lights[0]->color[1], 0);
  EXPECT_NEAR(lights[0]->radius, 1024, 1e-3);
  EXPECT_EQ(lights[0]->style, 2);
  EXPECT_EQ(lights[0]->shadow, 1);
  EXPECT_EQ(lights[1]->radius, 15);  // the smallest radius
}

// Six entities give four lights: worldspawn is no light, and the one with "light" "0.5" adds none.
TEST_F(WorldLights, LightEntities) {
  LoadMap();
  Write(".ent",
        "{ \"classname\" \"worldspawn\" }\n"
        "{ \"classname\" \"light_torch_small_walltorch\" \"light\" \"200\" \"origin\" \"1 2 3\" }\n"
        "{ \"classname\" \"light_torch_small_walltorch\" \"light\" \"200\" \"delay\" \"2\" }\n"
        "{ \"classname\" \"light\" \"_light \" \"255 0 0 400\" \"pflags\" \"3\" \"skin\" \"20\" \"scale\" \"4\" }\n"
        "{ \"classname\" \"light\" \"light\" \"0.5\" }\n"
        "{ \"classname\" \"light_globe\" \"color\" \"1 0.5 1\" \"angle\" \"90\" \"style\" \"4\" }\n");
  R_Shadow_ImportLightEntities();
  const std::vector<LightSource*> lights = Lights();
  ASSERT_EQ(lights.size(), 4u);
  // The torch class brings its own colour, scaled by 200 / 256. With "delay" "2" the same torch
  // has a sixteenth of that colour and twice the radius, 400.
  const float torch[3] = {200.0f / 256, 100.0f / 256, 20.0f / 256};
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(lights[0]->color[k], torch[k], 1e-5) << k;
    EXPECT_NEAR(lights[1]->color[k], torch[k] / 16, 1e-5) << k;
  }
  EXPECT_EQ(lights[0]->radius, 200);
  EXPECT_EQ(lights[0]->origin[2], 3);
  EXPECT_EQ(lights[0]->shadow, 1);
  EXPECT_EQ(lights[1]->radius, 400);
  // This light's key is "_light " with a trailing space and is still understood. Its "pflags" "3"
  // gives a corona and removes the shadow, and "skin" "20" names the cubemap.
  EXPECT_EQ(lights[2]->corona, 1);
  EXPECT_EQ(lights[2]->shadow, 0);
  EXPECT_STREQ(lights[2]->cubemapname, "cubemaps/20");
  ASSERT_EQ(cl.world_model->type, MODEL_M3BSP);
  // The fourth number of the light value, 400, times the "scale" of 4.
  EXPECT_EQ(lights[2]->radius, 1600);
  EXPECT_EQ(lights[2]->color[0], 1);
  // Unequal colour components take no class colour.
  EXPECT_EQ(lights[3]->color[1], 0.5f);
  EXPECT_EQ(lights[3]->angles[1], 90);
  EXPECT_EQ(lights[3]->style, 4);
  // Without a light value the radius is 300.
  EXPECT_EQ(lights[3]->radius, 300);

  // "scale" counts only on M3BSP maps.
  R_Shadow_ClearWorldLights();
  cl.world_model->type = MODEL_M1BSP;
  R_Shadow_ImportLightEntities();
  // Put back before the next assertion, which could leave the test early, so that the model is
  // unloaded under its real type.
  cl.world_model->type = MODEL_M3BSP;
  ASSERT_EQ(Lights().size(), 4u);
  EXPECT_EQ(Lights()[2]->radius, 400);
}

TEST_F(WorldLights, NewMapTriesTheSourcesInOrder) {
  LoadMap();
  // The editor's sprites survive the new map's purge of skin frames.
  SkinFrame sprite{};
  r_editlights_sprites[EDITLIGHTS_SPRITE_LIGHT] = &sprite;
  // Moves the sequence on, so the sprite counts as old until R_Shadow_NewMap marks it with the
  // current number.
  R_Skin_NextLoadSequence();
  Write(".ent", "{ \"classname\" \"light\" \"light\" \"100\" }\n");
  R_Shadow_NewMap();
  // The sprite is a local variable, so the global table must let go of it before any assertion can
  // end the test.
  r_editlights_sprites[EDITLIGHTS_SPRITE_LIGHT] = nullptr;
  EXPECT_EQ(sprite.loadsequence, R_Skin_LoadSequence());
  ASSERT_EQ(Lights().size(), 1u);
  EXPECT_EQ(Lights()[0]->radius, 100);

  Write(".lights", "0 0 0 1 8388608 0 0 0 0 0 0 0 0 0\n");
  R_Shadow_NewMap();  // same map: nothing reloads
  EXPECT_EQ(Lights()[0]->radius, 100);
  // Loading directly skips the check for the same map. The ".lights" file now wins over the
  // entities, and the count of one shows that the old light was replaced, not joined.
  R_Shadow_LoadWorldLights();
  ASSERT_EQ(Lights().size(), 1u);
  EXPECT_NEAR(Lights()[0]->radius, 1024, 1e-3);

  Write(".rtlights", "0 0 64 300 1 1 1 0\n");
  // All three sources now exist, and ".rtlights" comes first: radius 300, not 1024 or 100.
  R_Shadow_LoadWorldLights();
  ASSERT_EQ(Lights().size(), 1u);
  EXPECT_EQ(Lights()[0]->radius, 300);
}

}  // namespace

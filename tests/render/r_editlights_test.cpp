// The light editor's commands without a window: the messages of editing mode
// and selection, the edit properties and their usages, editall, copy and
// paste, the toggles, the grid snap, saving through the map's light file and
// the properties panel's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/text.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "hud/screen.h"
#include "model/model.h"
#include "nfmap.h"
#include "render/r_editlights.h"
#include "render/r_shadow.h"
#include "render/r_worldlights.h"
#include "support/engine_harness.h"

namespace {

const float kZero[3] = {0, 0, 0};

// Runs the text as if typed at the console and returns what it printed. The newline ends the last
// command, and several commands can be joined with semicolons. The capture covers just this call.
std::string Console(const std::string& text) {
  ConsoleCapture capture;
  Cbuf_AddText((text + "\n").c_str());
  Cbuf_RunBuffer();
  return capture.Text();
}

LightSource* NewLight(float x, float y, float z) {
  const float origin[3] = {x, y, z};
  const float color[3] = {1, 0.5f, 0.25f};
  LightSource* light = R_Shadow_AllocWorldLight();
  // A light with values the tests count on: style 0, shadows on, no cube map, radius 100, corona 0
  // with size 0.25, ambient 0, diffuse 1 and specular 1. The null cube map name reads back as an
  // empty string.
  R_Shadow_NewWorldLight(light, origin, kZero, color, 0, 1, nullptr, LIGHTFLAG_REALTIMEMODE, 100, 0, 0.25f, 0, 1, 1);
  return light;
}

class EditLights : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool started = false;
    // Files, models and commands are set up once per process; the light list and the editor's
    // state are reset before each test.
    if (!started) {
      started = true;
      host_videostarted = true;
      FsTestStart({"-nohome"});
      Mod_InitModels();
      // Registered only when it is not there yet, as the variable belongs to another module.
      if (!Cvar_Lookup(r_shadow_lightradiusscale.name)) Cvar_RegisterVariable(&r_shadow_lightradiusscale);
      R_Shadow_Editor_Register();
    }
    R_Shadow_ClearWorldLights();
    Cvar_SetQuick(&r_editlights, "1");
    r_editlights_state = EditLightsState{};
  }
  void TearDown() override {
    // Frees the lights, so pointers from NewLight are valid only within the test that made them.
    R_Shadow_ClearWorldLights();
    Cvar_SetQuick(&r_editlights, "0");
    cl.world_model = nullptr;
  }
};

TEST_F(EditLights, CommandsOutsideEditingModeOrWithoutSelectionOnlyPrint) {
  // The edit and toggle commands share the spawn command's wording. The table keeps pointers into
  // this string, so it must live as long as the table.
  const std::string spawn = "Cannot spawn light when not in editing mode.  Set r_editlights to 1.\n";
  struct Case {
    const char* command;
    const char* off;  // printed while editing is off
    bool needs_selection;
  } cases[] = {
      {"r_editlights_spawn", spawn.c_str(), false},
      {"r_editlights_edit radius 5", spawn.c_str(), true},
      {"r_editlights_toggleshadow", spawn.c_str(), true},
      {"r_editlights_togglecorona", spawn.c_str(), true},
      {"r_editlights_editall radius 5", "Cannot edit lights when not in editing mode. Set r_editlights to 1.\n", false},
      {"r_editlights_remove", "Cannot remove light when not in editing mode.  Set r_editlights to 1.\n", true},
      {"r_editlights_copyinfo", "Cannot copy light info when not in editing mode.  Set r_editlights to 1.\n", true},
      {"r_editlights_pasteinfo", "Cannot paste light info when not in editing mode.  Set r_editlights to 1.\n",
       true},
  };
  LightSource* light = NewLight(1, 2, 3);
  for (const Case& c : cases) {
    // First a light is selected while editing is off, then editing is on with nothing selected. In
    // this order each message has a single possible cause.
    R_EditLights_SelectLight(light);
    Cvar_SetQuick(&r_editlights, "0");
    EXPECT_EQ(Console(c.command), c.off) << c.command;
    Cvar_SetQuick(&r_editlights, "1");
    R_EditLights_SelectLight(nullptr);
    if (c.needs_selection) {
      EXPECT_EQ(Console(c.command), "No selected light.\n") << c.command;
    }
  }
  // Nothing changed or appeared.
  EXPECT_EQ(R_Shadow_WorldLightSpan(), 1u);
  EXPECT_EQ(light->radius, 100);
  // An extra word makes spawn refuse even in editing mode, and the list stays at one light.
  EXPECT_EQ(Console("r_editlights_spawn 1"), "r_editlights_spawn does not take parameters\n");
  EXPECT_EQ(R_Shadow_WorldLightSpan(), 1u);
}

TEST_F(EditLights, HelpPrintsTheDocumentation) {
  const std::string help = Console("r_editlights_help");
  // rfind from position 0 finds the text only at the very start, so this checks what the help
  // begins with.
  EXPECT_EQ(help.rfind("Documentation on r_editlights system:\nSettings:\nr_editlights : enable/disable editing mode\n",
                       0),
            0u)
      << help;
  // The leading newline ties each text to the beginning of a line.
  for (const char* line :
       {"\nCommands:\nr_editlights_help : this help\n", "\nEdit commands:\norigin x y z : set light location\n",
        "\ncolorscale grey : multiply color of light (1 does nothing)\n",
        "\nrealtimemode 1/0 : turn on/off rendering of this light in rtworld 1 mode\n"})
    EXPECT_NE(help.find(line), std::string::npos) << line;
  const std::string last = "<nothing> : print light properties to console\n";
  EXPECT_EQ(help.substr(help.size() - last.size()), last);
  // This pins the number of help lines, so adding or removing one means changing the count here.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 49);
}

TEST_F(EditLights, EditChangesOnePropertyAndReappliesTheLight) {
  // Every case starts from the light of NewLight at (1, 2, 3). So move 1 1 1 gives x = 2, movez 5
  // gives z = 8, radiusscale 0.5 gives 50 and sizescale 3 gives 300, as both scale the radius.
  // Style 7.9 is cut to 7. The light has just the real-time flag at first: adding normal mode
  // gives 3, removing real-time mode gives 0.
  struct Case {
    const char* words;
    void (*check)(const LightSource* l);
  } cases[] = {
      {"origin 10 20 30", [](const LightSource* l) { EXPECT_EQ(l->origin[2], 30); }},
      {"originy -4", [](const LightSource* l) { EXPECT_EQ(l->origin[1], -4); }},
      {"move 1 1 1", [](const LightSource* l) { EXPECT_EQ(l->origin[0], 2); }},
      {"movez 5", [](const LightSource* l) { EXPECT_EQ(l->origin[2], 8); }},
      {"angles 370 0 -10", [](const LightSource* l) {
         // Angles are brought into one turn: 370 - 360 = 10 and -10 + 360 = 350.
         EXPECT_NEAR(l->angles[0], 10, 1e-4);
         EXPECT_NEAR(l->angles[2], 350, 1e-4);
       }},
      {"anglesy 45", [](const LightSource* l) { EXPECT_EQ(l->angles[1], 45); }},
      {"color 2 3 4", [](const LightSource* l) { EXPECT_EQ(l->color[2], 4); }},
      {"colorscale 2", [](const LightSource* l) {
         // One factor scales all three channels: (1, 0.5, 0.25) x 2.
         EXPECT_EQ(l->color[0], 2);
         EXPECT_EQ(l->color[1], 1);
         EXPECT_EQ(l->color[2], 0.5f);
       }},
      {"colorscale 1 2 4", [](const LightSource* l) {
         // Three factors scale the channels one by one: 1 x 1, 0.5 x 2 and 0.25 x 4.
         EXPECT_EQ(l->color[0], 1);
         EXPECT_EQ(l->color[1], 1);
         EXPECT_EQ(l->color[2], 1);
       }},
      {"radius 300", [](const LightSource* l) {
         EXPECT_EQ(l->radius, 300);
         EXPECT_NEAR(l->rtlight.radius, 300, 1e-3);  // the real-time light follows
       }},
      {"radiusscale 0.5", [](const LightSource* l) { EXPECT_EQ(l->radius, 50); }},
      {"sizescale 3", [](const LightSource* l) { EXPECT_EQ(l->radius, 300); }},
      {"style 7.9", [](const LightSource* l) { EXPECT_EQ(l->style, 7); }},
      {"cubemap cubemaps/a", [](const LightSource* l) { EXPECT_STREQ(l->cubemapname, "cubemaps/a"); }},
      {"corona 0.5", [](const LightSource* l) { EXPECT_EQ(l->corona, 0.5f); }},
      {"coronasize 0.75", [](const LightSource* l) { EXPECT_EQ(l->coronasizescale, 0.75f); }},
      {"ambient 0.1", [](const LightSource* l) { EXPECT_EQ(l->ambientscale, 0.1f); }},
      {"diffuse 0.2", [](const LightSource* l) { EXPECT_EQ(l->diffusescale, 0.2f); }},
      {"specular 0.3", [](const LightSource* l) { EXPECT_EQ(l->specularscale, 0.3f); }},
      {"normalmode yes", [](const LightSource* l) { EXPECT_EQ(l->flags, 3); }},
      {"realtimemode 0", [](const LightSource* l) { EXPECT_EQ(l->flags, 0); }},
  };
  for (const Case& c : cases) {
    // Each case gets a new light because edits add up: a move left over from one case would shift
    // the next one's result.
    R_Shadow_ClearWorldLights();
    LightSource* light = NewLight(1, 2, 3);
    R_EditLights_SelectLight(light);
    // A successful edit prints nothing, so the empty output also proves that no usage message
    // came.
    EXPECT_EQ(Console(std::string("r_editlights_edit ") + c.words), "") << c.words;
    c.check(light);
    // The light keeps a second copy of its values for rendering, and an edit has to refresh both.
    EXPECT_EQ(light->rtlight.style, light->style) << c.words;
  }
  // The cube map word alone clears it; the shadow boolean's spellings.
  LightSource* light = R_Shadow_WorldLightAt(0);
  Console("r_editlights_edit cubemap");
  EXPECT_STREQ(light->cubemapname, "");
  // From the second entry on, each value is the opposite of the one before, so a spelling that was
  // ignored would leave the old state and fail.
  struct Bool {
    const char* value;
    int shadow;
  } bools[] = {{"yes", 1}, {"no", 0}, {"true", 1}, {"0", 0}, {"Y", 1}, {"false", 0}, {"1", 1}};
  for (const Bool& b : bools) {
    Console(std::string("r_editlights_edit shadows ") + b.value);
    EXPECT_EQ(light->shadow, b.shadow) << b.value;
  }
}

TEST_F(EditLights, WrongWordCountsPrintTheUsageAndChangeNothing) {
  LightSource* light = NewLight(1, 2, 3);
  R_EditLights_SelectLight(light);
  // Most properties want a fixed number of values. Colorscale takes one or three, so two is the
  // wrong count there.
  struct Case {
    const char* words;
    const char* usage;
  } cases[] = {
      {"origin 1 2", "usage: r_editlights_edit origin x y z\n"},
      {"move 1 2 3 4", "usage: r_editlights_edit move x y z\n"},
      {"movex", "usage: r_editlights_edit movex value\n"},
      {"color 1", "usage: r_editlights_edit color red green blue\n"},
      {"colorscale 1 2",
       "usage: r_editlights_edit colorscale red green blue  (OR grey instead of red green blue)\n"},
      {"cubemap a b", "usage: r_editlights_edit cubemap value\n"},
      {"radius", "usage: r_editlights_edit radius value\n"},
      {"style 1 2", "usage: r_editlights_edit style value\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Console(std::string("r_editlights_edit ") + c.words), c.usage) << c.words;
  EXPECT_EQ(light->origin[0], 1);
  EXPECT_EQ(light->color[1], 0.5f);
  EXPECT_EQ(light->radius, 100);

  // No property at all and an unknown one end the same way: the general usage followed by the full
  // list of the selected light.
  for (const char* words : {"r_editlights_edit", "r_editlights_edit bogus 1"}) {
    const std::string out = Console(words);
    EXPECT_EQ(out,
              "usage: r_editlights_edit [property] [value]\n"
              "Selected light's properties:\n"
              "Origin       : 1.000000 2.000000 3.000000\n"
              "Angles       : 0.000000 0.000000 0.000000\n"
              "Color        : 1.000000 0.500000 0.250000\n"
              "Radius       : 100.000000\n"
              "Corona       : 0.000000\n"
              "Style        : 0\n"
              "Shadows      : yes\n"
              "Cubemap      : \n"
              "CoronaSize   : 0.250000\n"
              "Ambient      : 0.000000\n"
              "Diffuse      : 1.000000\n"
              "Specular     : 1.000000\n"
              "NormalMode   : no\n"
              "RealTimeMode : yes\n")
        << words;
  }
}

TEST_F(EditLights, EditAllRemoveTogglesCopyAndPaste) {
  LightSource* a = NewLight(0, 0, 0);
  LightSource* b = NewLight(100, 0, 0);
  EXPECT_EQ(Console("r_editlights_editall move 0 0 16"), "");
  EXPECT_EQ(a->origin[2], 16);
  EXPECT_EQ(b->origin[2], 16);
  // Editall selects the lights one after another to reuse the edit command, so the last one
  // remains selected.
  EXPECT_EQ(r_shadow_selectedlight, b);
  // A message of the edit command comes once per light.
  EXPECT_EQ(Console("r_editlights_editall radius"),
            "usage: r_editlights_edit radius value\nusage: r_editlights_edit radius value\n");

  R_EditLights_SelectLight(a);
  Console("r_editlights_toggleshadow");
  EXPECT_EQ(a->shadow, 0);
  // The rendering copy has to change with the light, or the shadow would go on being drawn as
  // before.
  EXPECT_FALSE(a->rtlight.shadow);
  Console("r_editlights_toggleshadow");
  EXPECT_EQ(a->shadow, 1);
  Console("r_editlights_togglecorona");
  EXPECT_EQ(a->corona, 1);
  // The toggle turns any corona that is not zero off, so 0.5 becomes 0 and not 1.
  Console("r_editlights_edit corona 0.5; r_editlights_togglecorona");
  EXPECT_EQ(a->corona, 0);

  // Pasting before any copy: zero colour, radius, style and flags.
  R_EditLights_SelectLight(b);
  Console("r_editlights_pasteinfo");
  // A paste leaves the light where it is, so the position is checked along with the pasted values.
  EXPECT_EQ(b->origin[0], 100);
  EXPECT_EQ(b->color[0], 0);
  EXPECT_EQ(b->radius, 0);
  EXPECT_EQ(b->style, 0);
  EXPECT_EQ(b->flags, 0);
  // Copy a's properties onto b: everything but the origin.
  R_EditLights_SelectLight(a);
  // The copy is taken after both edits, so the cube map and the style travel with it.
  Console("r_editlights_edit cubemap c; r_editlights_edit style 5; r_editlights_copyinfo");
  R_EditLights_SelectLight(b);
  Console("r_editlights_pasteinfo");
  EXPECT_EQ(b->origin[0], 100);
  EXPECT_EQ(b->radius, 100);
  EXPECT_EQ(b->style, 5);
  EXPECT_STREQ(b->cubemapname, "c");
  EXPECT_EQ(b->color[1], 0.5f);
  EXPECT_EQ(b->flags, LIGHTFLAG_REALTIMEMODE);

  Console("r_editlights_remove");
  EXPECT_EQ(r_shadow_selectedlight, nullptr);
  // Removal empties slot 1 and clears the selection, while the other light keeps its slot. Clear
  // needs no selection and takes the rest.
  EXPECT_EQ(R_Shadow_WorldLightAt(1), nullptr);
  EXPECT_EQ(R_Shadow_WorldLightAt(0), a);
  Console("r_editlights_clear");
  EXPECT_EQ(R_Shadow_WorldLightAt(0), nullptr);
}

TEST_F(EditLights, CursorSnapsToTheGridAndGridZeroLeavesItAlone) {
  // The snapping adds half a step and rounds down: 10.1 / 4 + 0.5 = 3.025 gives 3 x 4 = 12, and
  // -2.2 / 4 + 0.5 = -0.05 gives -1 x 4 = -4. On a half, -6 / 4 + 0.5 = -1 gives -4. A grid that
  // is zero, negative or NaN returns the input.
  struct Case {
    float in[3];
    float grid;
    float out[3];
  } cases[] = {
      {{10.1f, -2.2f, 5.9f}, 4, {12, -4, 4}},
      {{10.1f, -2.2f, 5.9f}, 0, {10.1f, -2.2f, 5.9f}},
      {{10.1f, -2.2f, 5.9f}, -4, {10.1f, -2.2f, 5.9f}},
      {{10.1f, -2.2f, 5.9f}, NAN, {10.1f, -2.2f, 5.9f}},
      {{-6, 6, 0}, 4, {-4, 8, 0}},  // halves round up
  };
  for (const Case& c : cases) {
    float out[3];
    R_EditLights_SnapToGrid(c.in, c.grid, out);
    // The comparison is exact on purpose: with no usable grid the values must come through
    // unchanged to the last bit.
    for (int k = 0; k < 3; k++) EXPECT_EQ(out[k], c.out[k]) << c.grid << " " << k;
  }
}

TEST_F(EditLights, SpawnPutsTheDefaultLightAtTheCursorAndSaveWritesTheMapsLightFile) {
  ScratchDir dir("editlights");
  NfMapOutput out;
  std::string error;
  ASSERT_TRUE(NfMap_Build("version 46\ntexture wall 64 64\nroom -256 -256 0 256 256 256\n", "ed.map.txt",
                          NfMapOptions{}, &out, &error))
      << error;
  dir.WriteFile("kv1/maps/ed.bsp", std::string(out.bsp.begin(), out.bsp.end()));
  // The file system starts again after the map has been written, and before the model is loaded
  // through it.
  FsTestStart({"-nohome"});
  // Without a world model reload and save do nothing.
  EXPECT_EQ(Console("r_editlights_save; r_editlights_reload"), "");
  cl.world_model = Mod_LoadModel("maps/ed.bsp", 0, 1, nullptr);
  ASSERT_NE(cl.world_model, nullptr);

  const float cursor[3] = {12, -4, 4};
  // The cursor is placed by hand, as there is no view here to aim with. Spawn takes it as the
  // light's origin.
  memcpy(r_editlights_state.cursorlocation, cursor, sizeof(cursor));
  EXPECT_EQ(Console("r_editlights_spawn"), "");
  const LightSource* light = R_Shadow_WorldLightAt(0);
  ASSERT_NE(light, nullptr);
  // Spawning does not select the new light.
  EXPECT_EQ(light->selected, 0);
  EXPECT_EQ(light->origin[0], 12);
  EXPECT_EQ(light->radius, 200);
  EXPECT_EQ(light->shadow, 1);
  EXPECT_EQ(light->flags, LIGHTFLAG_REALTIMEMODE);
  Console("r_editlights_save");
  // The line holds origin, radius, colour and style. The other properties are left out for this
  // default light.
  EXPECT_EQ(dir.ReadFile("kv1/maps/ed.rtlights"), "12.000000 -4.000000 4.000000 200.000000 1.000000 1.000000 1.000000 0\n");
  // Reload reads it back in place of what the list holds.
  Console("r_editlights_spawn; r_editlights_reload");
  // The second light was never saved, so the reload drops it and one light remains.
  EXPECT_EQ(R_Shadow_WorldLightSpan(), 1u);
  ASSERT_NE(R_Shadow_WorldLightAt(0), nullptr);
  EXPECT_EQ(R_Shadow_WorldLightAt(0)->radius, 200);
  // A world model name that climbs out of the game directory still saves
  // as maps/<base name>.rtlights and nowhere else.
  const std::string name = cl.world_model->name;
  Text_Snprintf(cl.world_model->name, sizeof(cl.world_model->name), "../../outside/climb.bsp");
  Console("r_editlights_save");
  Text_Snprintf(cl.world_model->name, sizeof(cl.world_model->name), "%s", name.c_str());
  EXPECT_EQ(dir.ReadFile("kv1/maps/climb.rtlights"), dir.ReadFile("kv1/maps/ed.rtlights"));
  // An empty read stands for no file at that place.
  EXPECT_EQ(ReadAll(dir.Path() + "/../outside/climb.rtlights"), "");
  EXPECT_EQ(ReadAll(dir.Path() + "/outside/climb.rtlights"), "");
  // The order matters: the flags are cleared so that the map counts as unused, and the global
  // pointer is dropped before the model behind it is freed.
  Mod_ClearUsedFlags();
  cl.world_model = nullptr;
  Mod_UnloadUnusedModels();
}

TEST_F(EditLights, PanelListsCursorCountsAndTheSelectedLight) {
  const float cursor[3] = {12, -4, 4};
  memcpy(r_editlights_state.cursorlocation, cursor, sizeof(cursor));
  NewLight(0, 0, 0);
  LightSource* b = NewLight(1.4f, 2.6f, -3);
  NewLight(5, 5, 5);
  // Freeing the first light leaves an empty slot. The list still spans three, two of them are
  // active, and b keeps number 1.
  R_Shadow_FreeWorldLight(R_Shadow_WorldLightAt(0));
  EditLightsPanelLine lines[EDITLIGHTS_PANEL_LINES];
  int count = R_Shadow_Editor_PanelLines(lines, EDITLIGHTS_PANEL_LINES);
  ASSERT_EQ(count, 2);
  // The panel starts 240 units left of the right edge of the console's width.
  const float x = static_cast<float>(vid_conwidth.integer) - 240;
  EXPECT_STREQ(lines[0].text, "Cursor origin: 12 -4 4");
  EXPECT_EQ(lines[0].y, 5);
  EXPECT_EQ(lines[0].x, x);
  EXPECT_FALSE(lines[0].ignorecolorcodes);
  EXPECT_STREQ(lines[1].text, "Total lights : 2 active (3 total)");
  EXPECT_EQ(lines[1].y, 13);

  R_EditLights_SelectLight(b);
  Console("r_editlights_edit normalmode 1");
  count = R_Shadow_Editor_PanelLines(lines, EDITLIGHTS_PANEL_LINES);
  // With a selection the panel is full: 2 general lines and 15 lines for the light. The array has
  // to grow with any new property line.
  ASSERT_EQ(count, EDITLIGHTS_PANEL_LINES);
  // The panel shows whole units for the origin, so 1.4 becomes 1 and 2.6 becomes 3.
  const char* expected[] = {"Light #1 properties:", "Origin       : 1 3 -3", "Angles       : 0 0 0",
                            "Color        : 1.00 0.50 0.25", "Radius       : 100", "Corona       : 0",
                            "Style        : 0", "Shadows      : yes", "Cubemap      : ", "CoronaSize   : 0.25",
                            "Ambient      : 0.00", "Diffuse      : 1.00", "Specular     : 1.00",
                            "NormalMode   : yes", "RealTimeMode : yes"};
  for (int i = 0; i < 15; i++) {
    EXPECT_STREQ(lines[2 + i].text, expected[i]);
    // The lines are 8 units apart, with one left blank after the total at 13, so the first is at
    // 29 and the last at 29 + 8 x 14 = 141.
    EXPECT_EQ(lines[2 + i].y, 29 + 8 * i);
    EXPECT_TRUE(lines[2 + i].ignorecolorcodes);
  }
  EXPECT_EQ(lines[16].y, 141);
}

}  // namespace

// mod_generatelightmaps on third-generation builder maps: its usage and
// missing-world messages, a world with no lights (black light, flat
// directions, grid cells of 0,0,0,0,0,0,63,0), and a lit world whose
// vertices, grid cells and installed light sampler follow the distance to
// the light and the pillar's shadow.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "effects/effects.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/model.h"
#include "nfmap.h"
#include "render/r_worldlights.h"
#include "render/render.h"

namespace {

// A shadowed white world light of that radius, in real-time mode.
void AddLight(const float origin[3], float radius) {
  const float angles[3] = {0, 0, 0}, white[3] = {1, 1, 1};
  R_Shadow_NewWorldLight(R_Shadow_AllocWorldLight(), origin, angles, white, 0, 1, nullptr, LIGHTFLAG_REALTIMEMODE,
                         radius, 0, 0.25f, 0, 1, 1);
}

// A room with a pillar in the middle (x and y -32..32, up to z 128).
const char kPillarRoom[] =
    "version 46\n"
    "texture wall 64 64\n"
    "room -256 -256 0 256 256 256\n"
    "box -32 -32 0 32 32 128\n";

struct CvarScope {
  Cvar* cvar;
  std::string old;
  CvarScope(const char* name, const char* value) : cvar(Cvar_Lookup(name)), old(cvar ? cvar->string : "") {
    if (cvar) Cvar_SetQuick(cvar, value);
  }
  ~CvarScope() {
    if (cvar) Cvar_SetQuick(cvar, old.c_str());
  }
};

std::string RunCommand(const std::string& line) {
  ConsoleCapture capture;
  Cbuf_AddText((line + "\n").c_str());
  Cbuf_RunBuffer();
  return capture.Text();
}

class GenerateLightmaps : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("lightmap_generation");
    static bool started = false;
    if (!started) {
      started = true;
      host_videostarted = true;
      FsTestStart({"-nohome"});
      Mod_InitModels();
      World_InitModule();
    }
    R_Shadow_ClearWorldLights();
  }
  void TearDown() override {
    r_view.scene.world_model = nullptr;
    R_Shadow_ClearWorldLights();
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  Model* Build(const std::string& description) {
    NfMapOutput out;
    std::string error;
    EXPECT_TRUE(NfMap_Build(description, "lm.map.txt", NfMapOptions{}, &out, &error)) << error;
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    dir_->WriteFile("kv1/maps/lm.bsp", std::string(out.bsp.begin(), out.bsp.end()));
    FsTestStart({"-nohome"});
    Model* model = Mod_LoadModel("maps/lm.bsp", 0, 1, nullptr);
    r_view.scene.world_model = model;
    return model;
  }
  // The grid cell whose centre is nearest the point.
  const unsigned char* Cell(const Model* model, float x, float y, float z) {
    const float p[3] = {x, y, z};
    int index[3];
    for (int k = 0; k < 3; k++) {
      index[k] = static_cast<int>(std::floor(p[k] / model->lightgrid_cell_size[k])) - model->lightgrid_mins[k];
      EXPECT_GE(index[k], 0);
      EXPECT_LT(index[k], model->lightgrid_size[k]);
    }
    return model->lightgrid_cells +
           8 * ((index[2] * model->lightgrid_size[1] + index[1]) * model->lightgrid_size[0] + index[0]);
  }
  std::unique_ptr<ScratchDir> dir_;
};

TEST_F(GenerateLightmaps, UsageAndMissingWorld) {
  r_view.scene.world_model = nullptr;
  EXPECT_EQ(RunCommand("mod_generatelightmaps x"), "usage: mod_generatelightmaps\n");
  EXPECT_EQ(RunCommand("mod_generatelightmaps"), "no worldmodel loaded\n");
  // An argument changes nothing even with a world.
  Model* model = Build(kPillarRoom);
  const int vertices = model->vertex_count;
  EXPECT_EQ(RunCommand("mod_generatelightmaps x"), "usage: mod_generatelightmaps\n");
  EXPECT_EQ(model->vertex_count, vertices);
}

TEST_F(GenerateLightmaps, NoWorldLightsGiveBlackLightAndFlatDirections) {
  Model* model = Build(std::string(kPillarRoom) + "door 150 -200 0 200 -180 100 wall\n");
  ASSERT_EQ(model->submodel_count, 2);
  ASSERT_GT(model->lightgrid_cell_count, 0);
  ASSERT_GT(model->triangle_count, 0);
  const float alpha = model->vertex_colors[3];
  EXPECT_EQ(RunCommand("mod_generatelightmaps"), "");
  // Unwelded: three vertices of its own per triangle.
  EXPECT_EQ(model->vertex_count, 3 * model->triangle_count);
  for (int t = 0; t < model->triangle_count; t++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(model->elements32[t * 3 + c], t * 3 + c);
  for (int i = 0; i < model->all_surface_count; i++)
    EXPECT_EQ(model->surfaces[i].vertex_count, 3 * model->surfaces[i].triangle_count);
  for (int v = 0; v < model->vertex_count; v++) {
    EXPECT_EQ(model->vertex_colors[v * 4 + 0], 0);
    EXPECT_EQ(model->vertex_colors[v * 4 + 2], 0);
    EXPECT_EQ(model->vertex_colors[v * 4 + 3], alpha) << "alpha is kept";
    for (int k = 0; k < 2; k++) {
      EXPECT_GE(model->lightmap_texcoords[v * 2 + k], 0);
      EXPECT_LE(model->lightmap_texcoords[v * 2 + k], 1);
    }
  }
  const unsigned char expected[8] = {0, 0, 0, 0, 0, 0, 63, 0};
  for (int i = 0; i < model->lightgrid_cell_count; i++)
    ASSERT_EQ(memcmp(model->lightgrid_cells + i * 8, expected, 8), 0) << "cell " << i;
  // The door shares the new arrays; it keeps no light sampler of its own.
  const Model* door = model->submodel_models[1];
  EXPECT_EQ(door->positions, model->positions);
  EXPECT_EQ(door->elements32, model->elements32);
  EXPECT_EQ(door->vertex_count, model->vertex_count);
  EXPECT_EQ(door->lightmap_textures, model->lightmap_textures);
  EXPECT_EQ(model->deluxe_mapping, 1);
  EXPECT_GE(model->lightmap_texture_count, 1);
  ASSERT_EQ(model->SampleLightAtPoint, Mod_GenLightmaps_SampleLightAtPoint);
  // The installed sampler sets its outputs rather than adding to them.
  float ambient[3] = {5, 5, 5}, diffuse[3] = {5, 5, 5}, direction[3] = {5, 5, 5};
  const float point[3] = {100, 100, 64};
  model->SampleLightAtPoint(model, point, ambient, diffuse, direction);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(ambient[k], 0);
    EXPECT_EQ(diffuse[k], 0);
    EXPECT_EQ(direction[k], 0);
  }
}

TEST_F(GenerateLightmaps, LightFallsOffWithDistanceAndThePillarCastsAShadow) {
  Model* model = Build(kPillarRoom);
  const float origin[3] = {-160, 0, 64};
  AddLight(origin, 400);
  // Only the points themselves are tested against the shadow tree.
  CvarScope vertexsamples("mod_generatelightmaps_vertexsamples", "0");
  CvarScope gridsamples("mod_generatelightmaps_gridsamples", "1");
  CvarScope lightmapsamples("mod_generatelightmaps_lightmapsamples", "1");
  EXPECT_EQ(RunCommand("mod_generatelightmaps"), "");

  // Floor vertices: nearer the light is brighter; beyond its radius, dark.
  float nearest = -1, farthest = -1, near_colour = 0, far_colour = 0;
  for (int v = 0; v < model->vertex_count; v++) {
    const float* p = model->positions + v * 3;
    if (p[2] != 0 || model->normals[v * 3 + 2] < 0.9f) continue;
    const float d = std::hypot(p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]);
    if (nearest < 0 || d < nearest) nearest = d, near_colour = model->vertex_colors[v * 4];
    if (d < 400 && d > farthest) farthest = d, far_colour = model->vertex_colors[v * 4];
  }
  ASSERT_GT(farthest, nearest);
  EXPECT_GT(near_colour, far_colour);
  EXPECT_GT(far_colour, 0);

  // Grid cells at the same height: the one straight behind the pillar is
  // dark, one farther away but in view is lit, and light falls with distance.
  const unsigned char* behind = Cell(model, 96, 32, 64);
  const unsigned char* open = Cell(model, 96, 224, 64);
  const unsigned char* close = Cell(model, -96, 96, 64);
  for (int k = 0; k < 6; k++) EXPECT_EQ(behind[k], 0) << k;
  EXPECT_GT(open[3], 0);
  EXPECT_GT(close[3], open[3]);
  // The light is level with both cells: latitude a quarter turn of 255ths;
  // the longitude's negative angles wrap to the low 8 bits.
  EXPECT_NEAR(open[6], 63, 1);
  EXPECT_NEAR(open[7], (static_cast<int>(std::atan2(-224.0, -256.0) * 40.58451048843331) & 255), 1);
  EXPECT_NEAR(close[7], (static_cast<int>(std::atan2(-96.0, -64.0) * 40.58451048843331) & 255), 1);

  // The installed sampler traces to the light: nothing behind the pillar.
  float ambient[3], diffuse[3], direction[3];
  const float shadowed[3] = {96, 16, 64}, lit[3] = {-96, 96, 64};
  model->SampleLightAtPoint(model, shadowed, ambient, diffuse, direction);
  EXPECT_EQ(diffuse[0], 0);
  model->SampleLightAtPoint(model, lit, ambient, diffuse, direction);
  EXPECT_GT(diffuse[0], 0.5f);
  EXPECT_LT(direction[0], -0.5f) << "towards the light";

  // With no shadow tests the pillar no longer matters.
  CvarScope noshadows("mod_generatelightmaps_gridsamples", "0");
  EXPECT_EQ(RunCommand("mod_generatelightmaps"), "");
  EXPECT_GT(Cell(model, 96, 32, 64)[3], 0);
}

// The map's own light entities reach the generator through the world-light
// list that a new map fills: grid cells near the light are lit, brighter
// than cells farther off.
TEST_F(GenerateLightmaps, MapLightEntitiesLightTheGrid) {
  Model* model = Build(std::string(kPillarRoom) + "light -160 0 64 level 300\n");
  cl.world_model = model;
  R_Shadow_LoadWorldLights();
  cl.world_model = nullptr;
  ASSERT_EQ(R_Shadow_WorldLightSpan(), 1u);
  CvarScope gridsamples("mod_generatelightmaps_gridsamples", "1");
  EXPECT_EQ(RunCommand("mod_generatelightmaps"), "");
  const unsigned char* near = Cell(model, -160, 64, 64);
  const unsigned char* far = Cell(model, -160, 224, 64);
  EXPECT_GT(near[3], 0);
  EXPECT_GT(near[3], far[3]);
}

// A light exactly at a cell centre adds half its colour (times the
// attenuation 2 at distance 0) to the ambient sum and no direction.
TEST_F(GenerateLightmaps, LightAtACellCentreGivesItNoDirection) {
  Model* model = Build(kPillarRoom);
  const float origin[3] = {-160, 32, 64};
  AddLight(origin, 100);
  CvarScope gridsamples("mod_generatelightmaps_gridsamples", "1");
  EXPECT_EQ(RunCommand("mod_generatelightmaps"), "");
  // A = 1: diffuse 127.5, ambient 127.5 - 0.333 x 127.5.
  const unsigned char expected[8] = {85, 85, 85, 127, 127, 127, 63, 0};
  const unsigned char* cell = Cell(model, -160, 32, 64);
  for (int k = 0; k < 8; k++) EXPECT_EQ(cell[k], expected[k]) << k;
}

// Far more pixels than any atlas holds: the layout halves the scale until
// the blocks fit or gives surfaces up, and never writes outside an atlas.
TEST_F(GenerateLightmaps, TinyUnitsPerSampleStillLaysOut) {
  Model* model = Build(kPillarRoom);
  const float origin[3] = {-160, 0, 64};
  AddLight(origin, 400);
  CvarScope units("mod_generatelightmaps_unitspersample", "0");
  CvarScope size("mod_generatelightmaps_texturesize", "128");
  CvarScope samples("mod_generatelightmaps_lightmapsamples", "0");
  EXPECT_EQ(RunCommand("mod_generatelightmaps"), "");
  EXPECT_GE(model->lightmap_texture_count, 1);
  EXPECT_EQ(model->vertex_count, 3 * model->triangle_count);
}

}  // namespace

// Third-generation maps from the map builder, loaded through the model
// cache: they load without complaints in both versions, with internal or
// external lightmaps, a light grid and cluster visibility; their line
// traces hit the brushes, the patch and the door; point contents and line
// of sight answer from brushes and clusters.
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <string>
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/collision.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "nfmap.h"

namespace {

// A hall (-256..256, floor at z 0) with a pillar (x 64..128, y -32..32), a
// pool along +y (y 128..256, 48 deep), a 3 x 3 patch bulging towards +y
// (its middle column at x -150 reaches y -68), a door (submodel 1) and a
// room sealed off from the hall.
const char kHall[] =
    "texture wall 64 64\n"
    "texture *water 64 64\n"
    "texture curve 64 64\n"
    "texture floor1 64 64\n"
    "ambient 32\n"
    "room -256 -256 0 256 256 256 floor floor1\n"
    "box 64 -32 0 128 32 128\n"
    "water -256 128 0 256 256 48 *water\n"
    "light 0 0 200 level 400\n"
    "patch curve 3 3 -200 -100 0 -150 -36 0 -100 -100 0 -200 -100 64 -150 -36 64 -100 -100 64"
    " -200 -100 128 -150 -36 128 -100 -100 128\n"
    "door 150 -200 0 200 -180 100 wall\n"
    "room 1024 0 0 1280 256 128\n";

struct CvarScope {
  Cvar* cvar;
  std::string old;
  CvarScope(Cvar* c, const char* value) : cvar(c), old(c->string) { Cvar_SetQuick(c, value); }
  ~CvarScope() { Cvar_SetQuick(cvar, old.c_str()); }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Bsp3Builder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("bsp3_builder");
    static bool started = false;
    if (!started) {
      started = true;
      host_videostarted = true;
      FsTestStart({"-nohome"});
      Mod_InitModels();
      World_InitModule();
    }
  }
  void TearDown() override {
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  // Builds the description, writes the map (and its lightmap images) below
  // kv1 and loads it; text gets the console output of the load.
  Model* Build(const std::string& description, std::string* text, bool external = false,
               const std::string& name = "b3") {
    NfMapOptions options;
    options.external_lightmaps = external;
    NfMapOutput out;
    std::string error;
    EXPECT_TRUE(NfMap_Build(description, name + ".map.txt", options, &out, &error)) << error;
    EXPECT_TRUE(out.warnings.empty());
    images_ = out.lightmap_images.size();
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    dir_->WriteFile("kv1/maps/" + name + ".bsp", std::string(out.bsp.begin(), out.bsp.end()));
    for (size_t i = 0; i < out.lightmap_images.size(); i++) {
      char file[64];
      snprintf(file, sizeof(file), "kv1/maps/%s/lm_%04zu.tga", name.c_str(), i);
      dir_->WriteFile(file, std::string(out.lightmap_images[i].begin(), out.lightmap_images[i].end()));
    }
    FsTestStart({"-nohome"});
    CvarScope developer_on(&developer, "1");
    CvarScope loading(&developer_loading, "1");
    ConsoleCapture capture;
    Model* model = Mod_LoadModel(("maps/" + name + ".bsp").c_str(), 0, 1, nullptr);
    *text = capture.Text();
    return model;
  }
  std::unique_ptr<ScratchDir> dir_;
  size_t images_ = 0;
};

// Lines the loader prints only about a broken or dubious map.
void ExpectNoComplaints(const std::string& text) {
  for (const char* word : {"Warning", "warning", "invalid", "funny", "ignoring", "ERROR", "Host_Error", "broken",
                           "differs", "not supported", "mismatched"})
    EXPECT_FALSE(Has(text, word)) << word << " in:\n" << text;
}

TEST_F(Bsp3Builder, BothVersionsLoadWithoutComplaints) {
  for (const char* version : {"version 46\n", "version 47\n"}) {
    SCOPED_TRACE(version);
    std::string text;
    Model* model = Build(std::string(version) + kHall, &text);
    ASSERT_NE(model, nullptr);
    ExpectNoComplaints(text);
    EXPECT_EQ(model->type, MODEL_M3BSP);
    EXPECT_TRUE(Has(text, "Using internal lightmaps\n")) << text;
    EXPECT_TRUE(Has(text, "maps/b3.bsp is not deluxemapped\n")) << text;
    ASSERT_EQ(model->submodel_count, 2);
    EXPECT_GE(model->lightmap_count, 1);
    EXPECT_GT(model->lightgrid_cell_count, 0);
    // The open leaves of the hall and the sealed room are the clusters.
    EXPECT_GT(model->pvs_cluster_count, 2);
    // The patch was tessellated: more render vertices than its 9 points.
    bool patch = false;
    for (int i = 0; i < model->surface_count; i++)
      if (model->surfaces[i].collision_triangle_count > 0) patch = model->surfaces[i].vertex_count > 9;
    EXPECT_TRUE(patch);
    for (int i = 0; i < model->brush_count; i++) EXPECT_NE(model->brushes[i].collision_brush, nullptr) << i;
  }
}

TEST_F(Bsp3Builder, ExternalLightmapsAndManyInternalOnes) {
  std::string text;
  Model* model = Build(std::string("version 46\n") + kHall, &text, true);
  ExpectNoComplaints(text);
  EXPECT_TRUE(Has(text, "Using external lightmaps\n")) << text;
  ASSERT_GE(images_, 1u);
  EXPECT_EQ(model->lightmap_count, static_cast<int>(images_));
  EXPECT_EQ(model->lightmap_size, 128);
  // Sixteen rooms fill several 128 x 128 pages, merged into one texture.
  model = Build("version 46\ntexture wall 64 64\ngrid 0 0 0 4 4 512 256 32\n", &text);
  ExpectNoComplaints(text);
  EXPECT_GT(model->lightmap_count, 1);
  EXPECT_TRUE(Has(text, "lightmap merge texture #0 is ")) << text;
}

struct Road {
  const char* name;
  const char* bih;
};
constexpr Road kRoads[] = {{"hierarchy", "1"}, {"tree", "0"}};

TEST_F(Bsp3Builder, TracesHitBrushesPatchAndDoor) {
  std::string text;
  Model* model = Build(std::string("version 46\n") + kHall, &text);
  ASSERT_NE(model->TraceMovingLine, nullptr);
  Model* door = model->submodel_models[1];
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    CvarScope bih(&mod_collision_bih, road.bih);
    TraceResult trace;
    struct Line {
      const char* what;
      Model* model;
      float from[3], to[3];
      float fraction;
      int normal_axis;
      float normal;
      const char* texture;  // a side takes the texture of the face drawn on it
    } lines[] = {
        {"into the pillar", model, {0, 0, 64}, {200, 0, 64}, 64.0f / 200, 0, -1, "textures/wall"},
        {"onto the floor", model, {0, -128, 100}, {0, -128, -100}, 0.5f, 2, 1, "textures/floor1"},
        {"into the east wall", model, {0, -128, 64}, {400, -128, 64}, 256.0f / 400, 0, -1, "textures/wall"},
        {"into the door", door, {175, -300, 50}, {175, -100, 50}, 0.5f, 1, -1, "textures/wall"},
    };
    for (const Line& l : lines) {
      SCOPED_TRACE(l.what);
      l.model->TraceMovingLine(l.model, nullptr, nullptr, &trace, l.from, l.to, SUPERCONTENTS_SOLID);
      EXPECT_NEAR(trace.contact_fraction, l.fraction, 1e-3);
      EXPECT_EQ(trace.plane.normal[l.normal_axis], l.normal);
      ASSERT_NE(trace.hittexture, nullptr);
      EXPECT_STREQ(trace.hittexture->name, l.texture);
    }
    // Across the patch along +y at x -150: its middle column reaches y -68.
    const float c[3] = {-150, -200, 64}, d[3] = {-150, 0, 64};
    model->TraceMovingLine(model, nullptr, nullptr, &trace, c, d, SUPERCONTENTS_SOLID);
    EXPECT_NEAR(trace.contact_fraction, 132.0 / 200, 1e-2);
    ASSERT_NE(trace.hittexture, nullptr);
    EXPECT_STREQ(trace.hittexture->name, "textures/curve");
    // The world does not hold the door's brush.
    const float da[3] = {175, -300, 50}, db[3] = {175, -100, 50};
    model->TraceMovingLine(model, nullptr, nullptr, &trace, da, db, SUPERCONTENTS_SOLID);
    EXPECT_EQ(trace.fraction, 1);
    // A box dropped onto the floor.
    const float top[3] = {0, -128, 100}, bottom[3] = {0, -128, -100};
    const float mins[3] = {-16, -16, -24}, maxs[3] = {16, 16, 32};
    model->TraceMovingBox(model, nullptr, nullptr, &trace, top, mins, maxs, bottom, SUPERCONTENTS_SOLID);
    EXPECT_NEAR(trace.contact_fraction, 76.0 / 200, 1e-3);
    // Point contents.
    struct Point {
      float p[3];
      int contents;
    } points[] = {
        {{0, 0, 64}, 0},
        {{96, 0, 64}, SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE},
        {{0, 0, -32}, SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE},
        {{0, 200, 24}, SUPERCONTENTS_WATER},
        {{600, 0, 64}, SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE},
        {{1100, 100, 64}, 0},
    };
    for (const Point& p : points)
      EXPECT_EQ(model->ContentsAtPoint(model, 0, p.p), p.contents) << p.p[0] << " " << p.p[1] << " " << p.p[2];
  }
  // Line of sight follows the clusters: open space, the pool included, is
  // seen through; the solid between the hall and the sealed room is not.
  const float a[3] = {0, -128, 64}, b[3] = {0, 200, 24}, sealed[3] = {1100, 100, 64};
  EXPECT_EQ(model->LineOfSight(model, a, b), 1);
  EXPECT_EQ(model->LineOfSight(model, a, sealed), 0);
  const float west[3] = {0, 0, 64}, east[3] = {200, 0, 64};
  EXPECT_EQ(model->LineOfSight(model, west, east), 0) << "the pillar is solid space";
}

TEST_F(Bsp3Builder, LightGridFollowsTheLightsAndTheGridsize) {
  std::string text;
  Model* model = Build(std::string("version 46\n") + kHall, &text);
  ASSERT_NE(model->SampleLightAtPoint, nullptr);
  float ambient[3] = {0, 0, 0}, diffuse[3] = {0, 0, 0}, direction[3];
  const float sealed[3] = {1152, 128, 64};
  model->SampleLightAtPoint(model, sealed, ambient, diffuse, direction);
  EXPECT_FLOAT_EQ(ambient[0], 0.25f) << "the ambient 32 alone";
  EXPECT_EQ(diffuse[0], 0);
  float lit_ambient[3] = {0, 0, 0}, lit_diffuse[3] = {0, 0, 0};
  const float below[3] = {0, 0, 64};
  model->SampleLightAtPoint(model, below, lit_ambient, lit_diffuse, direction);
  EXPECT_GT(lit_ambient[0], 0.25f);
  EXPECT_GT(lit_diffuse[0], 0.5f);
  EXPECT_GT(direction[2], 0.9f) << "the light is straight above";

  // The builder and the loader agree on the cells of a "gridsize" key: no
  // size message.
  model = Build("version 46\ntexture wall 64 64\nworldspawn gridsize \"32 32 64\"\nroom -512 -512 -512 512 512 512\n",
                &text);
  ExpectNoComplaints(text);
  EXPECT_EQ(model->lightgrid_cell_size[0], 32);
  EXPECT_EQ(model->lightgrid_cell_count, 33 * 33 * 17) << "the world box is the rooms' faces: +-512";
}

}  // namespace

// World visibility on a map from the map builder: the PVS, the frustum, the
// portal flood and when it runs, the locks, a camera outside the map, a
// portal crossed only from behind or from within one unit; the portal
// outlines' colours through a recorded GL; the two map texture commands.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/matrix.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/bsp_portals.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "nfmap.h"
#include "render/gl_backend.h"
#include "render/r_meshqueue.h"
#include "render/r_textures.h"
#include "render/r_world.h"
#include "render/render.h"
#include "render/render_local.h"
#include "support/gl_recorder.h"

namespace {

// A U of rooms: A (x 0..256, y 0..256) and C (x 0..256, y 512..768) both
// open onto the corridor B (x 256..512, y 0..768), solid between them; S
// (x 1024..1280) sealed off. Every open leaf is a cluster; a cluster sees
// all clusters joined to it, so S and the U hide each other.
const char kMap[] =
    "texture wall 64 64\n"
    "texture floor 64 64\n"
    "room 0 0 0 256 256 128 floor floor\n"
    "room 256 0 0 512 768 128\n"
    "room 0 512 0 256 768 128\n"
    "room 1024 0 0 1280 256 128\n";

struct Region {
  float lo[2], hi[2];
};
constexpr Region kRoomA = {{0, 0}, {256, 256}}, kRoomC = {{0, 512}, {256, 768}}, kRoomS = {{1024, 0}, {1280, 256}};

// The renderer's and the models' modules, once per process.
void StartModules() {
  static bool started = false;
  host_videostarted = true;
  FsTestStart({"-nohome"});
  if (started) return;
  started = true;
  R_InitModules();
  Mod_InitModels();
}

class WorldVisibility : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("r_world");
    StartModules();
    NfMapOutput out;
    std::string error;
    ASSERT_TRUE(NfMap_Build(kMap, "u.map.txt", NfMapOptions{}, &out, &error)) << error;
    if (system("mkdir -p kv1/maps") != 0) FAIL();
    std::ofstream("kv1/maps/u.bsp", std::ios::binary)
        .write(reinterpret_cast<const char*>(out.bsp.data()), static_cast<std::streamsize>(out.bsp.size()));
    FsTestStart({"-nohome"});
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    world_ = Mod_LoadModel("maps/u.bsp", 1, 1, nullptr);
    ASSERT_TRUE(world_ && world_->leafs && world_->portal_count > 0);
    R_View_FreeCache();
    r_view = RenderView{};
    world_entity_ = RenderEntity{};
    world_entity_.model = world_;
    r_view.scene.world_model = world_;
    r_view.scene.world_entity = &world_entity_;
    r_view.scene.entities = no_entities_;
    for (const char* name : {"r_lockpvs", "r_lockvisibility", "r_useportalculling", "r_novis"})
      Cvar_Set(name, Cvar_DefaultOf(name));
  }
  void TearDown() override {
    R_View_FreeCache();
    r_view.scene.world_model = nullptr;
    Cvar_Set("r_novis", "0");
  }
  // Eye at (x, y, 64) looking along yaw; frustum_x 4 is about 152 degrees wide.
  void Look(float x, float y, float yaw, float frustumx = 4) {
    Matrix4_CreateFromOriginAnglesScale(&r_view.view.matrix, x, y, 64, 0, yaw, 0, 1);
    Matrix4_OriginFromMatrix(&r_view.view.matrix, r_view.view.origin);
    r_view.view.perspective = true;
    r_view.view.frustum_x = frustumx;
    r_view.view.frustum_y = 1;
    r_view.near_clip = 1;
    r_view.stats = RenderStats{};
    R_View_UpdateEntityVisibility();
  }
  bool LeafIn(int i, const Region& r) const {
    const BspLeaf& l = world_->leafs[i];
    return l.cluster >= 0 && l.mins[0] >= r.lo[0] - 1 && l.maxs[0] <= r.hi[0] + 1 && l.mins[1] >= r.lo[1] - 1 &&
           l.maxs[1] <= r.hi[1] + 1;
  }
  // Visible leafs inside the region.
  int VisibleIn(const Region& r) const {
    int n = 0;
    for (int i = 0; i < world_->leaf_count; i++) n += r_view.cache.world_leaf_visible[i] && LeafIn(i, r);
    return n;
  }
  int LeafsIn(const Region& r) const {
    int n = 0;
    for (int i = 0; i < world_->leaf_count; i++) n += LeafIn(i, r);
    return n;
  }
  std::vector<unsigned char> Leafs() const {
    return {r_view.cache.world_leaf_visible, r_view.cache.world_leaf_visible + world_->leaf_count};
  }
  std::vector<unsigned char> Surfaces() const {
    return {r_view.cache.world_surface_visible, r_view.cache.world_surface_visible + world_->all_surface_count};
  }
  std::unique_ptr<ScratchDir> dir_;
  Model* world_ = nullptr;
  RenderEntity world_entity_{};
  RenderEntity* no_entities_[1] = {};
};

TEST_F(WorldVisibility, PvsHidesTheSealedRoomAndMarkedLeafsMarkTheirSurfaces) {
  ASSERT_GT(LeafsIn(kRoomS), 0);
  Look(128, 128, 0);  // in A, facing +x: S lies ahead
  EXPECT_FALSE(r_view.cache.world_novis);
  EXPECT_GT(VisibleIn(kRoomA), 0);
  EXPECT_EQ(VisibleIn(kRoomS), 0);
  EXPECT_EQ(r_view.stats.world_portals, 0) << "no flood with vis data and r_useportalculling 1";
  int marked = 0;
  std::vector<unsigned char> expect(static_cast<size_t>(world_->all_surface_count), 0);
  for (int i = 0; i < world_->leaf_count; i++) {
    if (!r_view.cache.world_leaf_visible[i]) continue;
    marked++;
    for (int k = 0; k < world_->leafs[i].leaf_surface_count; k++) expect[world_->leafs[i].first_leaf_surface[k]] = 1;
  }
  EXPECT_EQ(r_view.stats.world_leafs, marked);
  EXPECT_EQ(Surfaces(), expect);
}

TEST_F(WorldVisibility, PortalFloodRunsAsTheSettingAndNovisSay) {
  struct Case {
    const char* culling;
    const char* novis;
    bool flood;
    bool sealed_room_shown;  // only r_novis without the flood shows S
  };
  const Case cases[] = {
      {"0", "0", false, false}, {"0", "1", false, true}, {"1", "0", false, false},
      {"1", "1", true, false},  {"2", "0", true, false}, {"2", "1", true, false},
  };
  for (const Case& c : cases) {
    Cvar_Set("r_useportalculling", c.culling);
    Cvar_Set("r_novis", c.novis);
    Look(128, 128, 0);
    std::string label = std::string("r_useportalculling ") + c.culling + " r_novis " + c.novis;
    EXPECT_EQ(r_view.stats.world_portals > 0, c.flood) << label;
    EXPECT_EQ(VisibleIn(kRoomS) > 0, c.sealed_room_shown) << label;
    EXPECT_GT(VisibleIn(kRoomA), 0) << label;
  }
}

TEST_F(WorldVisibility, PortalIsCrossedOnlyFromBehindOrWithinOneUnit) {
  // C is reached only through B's portals on x = 256, whose normals point
  // to -x: an eye in A is in front of them by 256 - x.
  ASSERT_GT(LeafsIn(kRoomC), 0);
  Cvar_Set("r_useportalculling", "2");
  Look(250, 128, 90);
  EXPECT_GT(r_view.stats.world_portals, 0);
  EXPECT_EQ(VisibleIn(kRoomC), 0);
  Look(255.5f, 128, 90);
  EXPECT_GT(VisibleIn(kRoomC), 0);
  // Without the flood the PVS alone shows C from both places.
  Cvar_Set("r_useportalculling", "0");
  Look(250, 128, 90);
  EXPECT_GT(VisibleIn(kRoomC), 0);
}

TEST_F(WorldVisibility, CameraOutsideTheMapShowsEveryLeafInTheFrustum) {
  Look(1400, 128, 180, 0.2f);  // in the solid beyond S
  EXPECT_TRUE(r_view.cache.world_novis);
  EXPECT_EQ(r_view.stats.world_portals, 0);
  int inview = 0;
  for (int i = 0; i < world_->leaf_count; i++) {
    bool shown = !R_BoxOutsideFrustum(world_->leafs[i].mins, world_->leafs[i].maxs);
    inview += shown;
    EXPECT_EQ(r_view.cache.world_leaf_visible[i] != 0, shown) << "leaf " << i;
  }
  EXPECT_GT(VisibleIn(kRoomS), 0);
  EXPECT_GT(VisibleIn(kRoomA), 0);
  EXPECT_EQ(VisibleIn(kRoomC), 0);
  EXPECT_LT(inview, world_->leaf_count) << "some leafs lie outside the narrow frustum";
  // Back inside, the flag clears.
  Look(128, 128, 0);
  EXPECT_FALSE(r_view.cache.world_novis);
}

TEST_F(WorldVisibility, LocksKeepTheArraysOrOnlyThePvs) {
  Look(128, 128, 0);
  std::vector<unsigned char> leafs = Leafs(), surfaces = Surfaces();
  Cvar_Set("r_lockvisibility", "1");
  Look(1100, 128, 180);  // into S, facing back
  EXPECT_EQ(Leafs(), leafs);
  EXPECT_EQ(Surfaces(), surfaces);
  Cvar_Set("r_lockvisibility", "0");

  // The PVS of A stays while the eye stands in S: S's own leafs are hidden,
  // A's show only while they are in the frustum.
  Look(128, 128, 0);
  Cvar_Set("r_lockpvs", "1");
  Look(1100, 128, 180);
  EXPECT_EQ(VisibleIn(kRoomS), 0);
  EXPECT_GT(VisibleIn(kRoomA), 0);
  Look(1100, 128, 0, 1);  // A is behind
  EXPECT_EQ(VisibleIn(kRoomA), 0);
  Cvar_Set("r_lockpvs", "0");
  Look(1100, 128, 0);
  EXPECT_GT(VisibleIn(kRoomS), 0);
  EXPECT_EQ(VisibleIn(kRoomA), 0);
}

TEST_F(WorldVisibility, PortalOutlinesTakeTheirColourFromTheLeafNumber) {
  GLRecorder_StartBackend(1);
  r_view.view.colorscale = 0.5f;
  Look(128, 128, 0);
  // Expected: every portal of a visible leaf whose box is in view.
  struct Outline {
    int leaf;
    const BspPortal* portal;
  };
  std::vector<Outline> outlines;
  for (int i = 0; i < world_->leaf_count; i++) {
    if (!r_view.cache.world_leaf_visible[i]) continue;
    for (const BspPortal* p = world_->leafs[i].portals; p; p = p->next)
      if (!R_BoxOutsideFrustum(p->mins, p->maxs)) outlines.push_back({i, p});
  }
  ASSERT_GE(outlines.size(), 2u);
  // A portal of more than 258 points is never outlined.
  BspPortal* big = const_cast<BspPortal*>(outlines.back().portal);
  int32_t points = big->point_count;
  big->point_count = 259;
  outlines.pop_back();
  MeshQueue_StartFrame();
  R_DrawWorldPortals();
  big->point_count = points;
  GLRecorder_Clear();
  MeshQueue_DrawSorted();
  // One fan a portal; the colour changes only between leafs.
  size_t draws = GLRecorder_Named("glDrawElements").size() + GLRecorder_Named("glDrawRangeElements").size();
  EXPECT_EQ(draws, outlines.size());
  std::vector<std::vector<double>> got, want;
  for (const GLCall& call : GLRecorder_Named("glColor4f")) got.push_back(call.args);
  for (const Outline& o : outlines) {
    // Leafs of the builder are each their own cluster: both sides differ.
    int n = o.leaf;
    want.push_back({static_cast<float>((n >> 1) & 7) / 7 * 0.5f, static_cast<float>((n >> 4) & 7) / 7 * 0.5f,
                    static_cast<float>((n >> 7) & 7) / 7 * 0.5f, 0.125f});
  }
  for (auto* v : {&got, &want}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++)
    for (int c = 0; c < 4; c++) EXPECT_NEAR(got[i][c], want[i][c], 1e-6) << i;
  GLRecorder_Stop();
}

TEST_F(WorldVisibility, DepthSlotMasksColourAndRestoresTheViewsMask) {
  GLRecorder_StartBackend(1);
  r_view.view.colormask[1] = false;
  RenderEntity empty{};
  GLRecorder_Clear();
  R_Model_RenderDepth(&empty);  // no model: nothing at all
  EXPECT_TRUE(GLRecorder_Calls().empty()) << GLRecorder_Text();
  EXPECT_EQ(world_->Render, R_Model_Render);
  EXPECT_EQ(world_->RenderDepth, R_Model_RenderDepth);
  EXPECT_EQ(world_->RenderSky, R_Bsp_RenderSky);
  EXPECT_EQ(world_->CollectWaterPlanes, R_Bsp_CollectWaterPlanes);
  GL_SetColorMask(1, 1, 1, 1);
  GLRecorder_Clear();
  R_Model_RenderDepth(&world_entity_);
  std::vector<GLCall> masks = GLRecorder_Named("glColorMask");
  ASSERT_EQ(masks.size(), 2u) << GLRecorder_Text();
  EXPECT_EQ(masks[0].args, (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(masks[1].args, (std::vector<double>{1, 0, 1, 1}));
  GLRecorder_Stop();
}

class MapTextureCommands : public WorldVisibility {
 protected:
  std::string Run(const std::string& line) {
    ConsoleCapture out;
    Cmd_RunLine(line.c_str(), CmdSource_Console);
    return out.Text();
  }
};

TEST_F(MapTextureCommands, ListAndReplaceTellWhatTheyDid) {
  std::string expected = "Worldmodel textures :\n";
  int named = 0;
  for (int i = 0; i < world_->texture_count; i++)
    if (world_->textures[i].skinframe_count) {
      expected += std::string(world_->textures[i].name) + "\n";
      named += !strcmp(world_->textures[i].name, "wall") || !strcmp(world_->textures[i].name, "floor");
    }
  EXPECT_EQ(named, 2);
  EXPECT_EQ(Run("r_listmaptextures"), expected);
  EXPECT_EQ(Run("r_replacemaptexture"),
            "r_replacemaptexture <texname> <newtexname> - replaces texture\n"
            "r_replacemaptexture <texname> - switch back to default texture\n");
  cl.is_local_game = false;
  EXPECT_EQ(Run("r_replacemaptexture wall red"), "This command works only in singleplayer\n");
  cl.is_local_game = true;
  cl.world_model = world_;
  EXPECT_EQ(Run("r_replacemaptexture nosuch* red"), "");
  // A missing image stops at the first texture the pattern matches.
  std::string missing = Run("r_replacemaptexture * missing");
  EXPECT_EQ(missing.find("was not found"), missing.rfind("was not found"));
  EXPECT_EQ(missing.substr(missing.size() - 22), "missing was not found\n") << missing;
  // An image found becomes the current skin of every texture matched.
  ASSERT_EQ(system("/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (4, 4), (255, 0, 0)).save('kv1/red.tga')\""), 0);
  ModelTexture* wall = nullptr;
  for (int i = 0; i < world_->texture_count; i++)
    if (!strcmp(world_->textures[i].name, "wall")) wall = &world_->textures[i];
  ASSERT_NE(wall, nullptr);
  SkinFrame* before = wall->currentskinframe;
  EXPECT_EQ(Run("r_replacemaptexture wa?l red"), "wa?l replaced with red\n");
  EXPECT_NE(wall->currentskinframe, before);
  EXPECT_NE(wall->currentskinframe, nullptr);
  // A name the file layer refuses is never read.
  EXPECT_EQ(Run("r_replacemaptexture wall ../outside"), "r_replacemaptexture: texture name \"../outside\" refused\n");
  cl.is_local_game = false;
  cl.world_model = nullptr;
  r_view.scene.world_model = nullptr;
  EXPECT_EQ(Run("r_listmaptextures"), "There is no worldmodel\n");
  EXPECT_EQ(Run("r_replacemaptexture wall red"), "There is no worldmodel\n");
}

}  // namespace

namespace {

// One hall large enough for several lightmap atlas textures of 128 x 128.
const char kHall[] =
    "texture wall 64 64\n"
    "room 0 0 0 2048 2048 256\n"
    "light 1024 1024 128 level 600\n";

class LightmapAtlasLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("r_world_atlas");
    StartModules();
    NfMapOutput out;
    std::string error;
    ASSERT_TRUE(NfMap_Build(kHall, "hall.map.txt", NfMapOptions{}, &out, &error)) << error;
    R_Textures_Start();
    if (system("mkdir -p kv1/maps") != 0) FAIL();
    std::ofstream("kv1/maps/hall.bsp", std::ios::binary)
        .write(reinterpret_cast<const char*>(out.bsp.data()), static_cast<std::streamsize>(out.bsp.size()));
    FsTestStart({"-nohome"});
  }
  void TearDown() override {
    max_texture_size_2d = 2048;
    Cvar_Set("gl_max_lightmapsize", "1024");
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    R_Textures_Shutdown();
  }
  // The side of the first atlas texture and the number of atlases.
  std::pair<int, int> Load(const char* setting, int driver) {
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    Cvar_Set("gl_max_lightmapsize", setting);
    max_texture_size_2d = driver;
    Model* m = Mod_LoadModel("maps/hall.bsp", 1, 1, nullptr);
    EXPECT_TRUE(m && m->lightmap_texture_count > 0 && m->lightmap_textures[0]);
    if (!m || !m->lightmap_texture_count || !m->lightmap_textures[0]) return {0, 0};
    for (int i = 0; i < m->lightmap_texture_count; i++) EXPECT_NE(m->lightmap_textures[i], nullptr);
    return {m->lightmap_textures[0]->inputwidth, m->lightmap_texture_count};
  }
  std::unique_ptr<ScratchDir> dir_;
};

TEST_F(LightmapAtlasLimits, SideFollowsTheSettingAndTheDriversLargestTexture) {
  auto [side, count] = Load("1024", 2048);
  EXPECT_EQ(side, 256) << "the hall's samples want more than one 128 x 128 page";
  EXPECT_EQ(count, 1);
  struct Case {
    const char* setting;
    int driver;
    int side;
  };
  // The setting below 128 counts as 128; the driver's limit bounds both.
  for (const Case& c : {Case{"128", 2048, 128}, Case{"16", 2048, 128}, Case{"1024", 128, 128}, Case{"4096", 256, 256}}) {
    auto [s, n] = Load(c.setting, c.driver);
    EXPECT_EQ(s, c.side) << c.setting << " " << c.driver;
    EXPECT_GT(n, c.side == 128 ? 1 : 0) << c.setting << " " << c.driver;
  }
}

}  // namespace

namespace {

TEST(SkySplit, PoolComesFirstAndOutsideImagesFollowTheSrgbSkinSetting) {
  ScratchDir dir("r_world_sky");
  StartModules();
  R_Textures_Start();
  // Every face is sky: no lightmap atlas asks for the pool.
  NfMapOutput out;
  std::string error;
  ASSERT_TRUE(NfMap_Build("texture skyblue 64 32 8 9\nroom 0 0 0 256 256 128\n", "sky.map.txt", NfMapOptions{}, &out,
                          &error))
      << error;
  if (system("mkdir -p kv1/maps") != 0) FAIL();
  std::ofstream("kv1/maps/sky.bsp", std::ios::binary)
      .write(reinterpret_cast<const char*>(out.bsp.data()), static_cast<std::streamsize>(out.bsp.size()));
  FsTestStart({"-nohome"});
  Model* m = Mod_LoadModel("maps/sky.bsp", 1, 1, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->lightmap_texture_count, 0);
  EXPECT_NE(m->sky_solid_skin, nullptr);
  EXPECT_NE(m->sky_alpha_skin, nullptr);
  EXPECT_NE(m->texture_pool, nullptr);
  // An outside sky image of the same shape wins, read as sRGB when the
  // skin setting says so: mid grey 128 becomes about 0.22 in linear light.
  ASSERT_EQ(system("/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (64, 32), (128, 128, 128))"
                   ".save('kv1/skyblue.tga')\""),
            0);
  for (const char* srgb : {"0", "1"}) {
    Cvar_Set("r_texture_convertsRGB_skin", srgb);
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    m = Mod_LoadModel("maps/sky.bsp", 1, 1, nullptr);
    ASSERT_TRUE(m && m->sky_solid_skin);
    EXPECT_NEAR(m->sky_solid_skin->avgcolor[0], srgb[0] == '1' ? 0.216 : 128 / 255.0, 0.01) << srgb;
  }
  Cvar_Set("r_texture_convertsRGB_skin", "0");
  Mod_ClearUsedFlags();
  Mod_UnloadUnusedModels();
  R_Textures_Shutdown();
}

}  // namespace

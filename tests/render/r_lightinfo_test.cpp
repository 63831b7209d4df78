// Light information gathering on a map from the map builder, checked
// against the map's own geometry: the light's leaf, the lit surfaces and
// triangles, which triangles may cast (back faces only for one-sided
// materials), the returned box, a sealed room out of reach, an entity
// without a model; then the world's shadow-volume, shadow-map and lighting
// slots on what was gathered.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/model.h"
#include "nfmap.h"
#include "render/r_shadow.h"
#include "render/r_shadow_volume.h"
#include "render/gl_backend.h"
#include "render/r_surface.h"
#include "render/r_world.h"
#include "render/render.h"
#include "render/render_local.h"
#include "support/gl_recorder.h"

namespace {

// A room with a pillar in its middle, and a sealed room far off.
const char kMap[] =
    "texture wall 64 64 flat 4\n"
    "room 0 0 0 512 256 128\n"
    "box 240 100 0 272 156 128\n"
    "room 2048 0 0 2304 256 128\n";

void StartModules() {
  static bool started = false;
  host_videostarted = true;
  FsTestStart({"-nohome"});
  if (started) return;
  started = true;
  R_InitModules();
  Mod_InitModels();
}

bool Bit(const std::vector<unsigned char>& set, int i) { return (set[i >> 3] >> (i & 7)) & 1; }

class LightInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("r_lightinfo");
    StartModules();
    GLRecorder_StartBackend(0);  // the surface state sets matrices
    NfMapOutput out;
    std::string error;
    ASSERT_TRUE(NfMap_Build(kMap, "p.map.txt", NfMapOptions{}, &out, &error)) << error;
    if (system("mkdir -p kv1/maps") != 0) FAIL();
    std::ofstream("kv1/maps/p.bsp", std::ios::binary)
        .write(reinterpret_cast<const char*>(out.bsp.data()), static_cast<std::streamsize>(out.bsp.size()));
    FsTestStart({"-nohome"});
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    world_ = Mod_LoadModel("maps/p.bsp", 1, 1, nullptr);
    ASSERT_TRUE(world_ && world_->GetLightInfo && world_->shadow_mesh);
    r_view = RenderView{};
    entity_ = RenderEntity{};
    entity_.model = world_;
    r_view.scene.world_model = world_;
    r_view.scene.world_entity = &entity_;
  }
  void TearDown() override {
    r_view.scene.world_model = nullptr;
    Cvar_SetQuick(&r_shadow_frontsidecasting, "1");
    GLRecorder_Stop();
  }
  void Gather(const float origin[3], float radius) {
    const int tris = world_->shadow_mesh->triangle_count;
    leafs_.assign(world_->leaf_count, -1);
    leafpvs_.assign((world_->leaf_count + 7) / 8, 0xFF);
    visiting_.assign((world_->leaf_count + 7) / 8, 0xFF);
    surfaces_.assign(world_->all_surface_count, -1);
    surfacepvs_.assign((world_->all_surface_count + 7) / 8, 0xFF);
    shadowtris_.assign((tris + 7) / 8, 0xFF);
    lighttris_.assign((std::max(tris, world_->triangle_count) + 7) / 8, 0xFF);
    world_->GetLightInfo(&entity_, origin, radius, mins_, maxs_, leafs_.data(), leafpvs_.data(), &numleafs_,
                         surfaces_.data(), surfacepvs_.data(), &numsurfaces_, shadowtris_.data(), lighttris_.data(),
                         visiting_.data(), 0, nullptr);
  }
  const float* Vertex(int t, int k) const {
    const ShadowMesh* m = world_->shadow_mesh;
    return m->positions + 3 * m->elements32[3 * t + k];
  }
  bool InLightBox(int t, const float lmins[3], const float lmaxs[3]) const {
    for (int a = 0; a < 3; a++) {
      float lo = std::min({Vertex(t, 0)[a], Vertex(t, 1)[a], Vertex(t, 2)[a]});
      float hi = std::max({Vertex(t, 0)[a], Vertex(t, 1)[a], Vertex(t, 2)[a]});
      if (!(lo < lmaxs[a] && hi > lmins[a])) return false;
    }
    return true;
  }
  bool FacesPoint(int t, const float p[3]) const {
    const float *a = Vertex(t, 0), *b = Vertex(t, 1), *c = Vertex(t, 2);
    float ab[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]}, cb[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    float n[3] = {ab[1] * cb[2] - ab[2] * cb[1], ab[2] * cb[0] - ab[0] * cb[2], ab[0] * cb[1] - ab[1] * cb[0]};
    return (p[0] - a[0]) * n[0] + (p[1] - a[1]) * n[1] + (p[2] - a[2]) * n[2] > 0;
  }
  std::unique_ptr<ScratchDir> dir_;
  Model* world_ = nullptr;
  RenderEntity entity_{};
  std::vector<int> leafs_, surfaces_;
  std::vector<unsigned char> leafpvs_, visiting_, surfacepvs_, shadowtris_, lighttris_;
  int numleafs_ = 0, numsurfaces_ = 0;
  float mins_[3], maxs_[3];
};

TEST_F(LightInfo, LitSurfacesAndCastersMatchTheGeometry) {
  const float origin[3] = {128, 128, 64};
  const float radius = 300;
  const float lmins[3] = {origin[0] - radius, origin[1] - radius, origin[2] - radius};
  const float lmaxs[3] = {origin[0] + radius, origin[1] + radius, origin[2] + radius};
  Gather(origin, radius);

  // The light's own leaf is listed; the box keeps within the light box and
  // holds that leaf's box clipped to it.
  const BspLeaf* own = world_->LeafForPoint(world_, origin);
  int ownindex = static_cast<int>(own - world_->leafs);
  EXPECT_NE(std::find(leafs_.begin(), leafs_.begin() + numleafs_, ownindex), leafs_.begin() + numleafs_);
  for (int a = 0; a < 3; a++) {
    EXPECT_GE(mins_[a], lmins[a]);
    EXPECT_LE(maxs_[a], lmaxs[a]);
    EXPECT_LE(mins_[a], std::max(own->mins[a], lmins[a]));
    EXPECT_GE(maxs_[a], std::min(own->maxs[a], lmaxs[a]));
  }
  // Nothing of the sealed room (x from 2048) is reached.
  for (int i = 0; i < numleafs_; i++) EXPECT_LT(world_->leafs[leafs_[i]].mins[0], 2000) << leafs_[i];
  ASSERT_GT(numsurfaces_, 0);

  int casters = 0, lit = 0;
  std::vector<bool> listed(world_->all_surface_count, false);
  for (int i = 0; i < numsurfaces_; i++) {
    int index = surfaces_[i];
    ASSERT_FALSE(listed[index]) << "listed twice: " << index;
    listed[index] = true;
    EXPECT_TRUE(Bit(surfacepvs_, index));
    const ModelSurface& s = world_->surfaces[index];
    EXPECT_LT(s.mins[0], 2000);
    bool any = false;
    for (int k = 0; k < s.triangle_count; k++) {
      int t = s.first_shadow_triangle + k;
      // The pillar's surfaces and the room's lie partly outside the light
      // box, so each triangle is tested on its own box.
      bool inside = true;
      for (int a = 0; a < 3; a++) inside = inside && s.mins[a] >= lmins[a] && s.maxs[a] <= lmaxs[a];
      bool expectlit = inside || InLightBox(t, lmins, lmaxs);
      EXPECT_EQ(Bit(lighttris_, t), expectlit) << "surface " << index << " triangle " << t;
      if (!expectlit) continue;
      any = true;
      lit++;
      // One-sided walls: only a triangle whose back faces the light may cast.
      EXPECT_EQ(Bit(shadowtris_, t), !FacesPoint(t, origin)) << "triangle " << t;
      casters += Bit(shadowtris_, t);
    }
    EXPECT_TRUE(any) << "surface " << index << " reached without a lit triangle";
  }
  // The pillar's far side faces away from the light; the room's walls face it.
  EXPECT_GT(casters, 0);
  EXPECT_LT(casters, lit);
  // Every lit or casting bit belongs to a listed surface.
  for (int index = 0; index < world_->all_surface_count; index++) {
    if (listed[index]) continue;
    const ModelSurface& s = world_->surfaces[index];
    for (int k = 0; k < s.triangle_count; k++) {
      EXPECT_FALSE(Bit(lighttris_, s.first_shadow_triangle + k));
      EXPECT_FALSE(Bit(shadowtris_, s.first_shadow_triangle + k));
    }
  }
}

TEST_F(LightInfo, BackSideCastingIgnoresThePVS) {
  // Light in the sealed room's solid surroundings, near its wall at x 2048:
  // without a PVS the wall's leafs are still reached.
  Cvar_SetQuick(&r_shadow_frontsidecasting, "0");
  const float origin[3] = {2000, 128, 64};
  Gather(origin, 100);
  int lit = 0, casters = 0;
  for (int i = 0; i < numsurfaces_; i++) {
    const ModelSurface& s = world_->surfaces[surfaces_[i]];
    EXPECT_GE(s.maxs[0], 2048);
    for (int k = 0; k < s.triangle_count; k++) {
      lit += Bit(lighttris_, s.first_shadow_triangle + k);
      casters += Bit(shadowtris_, s.first_shadow_triangle + k);
    }
  }
  EXPECT_GT(lit, 0);
  EXPECT_GT(casters, 0);  // the wall's back faces the light
}

TEST_F(LightInfo, EntityWithoutModelGetsTheLightBox) {
  RenderEntity empty{};
  const float origin[3] = {10, 20, 30};
  int numleafs = 5, numsurfaces = 5;
  float mins[3], maxs[3];
  unsigned char shadow[1] = {}, light[1] = {};
  R_Q1BSP_GetLightInfo(&empty, origin, 8, mins, maxs, nullptr, nullptr, &numleafs, nullptr, nullptr, &numsurfaces,
                       shadow, light, nullptr, 0, nullptr);
  EXPECT_EQ(numleafs, 0);
  EXPECT_EQ(numsurfaces, 0);
  for (int a = 0; a < 3; a++) {
    EXPECT_EQ(mins[a], origin[a] - 8);
    EXPECT_EQ(maxs[a], origin[a] + 8);
  }
}

// The world's shadow-volume slot on the gathered casters: a light box that
// misses the model draws nothing; one inside builds and draws the volume in
// the plain stencil mode, each volume twice.
TEST_F(LightInfo, ShadowVolumeSlotDrawsOnlyWhenTheBoxesMeet) {
  static unsigned char fake[64];
  gl_caps.separate_stencil = gl_caps.stencil_two_side = 0;
  Cvar_SetQuick(&r_shadow_texture3d, "0");
  r_shadow_attenuation2dtexture = reinterpret_cast<RenderTexture*>(fake);
  r_shadow_attenlinearscale = r_shadow_lightattenuationlinearscale.value;
  r_shadow_attendividebias = r_shadow_lightattenuationdividebias.value;
  R_Shadow_SetupLightPass();
  auto draws = [] {
    return GLRecorder_Named("glDrawElements").size() + GLRecorder_Named("glDrawRangeElements").size();
  };
  const float origin[3] = {128, 128, 64};
  Gather(origin, 300);
  RSurf_UseWorldEntity();
  const float far_mins[3] = {5000, 5000, 5000}, far_maxs[3] = {5100, 5100, 5100};
  GLRecorder_Clear();
  world_->RenderShadowVolume(&entity_, origin, nullptr, 300, numsurfaces_, surfaces_.data(), far_mins, far_maxs);
  EXPECT_EQ(draws(), 0u);
  EXPECT_EQ(r_shadow_pass.rendermode, RM_NONE);

  r_view.stats = RenderStats{};
  world_->RenderShadowVolume(&entity_, origin, nullptr, 300, numsurfaces_, surfaces_.data(), mins_, maxs_);
  EXPECT_EQ(r_shadow_pass.rendermode, RM_VOLUME_ZFAIL);
  EXPECT_EQ(draws(), 2u);
  EXPECT_GT(r_view.stats.lights_shadowtriangles, 0);
  R_Shadow_FinishLightPass();
  r_shadow_attenuation2dtexture = nullptr;
  Cvar_SetQuick(&r_shadow_texture3d, "1");
}

// The world's lighting slot: every triangle of a lit surface with r_test 0,
// only the lit-set ones with r_test 1, nothing opaque under the deferred
// prepass.
TEST_F(LightInfo, LightingSlotSendsTheLitTriangles) {
  static unsigned char fake[64];
  Cvar_SetQuick(&r_shadow_texture3d, "0");
  r_shadow_attenuation2dtexture = reinterpret_cast<RenderTexture*>(fake);
  r_shadow_attenlinearscale = r_shadow_lightattenuationlinearscale.value;
  r_shadow_attendividebias = r_shadow_lightattenuationdividebias.value;
  const float origin[3] = {128, 128, 64};
  Gather(origin, 300);
  // Keep every other lit bit so that the set is a strict subset.
  int all = 0, lit = 0;
  for (int i = 0; i < numsurfaces_; i++) {
    const ModelSurface& s = world_->surfaces[surfaces_[i]];
    all += s.triangle_count;
    for (int k = 0; k < s.triangle_count; k++) {
      int t = s.first_shadow_triangle + k;
      if (t & 1) lighttris_[t >> 3] &= static_cast<unsigned char>(~(1 << (t & 7)));
      lit += Bit(lighttris_, t);
    }
  }
  ASSERT_GT(lit, 0);
  ASSERT_LT(lit, all);
  RenderLight light{};
  light.currentcolor[0] = light.currentcolor[1] = light.currentcolor[2] = 1;
  light.diffusescale = 1;
  struct Row {
    const char* test;
    bool prepass;
    int expected;
  } rows[] = {{"0", false, all}, {"1", false, lit}, {"0", true, 0}};
  for (const Row& row : rows) {
    R_Shadow_SetupLightPass();
    R_Shadow_SetCurrentLight(&light);
    R_Shadow_BeginShowLighting(false, false);
    Cvar_SetQuick(&r_test, row.test);
    r_shadow_usingdeferredprepass = row.prepass;
    r_view.stats = RenderStats{};
    R_Shadow_DrawWorldLighting(numsurfaces_, surfaces_.data(), lighttris_.data());
    EXPECT_EQ(r_view.stats.lights_lighttriangles, row.expected) << "r_test " << row.test << " prepass " << row.prepass;
    R_Shadow_FinishLightPass();
  }
  Cvar_SetQuick(&r_test, "0");
  r_shadow_usingdeferredprepass = false;
  r_shadow_attenuation2dtexture = nullptr;
  Cvar_SetQuick(&r_shadow_texture3d, "1");
}

// The shadow-map slot draws only surfaces whose side mask holds the side,
// the first surface of a batch included.
TEST_F(LightInfo, ShadowMapSlotKeepsToTheSide) {
  const float origin[3] = {128, 128, 64};
  Gather(origin, 300);
  ASSERT_GT(numsurfaces_, 1);
  RSurf_UseWorldEntity();
  auto drawn = [&](const std::vector<unsigned char>& sides) {
    r_view.stats = RenderStats{};
    world_->RenderShadowMap(2, &entity_, origin, nullptr, 300, numsurfaces_, surfaces_.data(), sides.data(), mins_,
                            maxs_);
    return r_view.stats.lights_shadowtriangles;
  };
  std::vector<unsigned char> none(numsurfaces_, 0x3F & ~4), all(numsurfaces_, 4), first(numsurfaces_, 0);
  first[1] = 4;  // the first entry lacks the side, the second has it
  int expected = world_->surfaces[surfaces_[1]].triangle_count;
  EXPECT_EQ(drawn(none), 0);
  EXPECT_GT(drawn(all), expected);
  EXPECT_EQ(drawn(first), expected);
}

// A compiled light keeps the world's volume in its own mesh chain and draws
// that instead of building one; with compileshadow 0 it builds again from
// the shadow-triangle set.
TEST_F(LightInfo, CompiledVolumeIsDrawnFromTheLight) {
  static unsigned char fake[64];
  gl_caps.separate_stencil = gl_caps.stencil_two_side = 0;
  Cvar_SetQuick(&r_shadow_texture3d, "0");
  r_shadow_attenuation2dtexture = reinterpret_cast<RenderTexture*>(fake);
  r_shadow_attenlinearscale = r_shadow_lightattenuationlinearscale.value;
  r_shadow_attendividebias = r_shadow_lightattenuationdividebias.value;
  const float origin[3] = {128, 128, 64};
  Gather(origin, 300);
  RenderLight light{};
  for (int a = 0; a < 3; a++) {
    light.origin[a] = origin[a];
    light.cullmins[a] = light.cached_cullmins[a] = mins_[a];
    light.cullmaxs[a] = light.cached_cullmaxs[a] = maxs_[a];
  }
  light.radius = 300;
  r_shadow_compilingrtlight = &light;
  RSurf_UseWorldEntity();
  world_->BuildShadowVolumeGeometry(&entity_, origin, nullptr, 300, numsurfaces_, surfaces_.data());
  r_shadow_compilingrtlight = nullptr;
  ASSERT_NE(light.static_meshchain_shadow_zfail, nullptr);
  int compiled = 0;
  for (ShadowMesh* m = light.static_meshchain_shadow_zfail; m; m = m->next) compiled += m->triangle_count;
  ASSERT_GT(compiled, 0);
  light.compiled = 1;

  R_Shadow_SetupLightPass();
  R_Shadow_SetCurrentLight(&light);
  for (const char* compileshadow : {"1", "0"}) {
    Cvar_SetQuick(&r_shadow_realtime_world_compileshadow, compileshadow);
    r_view.stats = RenderStats{};
    R_Shadow_DrawWorldShadowVolume(numsurfaces_, surfaces_.data(), shadowtris_.data());
    SCOPED_TRACE(std::string("compileshadow ") + compileshadow);
    EXPECT_EQ(r_shadow_pass.rendermode, RM_VOLUME_ZFAIL);
    if (compileshadow[0] == '1') {
      EXPECT_EQ(r_view.stats.lights_shadowtriangles, compiled);
      EXPECT_EQ(r_view.stats.lights_dynamicshadowtriangles, 0);
    } else {
      EXPECT_GT(r_view.stats.lights_dynamicshadowtriangles, 0);
    }
  }
  R_Shadow_FinishLightPass();
  Cvar_SetQuick(&r_shadow_realtime_world_compileshadow, "1");
  Mod_ShadowMesh_Free(light.static_meshchain_shadow_zfail);
  r_shadow_attenuation2dtexture = nullptr;
  Cvar_SetQuick(&r_shadow_texture3d, "1");
}

}  // namespace

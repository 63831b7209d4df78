// The real-time light record: configuration against hand-worked values
// (matrices, radius scale, cull box, style range, cube-map name), the static
// compile's block and counts, and the shadow-caster culling planes.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include "core/mem.h"
#include "model/model.h"
#include "render/r_shadow.h"
#include "render/render.h"
#include "support/engine_harness.h"

namespace {
const float kColor[3] = {0.5f, -1, 2};

class RTLightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    static bool registered;
    if (!registered) {
      registered = true;
      R_Shadow_Register();
    }
    if (!r_main_mempool) r_main_mempool = MEM_ALLOCPOOL("Renderer", 0, nullptr);
    Cvar_SetQuick(&r_shadow_lightradiusscale, "1");
    light_ = RenderLight{};
    saved_ = r_view.scene;
  }
  void TearDown() override {
    R_RTLight_Uncompile(&light_);
    Cvar_SetQuick(&r_shadow_lightradiusscale, "1");
    r_view.scene = saved_;
  }
  void Configure(const char* cubemap, int style, float yaw = 0) {
    Matrix4 m;
    Matrix4_CreateFromOriginAnglesScale(&m, 10, 20, 30, 0, yaw, 0, 100);
    R_RTLight_Configure(&light_, false, &m, kColor, style, cubemap, true, 0.5f, 0.25f, 0, 1, 0.75f, 3);
  }
  RenderLight light_;
  RenderScene saved_;
};

void ExpectVector(const float* v, float x, float y, float z, float tolerance = 1e-3f) {
  EXPECT_NEAR(v[0], x, tolerance);
  EXPECT_NEAR(v[1], y, tolerance);
  EXPECT_NEAR(v[2], z, tolerance);
}
}  // namespace

TEST_F(RTLightTest, ConfigureStoresMatricesRadiusColourAndCullBox) {
  Cvar_SetQuick(&r_shadow_lightradiusscale, "2");
  Configure("cubemaps/a", 7, 90);
  // The radius scale doubles the radius and the box, not the origin.
  EXPECT_NEAR(light_.radius, 200, 1e-3);
  ExpectVector(light_.origin, 10, 20, 30);
  ExpectVector(light_.cullmins, -190, -180, -170);
  ExpectVector(light_.cullmaxs, 210, 220, 230);
  // Yaw 90: the light's forward axis is world +Y, 200 units long.
  const float forward[3] = {1, 0, 0};
  float world[3], back[3];
  Matrix4_TransformPoint(&light_.matrix, forward, world);
  ExpectVector(world, 10, 220, 30);
  Matrix4_TransformPoint(&light_.inverse_matrix, world, back);
  ExpectVector(back, 1, 0, 0, 1e-5f);
  ExpectVector(light_.color, 0.5f, -1, 2, 0);
  EXPECT_STREQ(light_.cubemapname, "cubemaps/a");
  EXPECT_EQ(light_.style, 7);
  EXPECT_EQ(light_.shadow, 1);
  EXPECT_EQ(light_.flags, 3);
  EXPECT_FLOAT_EQ(light_.corona, 0.5f);
  EXPECT_FLOAT_EQ(light_.coronasizescale, 0.25f);
  EXPECT_FLOAT_EQ(light_.diffusescale, 1);
  EXPECT_FLOAT_EQ(light_.specularscale, 0.75f);
  EXPECT_EQ(light_.isstatic, 0);
}

TEST_F(RTLightTest, StyleOutsideTheTablesIsConstantAndNamesAreCut) {
  struct Case {
    int style, stored;
  } cases[] = {{-1, -1}, {0, 0}, {255, 255}, {256, -1}, {-2, -1}, {1 << 30, -1}};
  for (const Case& c : cases) {
    Configure(nullptr, c.style);
    EXPECT_EQ(light_.style, c.stored) << c.style;
  }
  const std::string longname(70, 'c');
  Configure(longname.c_str(), 0);
  EXPECT_EQ(std::string(light_.cubemapname), longname.substr(0, 63));
  Configure("", 0);
  EXPECT_STREQ(light_.cubemapname, "");
  // A static (world) light keeps the same rules.
  Matrix4 m;
  Matrix4_CreateFromOriginAnglesScale(&m, 0, 0, 0, 0, 0, 0, 50);
  R_RTLight_Configure(&light_, true, &m, kColor, 300, "x", false, 0, 0, 1, 1, 1, 1);
  EXPECT_EQ(light_.style, -1);
  EXPECT_EQ(light_.isstatic, 1);
  EXPECT_NEAR(light_.radius, 50, 1e-4);
}

namespace {
int g_leafs, g_surfaces;
void FakeLightInfo(RenderEntity*, const float*, float, float*, float*, int* leaflist, unsigned char* leafpvs,
                   int* numleafs, int* surfacelist, unsigned char*, int* numsurfaces, unsigned char* shadowtris,
                   unsigned char* lighttris, unsigned char*, int, const Plane*) {
  *numleafs = g_leafs;
  *numsurfaces = g_surfaces;
  for (int i = 0; i < g_leafs; i++) leaflist[i] = 10 + i;
  for (int i = 0; i < g_surfaces; i++) surfacelist[i] = 20 + i;
  leafpvs[0] = 0x3;
  shadowtris[0] = 0xF1;  // 5 shadow triangles
  shadowtris[1] = 0x01;
  (void)lighttris;
}
}  // namespace

TEST_F(RTLightTest, StaticCompileCopiesTheListsAndReconfigureFreesThem) {
  // A world with a shadow mesh of 12 triangles and no render triangles.
  static int leaflist[64], surfacelist[64];
  static unsigned char bits[6][64];
  r_shadow_lightquery = LightQueryBuffers{};
  r_shadow_lightquery.leaflist = leaflist;
  r_shadow_lightquery.surfacelist = surfacelist;
  r_shadow_lightquery.leafpvs = bits[0];
  r_shadow_lightquery.surfacepvs = bits[1];
  r_shadow_lightquery.shadowtrispvs = bits[2];
  r_shadow_lightquery.lighttrispvs = bits[3];
  r_shadow_lightquery.visitingleafpvs = bits[4];
  static Model world;
  static ShadowMesh shadowmesh;
  world = Model{};
  shadowmesh = ShadowMesh{};
  shadowmesh.triangle_count = 12;
  world.shadow_mesh = &shadowmesh;
  world.leaf_count = 9;
  world.GetLightInfo = FakeLightInfo;
  r_view.scene.world_model = &world;
  g_leafs = 2;
  g_surfaces = 3;

  Configure(nullptr, 0);
  light_.isstatic = 1;
  R_RTLight_BuildStatic(&light_);
  ASSERT_EQ(light_.compiled, 1);
  EXPECT_EQ(light_.shadowmode, SHADOWS_STENCIL);
  EXPECT_EQ(light_.static_numsurfaces, 3);
  EXPECT_EQ(light_.static_surfacelist[2], 22);
  EXPECT_EQ(light_.static_numleafs, 2);
  EXPECT_EQ(light_.static_leaflist[1], 11);
  EXPECT_EQ(light_.static_numleafpvsbytes, 2);
  EXPECT_EQ(light_.static_leafpvs[0], 0x3);
  EXPECT_EQ(light_.static_numshadowtrispvsbytes, 2);
  EXPECT_EQ(light_.static_shadowtrispvs[0], 0xF1);
  EXPECT_EQ(light_.static_numlighttrispvsbytes, 0);
  // One block, in the order surfaces, leafs, leaf bits, shadow bits, light bits.
  auto* block = reinterpret_cast<unsigned char*>(light_.static_surfacelist);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(light_.static_leaflist), block + 12);
  EXPECT_EQ(light_.static_leafpvs, block + 20);
  EXPECT_EQ(light_.static_shadowtrispvs, block + 22);
  EXPECT_EQ(light_.static_shadowmap_receivers, 0x3F);
  // Configuring again frees the block (the leak check at exit would see it).
  Configure(nullptr, 0);
  EXPECT_EQ(light_.compiled, 0);
  EXPECT_EQ(light_.static_surfacelist, nullptr);

  // A light without shadows compiles with shadow mode -1 whatever the mode.
  r_shadow_shadowmap.shadowmode = SHADOWS_MAPCUBE;
  Matrix4 m;
  Matrix4_CreateFromOriginAnglesScale(&m, 0, 0, 0, 0, 0, 0, 10);
  R_RTLight_Configure(&light_, true, &m, kColor, 0, nullptr, false, 0, 0, 0, 1, 1, 3);
  R_RTLight_BuildStatic(&light_);
  EXPECT_EQ(light_.shadowmode, -1);
  EXPECT_EQ(light_.static_meshchain_shadow_zfail, nullptr);
  r_shadow_shadowmap.shadowmode = SHADOWS_STENCIL;

  // Without a world model the light is compiled with empty lists.
  r_view.scene.world_model = nullptr;
  R_RTLight_Configure(&light_, true, &m, kColor, 0, nullptr, true, 0, 0, 0, 1, 1, 3);
  R_RTLight_BuildStatic(&light_);
  EXPECT_EQ(light_.compiled, 1);
  EXPECT_EQ(light_.static_numsurfaces, 0);
  EXPECT_EQ(light_.static_shadowmap_casters, 0x3F);
  r_shadow_lightquery = LightQueryBuffers{};
}

namespace {
Plane MakePlane(float x, float y, float z, float dist) {
  Plane p{};
  const float length = std::sqrt(x * x + y * y + z * z);
  p.normal[0] = x / length;
  p.normal[1] = y / length;
  p.normal[2] = z / length;
  p.dist = dist;
  Math_PlaneClassify(&p);
  return p;
}

// Eye at the origin looking down +X with a 90 degree field of view.
void SetPerspectiveView() {
  ViewDef& v = r_view.view;
  v.perspective = true;
  for (float& c : v.origin) c = 0;
  v.frustum[0] = MakePlane(1, -1, 0, 0);  // left edge y = x
  v.frustum[1] = MakePlane(1, 1, 0, 0);
  v.frustum[2] = MakePlane(1, 0, -1, 0);
  v.frustum[3] = MakePlane(1, 0, 1, 0);
  const float corners[4][3] = {{1000, 1000, 1000}, {1000, -1000, 1000}, {1000, 1000, -1000}, {1000, -1000, -1000}};
  memcpy(v.frustum_corners, corners, sizeof(corners));
}
}  // namespace

TEST_F(RTLightTest, CasterPlanesFollowTheViewAndTheLightOrigin) {
  const ViewDef saved = r_view.view;
  SetPerspectiveView();
  // Inside the frustum: exactly the four side planes.
  light_.origin[0] = 100;
  R_Shadow_ComputeCasterPlanes(&light_);
  ASSERT_EQ(light_.cached_numfrustumplanes, 4);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(memcmp(&light_.cached_frustumplanes[i], &r_view.view.frustum[i], sizeof(Plane)), 0) << i;

  // Off the left side: three side planes and then planes through the eye,
  // the light and a far corner, each keeping all four corners inside.
  light_.origin[0] = 100;
  light_.origin[1] = 500;
  R_Shadow_ComputeCasterPlanes(&light_);
  EXPECT_GE(light_.cached_numfrustumplanes, 4);
  EXPECT_LE(light_.cached_numfrustumplanes, 5);
  for (int i = 0; i < light_.cached_numfrustumplanes; i++) {
    const Plane& p = light_.cached_frustumplanes[i];
    const float d = p.normal[0] * light_.origin[0] + p.normal[1] * light_.origin[1] - p.dist;
    EXPECT_GE(d, -0.03125f) << i;  // the light is never culled
    for (const float* c : r_view.view.frustum_corners)
      EXPECT_GE(p.normal[0] * c[0] + p.normal[1] * c[1] + p.normal[2] * c[2] - p.dist, -0.03125f) << i;
  }

  // Orthographic view with the origin outside: no planes.
  r_view.view.perspective = false;
  R_Shadow_ComputeCasterPlanes(&light_);
  EXPECT_EQ(light_.cached_numfrustumplanes, 0);
  light_.origin[1] = 0;
  R_Shadow_ComputeCasterPlanes(&light_);
  EXPECT_EQ(light_.cached_numfrustumplanes, 4);
  r_view.view = saved;
}

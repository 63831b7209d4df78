// Water views without a window: the view and texture sizes of the frame for
// window, view, multiplier, render path and non-power-of-two support; the
// planes that pool surfaces of builder maps register (facing, merging, the
// capacity, visibility only as long as the map's rows); and a texture
// failure that switches the views off.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include "core/console.h"
#include "core/cvar.h"
#include "core/matrix.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "nfmap.h"
#include "render/gl_entry.h"
#include "render/r_shader_surface.h"
#include "render/r_water.h"
#include "render/r_world.h"
#include "render/render.h"
#include "render/render_local.h"
#include "render/vid.h"
#include "support/gl_recorder.h"

namespace {

float Dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void StartModules() {
  static bool started = false;
  host_videostarted = true;
  FsTestStart({"-nohome"});
  if (started) return;
  started = true;
  R_InitModules();
  Mod_InitModels();
}

class WaterFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    StartModules();
    r_water_state = WaterViewState{};
    r_view = RenderView{};
    saved_path_ = R_RenderPath;
    saved_caps_ = gl_caps;
    saved_max_ = max_texture_size_2d;
    saved_width_ = vid_pixel_width;
    saved_height_ = vid_pixel_height;
    for (const char* name : {"r_water", "r_water_resolutionmultiplier", "r_showsurfaces"})
      Cvar_Set(name, Cvar_DefaultOf(name));
  }
  void TearDown() override {
    R_RenderPath = saved_path_;
    gl_caps = saved_caps_;
    max_texture_size_2d = saved_max_;
    vid_pixel_width = saved_width_;
    vid_pixel_height = saved_height_;
    r_water_state = WaterViewState{};
    Cvar_Set("r_water", "0");
    Cvar_Set("r_showsurfaces", "0");
  }
  RenderPath saved_path_ = RENDERPATH_FIXED;
  int saved_max_ = 0, saved_width_ = 0, saved_height_ = 0;
  GLCaps saved_caps_{};
};

TEST_F(WaterFrame, SizesAndScreenScaleFollowWindowViewAndMultiplier) {
  struct Case {
    int window_w, window_h, view_w, view_h;
    const char* multiplier;
    bool npot;
    int water_w, water_h, tex_w, tex_h, cam_w, cam_h;
    float scale_x, scale_y;
  } cases[] = {
      {800, 600, 800, 600, "0.5", false, 400, 300, 512, 512, 256, 256, 0.390625f, 0.29296875f},
      {800, 600, 800, 600, "0.5", true, 400, 300, 400, 300, 400, 300, 0.5f, 0.5f},
      // A smaller view (viewsize) inside the window: textures from the window, views from the view.
      {800, 600, 640, 480, "0.5", false, 320, 240, 512, 512, 256, 256, 0.3125f, 0.234375f},
      // The multiplier is held to 1 pixel .. the whole window.
      {800, 600, 800, 600, "2", false, 800, 600, 1024, 1024, 512, 512, 0.390625f, 0.29296875f},
      {800, 600, 800, 600, "0", false, 1, 1, 1, 1, 1, 1, 0.5f, 0.5f},
      {800, 600, 800, 600, "nan", false, 1, 1, 1, 1, 1, 1, 0.5f, 0.5f},
      {640, 480, 640, 480, "0.3", false, 192, 144, 256, 256, 128, 128, 0.375f, 0.28125f},
  };
  R_RenderPath = RENDERPATH_SHADER;
  max_texture_size_2d = 2048;
  Cvar_Set("r_water", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window_w << "x" << c.window_h << " view " << c.view_w << "x" << c.view_h
                                    << " multiplier " << c.multiplier << (c.npot ? " npot" : ""));
    vid_pixel_width = c.window_w;
    vid_pixel_height = c.window_h;
    r_view.view.width = c.view_w;
    r_view.view.height = c.view_h;
    gl_caps.texture_npot = c.npot;
    Cvar_Set("r_water_resolutionmultiplier", c.multiplier);
    r_water_state.plane_count = 3;
    R_Water_StartFrame();
    const WaterViewState& w = r_water_state;
    EXPECT_TRUE(w.enabled);
    EXPECT_EQ(w.water_width, c.water_w);
    EXPECT_EQ(w.water_height, c.water_h);
    EXPECT_EQ(w.texture_width, c.tex_w);
    EXPECT_EQ(w.texture_height, c.tex_h);
    EXPECT_EQ(w.camera_width, c.cam_w);
    EXPECT_EQ(w.camera_height, c.cam_h);
    EXPECT_FLOAT_EQ(w.screen_scale[0], c.scale_x);
    EXPECT_FLOAT_EQ(w.screen_scale[1], c.scale_y);
    EXPECT_FLOAT_EQ(w.screen_centre[0], c.scale_x);
    EXPECT_FLOAT_EQ(w.screen_centre[1], c.scale_y);
    // The surface shader reads the same mapping.
    EXPECT_FLOAT_EQ(r_surface_water.screenscale[0], c.scale_x);
    EXPECT_FLOAT_EQ(r_surface_water.screencenter[1], c.scale_y);
    EXPECT_EQ(w.plane_capacity, WATER_MAX_PLANES);
    EXPECT_EQ(w.plane_count, 0);
  }
}

TEST_F(WaterFrame, OffSwitchesAndUnsuitableWindowsLeaveNoViews) {
  max_texture_size_2d = 2048;
  vid_pixel_width = r_view.view.width = 800;
  vid_pixel_height = r_view.view.height = 600;
  R_RenderPath = RENDERPATH_SHADER;
  Cvar_Set("r_water", "1");
  R_Water_StartFrame();
  ASSERT_TRUE(r_water_state.enabled);

  // Switched off or covered by the surface debug view: the sizes go to 0 and the state is cleared.
  for (const char* off : {"r_water 0", "r_showsurfaces 1"}) {
    Cvar_Set("r_water", "1");
    Cvar_Set("r_showsurfaces", "0");
    R_Water_StartFrame();
    ASSERT_TRUE(r_water_state.enabled) << off;
    std::string setting(off);
    Cvar_Set(setting.substr(0, setting.find(' ')).c_str(), setting.substr(setting.find(' ') + 1).c_str());
    R_Water_StartFrame();
    EXPECT_FALSE(r_water_state.enabled) << off;
    EXPECT_EQ(r_water_state.texture_width, 0) << off;
    EXPECT_EQ(r_water_state.camera_height, 0) << off;
  }
  Cvar_Set("r_showsurfaces", "0");

  // Paths 0 and 1, or a window past the largest texture: nothing here runs.
  struct Case {
    RenderPath path;
    int window_w;
  } untouched[] = {{RENDERPATH_FIXED, 800}, {RENDERPATH_COMBINE, 800}, {RENDERPATH_SHADER, 4096}};
  Cvar_Set("r_water", "1");
  for (const Case& c : untouched) {
    r_water_state = WaterViewState{};
    r_water_state.plane_count = 7;
    R_RenderPath = c.path;
    vid_pixel_width = c.window_w;
    R_Water_StartFrame();
    EXPECT_FALSE(r_water_state.enabled) << c.path << " " << c.window_w;
    EXPECT_EQ(r_water_state.texture_width, 0) << c.path << " " << c.window_w;
    EXPECT_EQ(r_water_state.plane_count, 7) << c.path << " " << c.window_w;
  }
}

TEST_F(WaterFrame, TextureFailureTurnsTheViewsOffAndKeepsTheView) {
  TexturePool* pool = r_main_texturepool;
  r_main_texturepool = nullptr;  // every creation fails
  Cvar_Set("r_water", "1");
  WaterViewState& w = r_water_state;
  w.enabled = true;
  w.texture_width = w.texture_height = 512;
  w.camera_width = w.camera_height = 256;
  w.water_width = 400;
  w.water_height = 300;
  w.plane_count = 1;
  w.planes[0].materialflags = MF_REFRACTION;
  r_view.view.width = 800;
  r_view.view.show_debug = true;
  ConsoleCapture console;
  R_Water_ProcessPlanes();
  r_main_texturepool = pool;
  EXPECT_EQ(console.Text(), "R_Water_ProcessPlanes: Error: texture creation failed!  Turned off r_water.\n");
  EXPECT_EQ(Cvar_ValueOf("r_water"), 0);
  EXPECT_FALSE(w.rendering_scene);
  EXPECT_EQ(r_view.view.width, 800);
  EXPECT_TRUE(r_view.view.show_debug);
}

// Builder maps with pools whose shader asks for water views, and the eye.
class WaterPlanes : public ::testing::Test {
 protected:
  void Load(const std::string& map, const std::string& shader) {
    dir_.reset();  // the same path: the old one goes first
    dir_ = std::make_unique<ScratchDir>("r_water");
    StartModules();
    NfMapOutput out;
    std::string error;
    ASSERT_TRUE(NfMap_Build(map, "pool.map.txt", NfMapOptions{}, &out, &error)) << error;
    dir_->WriteFile("kv1/maps/pool.bsp", std::string(out.bsp.begin(), out.bsp.end()));
    dir_->WriteFile("kv1/scripts/pool.shader", shader);
    FsTestStart({"-nohome"});
    GLRecorder_StartBackend(2);
    Mod_FreeM3Shaders();
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    world_ = Mod_LoadModel("maps/pool.bsp", 1, 1, nullptr);
    ASSERT_TRUE(world_ && world_->leafs);
    R_View_FreeCache();
    r_view = RenderView{};
    world_entity_ = RenderEntity{};
    world_entity_.model = world_;
    Matrix4_CreateIdentity(&world_entity_.matrix);
    Matrix4_CreateIdentity(&world_entity_.inverse_matrix);
    world_entity_.alpha = 1;
    world_entity_.scale = 1;
    r_view.scene.world_model = world_;
    r_view.scene.world_entity = &world_entity_;
    r_view.scene.entities = no_entities_;
    r_water_state = WaterViewState{};
    r_water_state.enabled = true;
  }
  void TearDown() override {
    R_View_FreeCache();
    r_view.scene.world_model = nullptr;
    r_water_state = WaterViewState{};
    Mod_FreeM3Shaders();
    GLRecorder_Stop();
  }
  // Eye at (x, y, z) looking down at 45 degrees; collects the planes.
  void CollectFrom(float x, float y, float z, float pitch = 45) {
    Matrix4_CreateFromOriginAnglesScale(&r_view.view.matrix, x, y, z, pitch, 0, 0, 1);
    Matrix4_OriginFromMatrix(&r_view.view.matrix, r_view.view.origin);
    r_view.view.perspective = true;
    r_view.view.frustum_x = 4;
    r_view.view.frustum_y = 4;
    r_view.near_clip = 1;
    r_texture_frame++;
    R_View_UpdateEntityVisibility();
    r_water_state.plane_count = 0;
    R_Bsp_CollectWaterPlanes(&world_entity_);
  }
  std::unique_ptr<ScratchDir> dir_;
  Model* world_ = nullptr;
  RenderEntity world_entity_{};
  RenderEntity* no_entities_[1] = {nullptr};
};

const char kPool[] =
    "texture wall 64 64\n"
    "texture *pool 64 64\n"
    "room 0 0 0 768 512 256\n"
    "water 0 0 0 768 512 64 *pool\n";

const char kWaterShader[] = "*pool\n{\n nfwater 0.2 0.8 1 1 1 1 1 1 1 1 0.5\n {\n  map textures/x\n }\n}\n";

TEST_F(WaterPlanes, APoolTopIsOnePlaneFacingTheEyeFromEitherSide) {
  Load(kPool, kWaterShader);
  struct Case {
    float z;
    float normal_z, dist;
    int type;  // axial only along a positive axis
  } cases[] = {
      {200, 1, 64, 2},   // above: the top's upper faces; the lower ones face away
      {30, -1, -64, 3},  // under water: only the faces seen from below
  };
  for (const Case& c : cases) {
    CollectFrom(384, 256, c.z, c.z > 64 ? 45 : -45);
    // The top is cut into several faces: all on one plane.
    ASSERT_EQ(r_water_state.plane_count, 1) << c.z;
    const WaterPlane& p = r_water_state.planes[0];
    EXPECT_NEAR(p.plane.normal[0], 0, 1e-6) << c.z;
    EXPECT_NEAR(p.plane.normal[2], c.normal_z, 1e-6) << c.z;
    EXPECT_NEAR(p.plane.dist, c.dist, 1e-3) << c.z;
    EXPECT_EQ(p.plane.type, c.type) << c.z;
    EXPECT_TRUE(p.materialflags & MF_WATERSHADER) << c.z;
    EXPECT_EQ(p.camera_entity, 0);
    // Visibility merged from the surfaces' centres: the room's one row, nothing past it.
    EXPECT_TRUE(p.pvsvalid) << c.z;
    ASSERT_GE(world_->pvs_row_bytes, 1);
    ASSERT_LT(world_->pvs_row_bytes, 16);
    EXPECT_NE(p.pvsbits[0], 0) << c.z;
    const unsigned char zero[WATER_PVS_BYTES] = {};
    EXPECT_EQ(memcmp(p.pvsbits + world_->pvs_row_bytes, zero, WATER_PVS_BYTES - world_->pvs_row_bytes), 0);
  }
}

TEST_F(WaterPlanes, CameraSurfacesMergeNoVisibilityAndTwoSidedOnesFlip) {
  Load(kPool, "*pool\n{\n nfcamera\n cull none\n {\n  map textures/x\n  blendfunc blend\n }\n}\n");
  CollectFrom(384, 256, 200);
  // Both the upper and (flipped) the lower faces: one plane facing the eye.
  ASSERT_EQ(r_water_state.plane_count, 1);
  const WaterPlane& p = r_water_state.planes[0];
  EXPECT_TRUE(p.materialflags & MF_CAMERA);
  EXPECT_TRUE(p.materialflags & MF_NOCULLFACE);
  EXPECT_NEAR(p.plane.normal[2], 1, 1e-6);
  EXPECT_NEAR(p.plane.dist, 64, 1e-3);
  EXPECT_FALSE(p.pvsvalid);
}

// Mirror walls seen from outside the room: the wall nearest the eye faces
// away and counts only when two-sided, flipped towards the eye.
TEST_F(WaterPlanes, AReflectiveWallSeenFromBehindCountsOnlyWhenTwoSided) {
  struct Case {
    const char* cull;
    int planes;
  } cases[] = {{"", 3}, {" cull none\n", 4}};
  for (const Case& c : cases) {
    Load("texture mirror 64 64\ntexture floor 64 64\nroom 0 0 0 512 512 256 wall mirror floor floor ceiling floor\n",
         std::string("mirror\n{\n nfreflect 0.5 1 1 1 1\n") + c.cull + " {\n  map textures/x\n }\n}\n");
    CollectFrom(-100, 256, 128, 0);
    ASSERT_EQ(r_water_state.plane_count, c.planes) << c.cull;
    bool near_wall = false;
    for (int i = 0; i < r_water_state.plane_count; i++) {
      const Plane& p = r_water_state.planes[i].plane;
      EXPECT_GT(Dot3(r_view.view.origin, p.normal) - p.dist, 0) << "faces the eye";
      EXPECT_TRUE(r_water_state.planes[i].materialflags & MF_REFLECTION);
      if (std::fabs(p.normal[0] + 1) < 1e-6 && std::fabs(p.dist) < 1e-3) near_wall = true;
    }
    EXPECT_EQ(near_wall, c.planes == 4) << c.cull;
  }
}

TEST_F(WaterPlanes, PlanesPastSixteenAreIgnored) {
  // Twenty pools side by side, each 4 units deeper than the last: twenty
  // tops and the steps between them, all on planes of their own.
  std::string map = "texture wall 64 64\ntexture *pool 64 64\nroom 0 0 0 1280 64 256\n";
  for (int i = 0; i < 20; i++)
    map += "water " + std::to_string(i * 64) + " 0 0 " + std::to_string(i * 64 + 64) + " 64 " +
           std::to_string(8 + 4 * i) + " *pool\n";
  Load(map, kWaterShader);
  CollectFrom(-200, 32, 200, 20);
  EXPECT_EQ(r_water_state.plane_count, WATER_MAX_PLANES);
  for (int i = 0; i < WATER_MAX_PLANES; i++) {
    const Plane& a = r_water_state.planes[i].plane;
    for (int j = 0; j < i; j++) {
      const Plane& b = r_water_state.planes[j].plane;
      bool same = std::fabs(a.normal[0] - b.normal[0]) + std::fabs(a.normal[2] - b.normal[2]) < 1e-4 &&
                  std::fabs(a.dist - b.dist) < 1;
      EXPECT_FALSE(same) << i << " repeats " << j;
    }
  }
}

}  // namespace

// Model shadows against the recording GL, with a stand-in model whose shadow
// slot records what it is given: the throw direction of r_shadows 1 and 2,
// the tag chain of attached entities and its step limit, the throw distance
// of a scaled entity, which entities cast, and the darkening pass.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "client/client.h"
#include "core/cmd.h"
#include "core/matrix.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shadow_extras.h"
#include "render/r_shadow_volume.h"
#include "render/render.h"
#include "render/render_local.h"
#include "render/vid.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

// One recorded call of the shadow slot. The vectors are copied by value, so a record stays valid
// whatever happens to the arrays that were passed in.
struct VolumeCall {
  RenderEntity* entity;
  float origin[3], direction[3];
  float radius;
  float mins[3], maxs[3];
};
std::vector<VolumeCall> volume_calls;

// Stands in for the model's shadow volume drawing. A null direction is recorded as (0, 0, 0), and
// the surface count and list are ignored, as no test looks at them.
void RecordVolume(RenderEntity* entity, const float origin[3], const float* direction, float radius, int, const int*,
                  const float mins[3], const float maxs[3]) {
  VolumeCall c{entity, {origin[0], origin[1], origin[2]}, {0, 0, 0}, radius, {}, {}};
  if (direction)
    for (int k = 0; k < 3; k++) c.direction[k] = direction[k];
  for (int k = 0; k < 3; k++) {
    c.mins[k] = mins[k];
    c.maxs[k] = maxs[k];
  }
  volume_calls.push_back(c);
}

alignas(16) unsigned char fake_texture[2][64];

// Runs the text immediately rather than leaving it queued, so the pass called next sees the new
// cvar values.
void Console(const char* text) {
  Cbuf_AddText(text);
  Cbuf_RunBuffer();
}

// Ten network entities (1..9 used), each posed by its own matrix.
class ModelShadows : public ::testing::Test {
 protected:
  void SetUp() override {
    GLRecorder_StartBackend(1);
    // Registers only what an earlier test has not registered already, since cvars last for the
    // whole process.
    for (Cvar* v : {&r_textureunits, &gl_ext_separatestencil, &gl_ext_stenciltwoside, &r_shadow_texture3d,
                    &r_shadow_lightattenuationlinearscale, &r_shadow_lightattenuationdividebias, &r_shadow_usenormalmap,
                    &r_shadows, &r_shadows_darken, &r_shadows_castfrombmodels, &r_shadows_throwdistance,
                    &r_shadows_throwdirection})
      if (!Cvar_Lookup(v->name)) Cvar_RegisterVariable(v);
    // The cvars and the r_shadow_atten globals below get the same values, 2 and 1, so that the two
    // sets agree, next to a texture pointer that is only a fake address.
    Cvar_SetQuick(&r_shadow_lightattenuationlinearscale, "2");
    Cvar_SetQuick(&r_shadow_lightattenuationdividebias, "1");
    Cvar_SetQuick(&r_shadow_texture3d, "0");
    r_shadow_attenlinearscale = 2;
    r_shadow_attendividebias = 1;
    r_shadow_attenuation2dtexture = reinterpret_cast<RenderTexture*>(fake_texture[0]);
    r_shadow_shadowmap.shadowmode = SHADOWS_STENCIL;
    vid_stencil = true;
    Console(
        "r_shadows 1; r_shadows_darken 0.5; r_shadows_castfrombmodels 0; r_shadows_throwdistance 500; "
        "r_shadows_throwdirection \"0 0 -1\"\n");
    model_ = Model{};
    // An ordinary file name. The casting test gives a copy of this model a name starting with an
    // asterisk to make it a submodel.
    snprintf(model_.name, sizeof(model_.name), "progs/slab.mdl");
    model_.RenderShadowVolume = RecordVolume;
    // The client's own entity array and count are kept aside here and put back by TearDown,
    // because the array used during the test is a member that dies with the fixture.
    cl_entities_ = cl.entities;
    cl_entity_count_ = cl.entity_count;
    cl.entities = entities_;
    cl.entity_count = 10;
    // Every entity starts as a valid caster: unrotated, flagged, active and lit from +z, so its
    // shadow falls along (0, 0, -1). A test then changes only the property it is about. The entity
    // number equals the index in the array, which the tag links also use.
    for (int i = 0; i < 10; i++) {
      entities_[i] = ClientEntity{};
      RenderEntity& r = entities_[i].render;
      Matrix4_CreateIdentity(&r.matrix);
      Matrix4_CreateIdentity(&r.inverse_matrix);
      r.model = &model_;
      r.entity_number = i;
      r.flags = RENDER_SHADOW;
      r.light_direction[2] = 1;  // light from above
      entities_[i].current.active = 1;
    }
    r_view.scene = RenderScene{};
    r_view.scene.entities = scene_;
    volume_calls.clear();
  }
  // The client and scene globals must stop pointing into the fixture before its members go away,
  // so they are reset first.
  void TearDown() override {
    cl.entities = cl_entities_;
    cl.entity_count = cl_entity_count_;
    r_view.scene = RenderScene{};
    r_shadow_attenuation2dtexture = nullptr;
    r_shadow_pass.rendermode = RM_NONE;
    Console("r_shadows 0; r_shadows_throwdirection \"0 0 -1\"\n");
    GLRecorder_Stop();
  }
  // Appends an entity to the scene, whose count SetUp has zeroed. Calls are recorded in the order
  // of Show. There is no bounds check, so a test may show at most ten.
  void Show(int number) { scene_[r_view.scene.entity_count++] = &entities_[number].render; }
  // Turns and scales an entity at the world origin. The inverse is recomputed with the matrix
  // because the pass works in the entity's own space, and a stale identity inverse would give
  // wrong directions.
  static void Place(RenderEntity& r, float yaw, float scale) {
    Matrix4_CreateFromOriginAnglesScale(&r.matrix, 0, 0, 0, 0, yaw, 0, scale);
    Matrix4_Invert_Full(&r.inverse_matrix, &r.matrix);
  }
  Model model_;
  ClientEntity entities_[10];
  RenderEntity* scene_[10];
  ClientEntity* cl_entities_;
  int cl_entity_count_;
};

void ExpectVector(const float got[3], float x, float y, float z, const char* what) {
  EXPECT_NEAR(got[0], x, 1e-4) << what;
  EXPECT_NEAR(got[1], y, 1e-4) << what;
  EXPECT_NEAR(got[2], z, 1e-4) << what;
}

// The light direction points towards the light, so the throw is its negative. The volume's origin
// is the direction times minus the distance: (0, 0, -1) x -500 = (0, 0, 500).
TEST_F(ModelShadows, OwnLightFixedDirectionAndScale) {
  Show(1);
  R_Shadow_RenderModelShadows();
  ASSERT_EQ(volume_calls.size(), 1u);
  ExpectVector(volume_calls[0].direction, 0, 0, -1, "away from its own light");
  ExpectVector(volume_calls[0].origin, 0, 0, 500, "the origin behind the model");
  EXPECT_FLOAT_EQ(volume_calls[0].radius, 500);
  ExpectVector(volume_calls[0].mins, -500, -500, -500, "box");

  // Scaled by 2 and turned a quarter: half the distance in its own units,
  // the fixed direction turned into its space.
  Place(entities_[1].render, 90, 2);
  // The length of the given direction does not count: (3, 0, 0) acts as (1, 0, 0). Undoing the
  // quarter turn gives (0, -1, 0), and undoing the scale of 2 halves it to (0, -0.5, 0). The
  // distance becomes 500 / 2 = 250, so the origin is (0, -0.5, 0) x -250 = (0, 125, 0).
  Console("r_shadows 2; r_shadows_throwdirection \"3 0 0\"\n");
  volume_calls.clear();
  R_Shadow_RenderModelShadows();
  ASSERT_EQ(volume_calls.size(), 1u);
  EXPECT_NEAR(volume_calls[0].radius, 250, 1e-3);
  ExpectVector(volume_calls[0].direction, 0, -0.5f, 0, "world +x in the entity's space");
  ExpectVector(volume_calls[0].origin, 0, 125, 0, "direction x -t");
}

// Covers three chains in one pass: one that ends properly, one that never ends and one whose next
// entity is inactive. Only the first may replace the entity's own light.
TEST_F(ModelShadows, AttachedModelsTakeTheLightAtTheEndOfTheirTagChain) {
  // 1 -> 2 -> 3; 3 is turned a quarter and lit along its own +x.
  entities_[1].current.tag_entity = 2;
  entities_[2].current.tag_entity = 3;
  // The quarter turn makes the missing transform visible: the light (1, 0, 0) of entity 3 becomes
  // (0, 1, 0) in the world, and the shadow goes the other way, (0, -1, 0).
  Place(entities_[3].render, 90, 1);
  entities_[3].render.light_direction[0] = 1;
  entities_[3].render.light_direction[2] = 0;
  // 4 <-> 5: a cycle; 6 -> 7 with 7 inactive.
  entities_[4].current.tag_entity = 5;
  entities_[5].current.tag_entity = 4;
  entities_[6].current.tag_entity = 7;
  entities_[7].current.active = 0;
  // Gives the inactive entity a light of its own along +x, so that following the tag anyway would
  // yield (-1, 0, 0) instead of the expected (0, 0, -1).
  entities_[7].render.light_direction[0] = 1;
  // Only the heads of the chains are shown, which proves that the tag targets need not be in the
  // scene. The recorded calls 0, 1 and 2 belong to entities 1, 4 and 6.
  for (int n : {1, 4, 6}) Show(n);
  R_Shadow_RenderModelShadows();
  ASSERT_EQ(volume_calls.size(), 3u);
  ExpectVector(volume_calls[0].direction, 0, -1, 0, "the chain's end, turned into world space");
  ExpectVector(volume_calls[1].direction, 0, 0, -1, "a cycle falls back to its own light");
  ExpectVector(volume_calls[2].direction, 0, 0, -1, "an inactive tag ends the chain at once");
}

// Shows one normal caster and three entities that each lack one condition: no shadow flag, a
// submodel, and no model at all.
TEST_F(ModelShadows, WhoCastsAndTheDarkening) {
  entities_[2].render.flags = 0;  // no shadow flag
  Model submodel = model_;
  // The copy keeps the recording shadow slot, so only its name sets it apart from the ordinary
  // model. It is a local, and entity 3 may refer to it only while this test body runs.
  snprintf(submodel.name, sizeof(submodel.name), "*1");
  entities_[3].render.model = &submodel;
  entities_[4].render.model = nullptr;
  for (int n : {1, 2, 3, 4}) Show(n);
  R_Shadow_RenderModelShadows();
  ASSERT_EQ(volume_calls.size(), 1u);
  EXPECT_EQ(volume_calls[0].entity, &entities_[1].render);
  // Black at r_shadows_darken where the stencil is not 128.
  EXPECT_EQ(GLRecorder_Named("glStencilFunc").back().args, (std::vector<double>{0x0205, 128, 255}));
  // The darkening comes after the volumes, so the last recorded call is the one to check. The
  // alpha of 0.5 is the r_shadows_darken value from SetUp.
  EXPECT_EQ(GLRecorder_Named("glColor4f").back().args, (std::vector<double>{0, 0, 0, 0.5}));

  // This setting is not undone at the end of the test; SetUp writes 0 again before the next one.
  Console("r_shadows_castfrombmodels 1\n");
  volume_calls.clear();
  R_Shadow_RenderModelShadows();
  EXPECT_EQ(volume_calls.size(), 2u) << "submodels cast with r_shadows_castfrombmodels";

  // Without a stencil buffer, or in a shadow-map mode with r_shadows 2: nothing.
  for (int mode : {SHADOWS_STENCIL, SHADOWS_MAP2D, SHADOWS_MAPCUBE}) {
    // Each mode has a single reason to draw nothing: the stencil mode runs without a stencil
    // buffer, while the two map modes have the buffer and are refused for their mode alone.
    vid_stencil = mode != SHADOWS_STENCIL;
    r_shadow_shadowmap.shadowmode = mode;
    Console("r_shadows 2\n");
    volume_calls.clear();
    GLRecorder_Clear();
    R_Shadow_RenderModelShadows();
    EXPECT_TRUE(volume_calls.empty()) << mode;
    EXPECT_TRUE(GLRecorder_Calls().empty()) << mode;
  }
  // TearDown does not restore the stencil flag or the shadow mode, so the test puts both back
  // itself.
  r_shadow_shadowmap.shadowmode = SHADOWS_STENCIL;
  vid_stencil = true;
}

}  // namespace

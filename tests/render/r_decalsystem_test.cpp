// Entity decal systems and the decal queue against the recording GL: decals
// clipped out of a floor, whole triangles on animated models that follow the
// pose, fading and removal over time, the newest-requests limit, systems
// emptied by translucency or a model change, slot bookkeeping at the
// capacity edge, and the queue with its stage.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "client/client.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "effects/decals.h"
#include "effects/particles.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/r_decalsystem.h"
#include "render/r_surface.h"
#include "render/render.h"
#include "render/render_local.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

// Two surfaces: a floor triangle of 1000 units at z = 0 (surface 0) and a
// small wall triangle at x = 500 (surface 1).
struct Floor {
  // The model points into this object's own vectors, surfaces, texture and node, and the texture
  // names itself as its current frame. A Floor must therefore stay where it was built: a copy
  // would still point into the first one.
  Floor() {
    positions = {-500, -500, 0, 500, -500, 0, 0, 500, 0, 500, 0, 0, 500, 10, 0, 500, 0, 10};
    texcoords.assign(12, 0);
    // The indices count through the whole vertex array, so the second surface uses 3 to 5 and not
    // 0 to 2.
    elements = {0, 1, 2, 3, 4, 5};
    surfaces[0].first_vertex = 0, surfaces[0].vertex_count = 3, surfaces[0].first_triangle = 0;
    surfaces[0].triangle_count = 1;
    const float mins0[3] = {-500, -500, 0}, maxs0[3] = {500, 500, 0};
    memcpy(surfaces[0].mins, mins0, sizeof(mins0));
    memcpy(surfaces[0].maxs, maxs0, sizeof(maxs0));
    surfaces[1].first_vertex = 3, surfaces[1].vertex_count = 3, surfaces[1].first_triangle = 1;
    surfaces[1].triangle_count = 1;
    const float mins1[3] = {500, 0, 0}, maxs1[3] = {500, 10, 10};
    memcpy(surfaces[1].mins, mins1, sizeof(mins1));
    memcpy(surfaces[1].maxs, maxs1, sizeof(maxs1));
    for (ModelSurface& s : surfaces) s.texture = &texture;
    texture.basematerialflags = MF_WALL;
    texture.currentframe = &texture;
    model.type = MODEL_M1BSP;
    model.vertex_count = 6;
    model.triangle_count = 2;
    model.positions = positions.data();
    model.texcoords = texcoords.data();
    model.elements32 = elements.data();
    model.surfaces = surfaces;
    model.all_surface_count = model.surface_count = 2;
    model.textures = &texture;
    model.texture_count = 1;
    model.nodes = &node;  // a BSP model
  }
  std::vector<float> positions, texcoords;
  std::vector<int32_t> elements;
  ModelSurface surfaces[2]{};
  ModelTexture texture{};
  BspNode node{};
  Model model{};
};

// An animated model needs a pose function, but the test supplies the posed vertices itself, so
// this one leaves its outputs alone.
void PoseNothing(Model*, const FrameBlend*, const Skeleton*, float*, float*, float*, float*) {}

constexpr float kUp[3] = {0, 0, 1};

class DecalSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    // Registration happens once per process; the rest of the set-up is repeated for each test.
    static bool registered = false;
    if (!registered) {
      R_InitModules();
      CL_InitParticles();
    }
    registered = true;
    GLRecorder_StartBackend(1);
    if (!cls.level_pool) cls.level_pool = MEM_ALLOCPOOL("decal test level", 0, nullptr);
    // Console variables are global and the tests below change several of them, so each test begins
    // from the defaults. The new decal system is then switched on explicitly.
    for (Cvar* v : {&cl_decals_newsystem, &cl_decals_models, &cl_decals_time, &cl_decals_fadetime, &cl_decals_max,
                    &cl_decals_newsystem_intensitymultiplier, &r_showsurfaces})
      Cvar_SetQuick(v, v->defstring);
    Cvar_SetQuick(&cl_decals_newsystem, "1");
    r_view = RenderView{};
    r_view.view.colorscale = 1;
    r_decalqueue.count = 0;
    r_decalqueue.decalsequence = 0;
    world_entity_ = MakeEntity(&floor_.model);
    r_view.scene.world_entity = &world_entity_;
    r_view.scene.world_model = &floor_.model;
    // Both world surfaces count as visible, so a decal is missing only when the clipping or the
    // texture turned it away.
    for (unsigned char& v : visible_) v = 1;
    r_view.cache.world_surface_visible = visible_;
    r_view.cache.world_surfaces = 2;
    // Decals splatted without another time are born at 10; the fade times below count from there.
    cl.time = 10;
    r_texture_frame++;
  }
  void TearDown() override {
    R_FreeDecalSystem(&world_entity_.decal_system);
    // The scene and the cache hold pointers to members of this fixture and to locals of the tests,
    // so they are cleared before those go away.
    r_view.scene = RenderScene{};
    r_view.cache = ViewCache{};
    GLRecorder_Stop();
  }
  static RenderEntity MakeEntity(Model* model) {
    RenderEntity e{};
    e.model = model;
    // Full alpha matters: an entity with alpha 0.5 loses its decals at the next update.
    e.alpha = 1;
    e.allow_decals = true;
    Matrix4_CreateIdentity(&e.matrix);
    Matrix4_CreateIdentity(&e.inverse_matrix);
    for (float& c : e.colormod) c = 1;
    return e;
  }
  void Splat(RenderEntity* e, const float at[3], float size, int sequence, float alpha = 1) {
    // The fixed arguments are an upward normal, the colour (1, 0.5, 0.25) and the texture
    // rectangle from (0, 0) to (1, 1).
    R_DecalSystem_SplatEntity(e, at, kUp, 1, 0.5f, 0.25f, alpha, 0, 0, 1, 1, size, sequence);
  }
  static const EntityDecal* Slots(const RenderEntity& e) {
    return static_cast<const EntityDecal*>(e.decal_system.decals);
  }
  static int Used(const RenderEntity& e) {
    int n = 0;
    // A slot is in use when the alpha byte of its first vertex is not zero. numdecals is only the
    // range to search and can include free slots, so it is no substitute for this count.
    for (int i = 0; i < e.decal_system.numdecals; i++) n += Slots(e)[i].colors[0][3] != 0;
    return n;
  }
  // Update and draw at a client time, as the decal stage does.
  void Frame(RenderEntity* e, double time) {
    // The time has to be set first, since the update judges each decal's age by it, and the update
    // goes before the draw so that expired decals are not drawn.
    cl.time = time;
    R_DecalSystem_Update(e);
    R_DrawEntityDecals(e);
  }
  Floor floor_;
  RenderEntity world_entity_{};
  unsigned char visible_[2];
};

TEST_F(DecalSystemTest, ASmallDecalOnALargeFloorIsClippedToAQuadOfTwoTriangles) {
  const float at[3] = {10, 20, 0};
  Splat(&world_entity_, at, 8, 7);
  // The cube of half-size 8 around (10, 20, 0) cuts a square from the floor, x from 2 to 18 and y
  // from 12 to 28, which is stored as two triangles.
  ASSERT_EQ(Used(world_entity_), 2);
  for (int i = 0; i < 2; i++) {
    const EntityDecal& d = Slots(world_entity_)[i];
    // -1 means that the decal has its own clipped corners and does not follow a triangle of the
    // model.
    EXPECT_EQ(d.triangle, -1);
    EXPECT_EQ(d.surface, 0);
    EXPECT_EQ(d.sequence, 7);
    for (int v = 0; v < 3; v++) {
      EXPECT_NEAR(std::fabs(d.positions[v][0] - 10), 8, 1e-3);  // the cube's corners
      EXPECT_NEAR(std::fabs(d.positions[v][1] - 20), 8, 1e-3);
      EXPECT_EQ(d.positions[v][2], 0);
      for (float t : d.texcoords[v]) EXPECT_TRUE(std::fabs(t) < 1e-4 || std::fabs(t - 1) < 1e-4) << t;
      // On the plane: (1 - 0) x alpha x the intensity multiplier 2, clamped to 1.
      EXPECT_EQ(d.colors[v][0], 255);
      // The bytes are cut off, not rounded: 0.5 x 255 = 127.5 gives 127 and 0.25 x 255 = 63.75
      // gives 63.
      EXPECT_EQ(d.colors[v][1], 127);
      EXPECT_EQ(d.colors[v][2], 63);
      EXPECT_EQ(d.colors[v][3], 255);
    }
  }
  // The wall far away is outside the cube; a no-marks or sky texture takes nothing.
  floor_.texture.surfaceflags = 0x20;
  Splat(&world_entity_, at, 8, 8);
  floor_.texture.surfaceflags = 0;
  floor_.texture.basematerialflags = MF_WALL | MF_SKY;
  r_texture_frame++;
  Splat(&world_entity_, at, 8, 9);
  // Checked once for both splats, since either of them would have raised the count above the first
  // two.
  EXPECT_EQ(Used(world_entity_), 2);
}

TEST_F(DecalSystemTest, AnAnimatedModelKeepsTheWholeTriangleAndFollowsThePose) {
  Floor mesh;
  // Without nodes the model no longer counts as a BSP model, and cl_decals_models then decides
  // whether it takes decals.
  mesh.model.nodes = nullptr;
  mesh.model.is_animated = 1;
  mesh.model.PoseVertices = PoseNothing;
  // A separate copy, so that moving the pose leaves the model's rest positions as they were.
  std::vector<float> posed = mesh.positions;
  RenderEntity e = MakeEntity(&mesh.model);
  e.frame_blend[0] = {1, 1};  // not the rest pose: the animation cache is used
  e.anim_vertices = posed.data();
  const float at[3] = {10, 20, 0};
  Splat(&e, at, 8, 1);
  EXPECT_EQ(Used(e), 0);  // not a BSP model and cl_decals_models 0
  Cvar_SetQuick(&cl_decals_models, "1");
  Splat(&e, at, 8, 1);
  ASSERT_EQ(Used(e), 1);
  const EntityDecal& d = Slots(e)[0];
  // The triangle's index is kept so that the draw can fetch its current corners. That is why the
  // triangle stays whole: a clipped corner would match no vertex of the model.
  EXPECT_EQ(d.triangle, 0);
  EXPECT_EQ(d.positions[1][0], 500);                            // the unclipped corner
  for (size_t i = 2; i < posed.size(); i += 3) posed[i] += 30;  // the pose moves up
  R_DrawEntityDecals(&e);
  // Index 2 is z of the first corner, which has followed the pose from 0 to 30; index 3 is x of
  // the second corner, which has not moved.
  EXPECT_EQ(e.decal_system.vertex3f[2], 30);
  EXPECT_EQ(e.decal_system.vertex3f[3], 500);
  EXPECT_EQ(r_view.stats.decals, 1);
  // TearDown frees just the world entity's system, so a test frees the ones it made on its own
  // entities.
  R_FreeDecalSystem(&e.decal_system);
}

TEST_F(DecalSystemTest, DecalsFadeAfterTheirTimeAndGoWhenTheFadeEnds) {
  // The times fit a birth at 10 and a life of 20 before the fade. With a fade of 1, 30.5 is
  // halfway and 31 the end. With a fade of 0 the decal goes at 30 sharp. With 0.0005, 0.0002 past
  // 30 costs 0.0002 x 1000 = 0.2 and leaves 0.8.
  struct Case {
    const char* fadetime;
    double at;
    float strength;  // -1: removed
  } cases[] = {{"1", 29.9, 1},  {"1", 30.5, 0.5f}, {"1", 31, -1},
               {"0", 29.99, 1}, {"0", 30, -1},     {"0.0005", 30.0002, 0.8f}};  // below 0.001: 1000 a second
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fade time " << c.fadetime << " at " << c.at);
    Cvar_SetQuick(&cl_decals_fadetime, c.fadetime);
    const float at[3] = {0, 0, 0};
    cl.time = 10;
    // The current sequence number keeps the newest-requests limit out of this test, so age alone
    // can remove the decal.
    Splat(&world_entity_, at, 8, r_decalqueue.decalsequence);
    Frame(&world_entity_, 10);
    Frame(&world_entity_, c.at);
    if (c.strength < 0) {
      EXPECT_EQ(world_entity_.decal_system.numdecals, 0);
      EXPECT_EQ(world_entity_.decal_system.decals, nullptr);  // the last decal frees the system
      continue;
    }
    ASSERT_EQ(Used(world_entity_), 2);
    EXPECT_NEAR(world_entity_.decal_system.color4f[0], c.strength, 5e-3);  // red 255 x strength / 255
    // The fade darkens the colour and leaves alpha at 1.
    EXPECT_EQ(world_entity_.decal_system.color4f[3], 1);
    // The next round starts again at time 10 and must find an empty system.
    R_FreeDecalSystem(&world_entity_.decal_system);
  }
}

TEST_F(DecalSystemTest, OnlyTheNewestRequestsSurviveAndUnfitEntitiesLoseTheirDecals) {
  Cvar_SetQuick(&cl_decals_max, "2");
  // The spots are 100 apart and the cubes reach 8 units, so they do not overlap and each one gives
  // two triangles, six in all.
  const float spots[3][3] = {{-100, 0, 0}, {0, 0, 0}, {100, 0, 0}};
  for (const float* at : spots) R_QueueDecal(at, kUp, 1, 1, 1, 1, 0, 0, 1, 1, 8);
  EXPECT_EQ(r_decalqueue.decalsequence, 3);
  // The stage updates before it splats, so the limit cannot touch decals made in the same call.
  // That is why six are left here and four after the next call.
  R_DrawModelDecals();
  EXPECT_EQ(r_decalqueue.count, 0);
  EXPECT_EQ(Used(world_entity_), 6);
  R_DrawModelDecals();  // the next update removes the first request, however young
  EXPECT_EQ(Used(world_entity_), 4);
  // The requests were numbered 0, 1 and 2 and the counter stands at 3. With a limit of 2, number 0
  // is 3 behind and goes; number 1 is 2 behind and stays.
  for (int i = 0; i < world_entity_.decal_system.numdecals; i++) EXPECT_NE(Slots(world_entity_)[i].sequence, 0);

  world_entity_.alpha = 0.5f;
  R_DecalSystem_Update(&world_entity_);
  EXPECT_EQ(world_entity_.decal_system.decals, nullptr);
  world_entity_.alpha = 1;
  Splat(&world_entity_, spots[1], 8, 3);
  Floor other;
  world_entity_.model = &other.model;  // a different model
  // The system remembers the model it was filled for. Its surface and triangle numbers mean
  // nothing on another model, so the draw empties it.
  R_DrawEntityDecals(&world_entity_);
  EXPECT_EQ(world_entity_.decal_system.decals, nullptr);
  EXPECT_EQ(world_entity_.decal_system.numdecals, 0);
}

TEST_F(DecalSystemTest, SlotsStayWithinTheCapacityWhenAScanEndsPastTheCount) {
  DecalSystem s{};
  const float p[3] = {0, 0, 0}, t[2] = {0, 0}, c[3] = {1, 1, 1};
  // The colours have three components; Add marks the slot as used by setting alpha itself.
  for (int i = 0; i < 15; i++) R_DecalSystem_Add(&s, p, p, p, t, t, t, c, c, c, -1, 0, i);
  EXPECT_EQ(s.maxdecals, 16);
  EXPECT_EQ(s.numdecals, 16);  // the scan stopped at the count
  // Compacted to the 15 in use, then one more: the scan starts past the count.
  RenderEntity e = MakeEntity(&floor_.model);
  // The plain copy hands the decal array over to the entity: from here on e.decal_system owns it,
  // and s must be neither used nor freed.
  e.decal_system = s;
  // Without the matching model the system would be emptied as belonging to a different one.
  e.decal_system.model = &floor_.model;
  R_DecalSystem_Update(&e);
  EXPECT_EQ(e.decal_system.numdecals, 15);
  R_DecalSystem_Add(&e.decal_system, p, p, p, t, t, t, c, c, c, -1, 0, 15);
  EXPECT_LE(e.decal_system.numdecals, e.decal_system.maxdecals);
  EXPECT_EQ(Used(e), 16);
  // The 17th decal finds all 16 slots taken, so the capacity doubles and the existing decals have
  // to survive the move.
  R_DecalSystem_Add(&e.decal_system, p, p, p, t, t, t, c, c, c, -1, 0, 16);  // grows, keeps all
  EXPECT_EQ(e.decal_system.maxdecals, 32);
  EXPECT_EQ(Used(e), 17);
  R_DrawEntityDecals(&e);
  EXPECT_EQ(r_view.stats.decals, 17);
  R_FreeDecalSystem(&e.decal_system);
  R_FreeDecalSystem(&e.decal_system);  // twice is harmless
  EXPECT_EQ(e.decal_system.decals, nullptr);
}

TEST_F(DecalSystemTest, DecalsMovedDownByTheCompactionLeaveNoCopyBehind) {
  RenderEntity e = MakeEntity(&floor_.model);
  e.decal_system.model = &floor_.model;
  const float p[3] = {0, 0, 0}, t[2] = {0, 0}, c[3] = {1, 1, 1};
  for (int i = 0; i < 4; i++) R_DecalSystem_Add(&e.decal_system, p, p, p, t, t, t, c, c, c, -1, 0, i);
  // The two oldest die; the two newest move down into their slots.
  Cvar_SetQuick(&cl_decals_max, "2");
  // With the counter at 4 and a limit of 2, numbers 0 and 1 are 4 and 3 behind and go, while 2 and
  // 3 stay.
  r_decalqueue.decalsequence = 4;
  R_DecalSystem_Update(&e);
  EXPECT_EQ(e.decal_system.numdecals, 2);
  // Adding widens the searched range again. A slot that was left marked as used above the new
  // count would come back as a duplicate here.
  R_DecalSystem_Add(&e.decal_system, p, p, p, t, t, t, c, c, c, -1, 0, 4);
  EXPECT_EQ(Used(e), 3);
  int sequences = 0;
  for (int i = 0; i < e.decal_system.numdecals; i++)
    if (Slots(e)[i].colors[0][3]) sequences += 1 << Slots(e)[i].sequence;
  EXPECT_EQ(sequences, (1 << 2) | (1 << 3) | (1 << 4));
  R_FreeDecalSystem(&e.decal_system);
}

TEST_F(DecalSystemTest, TheQueueTakesAtMost1024AndTheStageSplatsTouchedEntities) {
  const float at[3] = {0, 0, 0};
  Cvar_SetQuick(&cl_decals_newsystem, "0");
  R_QueueDecal(at, kUp, 1, 1, 1, 1, 0, 0, 1, 1, 8);
  EXPECT_EQ(r_decalqueue.count, 0);
  Cvar_SetQuick(&cl_decals_newsystem, "1");
  for (int i = 0; i < DECAL_QUEUE_MAX + 1; i++) R_QueueDecal(at, kUp, 1, 1, 1, 1, 0, 0, 1, 1, 8);
  EXPECT_EQ(r_decalqueue.count, DECAL_QUEUE_MAX);
  // The request refused while the system was off took no number either, or this would be one
  // higher.
  EXPECT_EQ(r_decalqueue.decalsequence, DECAL_QUEUE_MAX);  // the dropped one took no number
  // One request is enough for the stage below; the others would lie on the same spot.
  r_decalqueue.count = 1;

  // A floor entity whose box touches the decal's cube, one beyond it.
  Floor near_floor, far_floor;
  RenderEntity touching = MakeEntity(&near_floor.model), beyond = MakeEntity(&far_floor.model);
  // The decal's cube ends at x = 8. A box that starts at 8 still counts as touching, one at 8.5
  // does not. Both models have floor beneath the decal, so the box test alone keeps the second
  // entity clear.
  const float touch_mins[3] = {8, -8, -8}, far_mins[3] = {8.5f, -8, -8};
  for (int k = 0; k < 3; k++) {
    touching.mins[k] = touch_mins[k], touching.maxs[k] = 600;
    beyond.mins[k] = far_mins[k], beyond.maxs[k] = 600;
  }
  RenderEntity* list[2] = {&touching, &beyond};
  unsigned char entity_visible[2] = {1, 1};
  r_view.scene.entities = list;
  r_view.scene.entity_count = 2;
  r_view.cache.entity_visible = entity_visible;
  r_view.cache.entity_capacity = 2;
  R_DrawModelDecals();
  EXPECT_EQ(r_decalqueue.count, 0);
  EXPECT_EQ(Used(world_entity_), 2);
  EXPECT_EQ(Used(touching), 2);
  EXPECT_EQ(Used(beyond), 0);
  // This figure adds up the slot ranges of the systems, whereas the next one counts decals
  // actually drawn, two per entity.
  EXPECT_EQ(r_view.stats.max_decals, world_entity_.decal_system.numdecals + touching.decal_system.numdecals);
  EXPECT_EQ(r_view.stats.decals, 4);  // both drawn
  R_FreeDecalSystem(&touching.decal_system);
}

}  // namespace

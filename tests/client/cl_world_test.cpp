// The frame's world update and scene: interpolation of the view and of
// entities, tag attachment, rotating items, light styles, sprite effects,
// beams, entity lights and what goes into the render scene.
#include <cmath>
#include "cl_test_support.h"
#include "client/cl_parse_local.h"
#include "model/model.h"

namespace {

// Each test builds a small client level by hand, moves cl.time and the two message times, runs a
// world update and reads the result from the entities' render data or from r_view.scene. SetUp
// resets the level and puts models 1 to 3 into the model table, so an entity or effect can name
// them by index. Place adds entities that start at rest, and OriginX reads the x translation out
// of the finished matrix. Input has to be written before CL_AdvanceWorld or CL_LinkDynamicLights
// runs, since render data keeps its last value until an update replaces it.
class ClWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ClTest_NewLevel(PROTOCOL_NF7);
    for (Model& m : models) m = Model{};
    for (int i = 1; i < 4; i++) {
      models[i].frame_count = 10;
      models[i].skin_count = 1;
      cl.model_table[i] = &models[i];
    }
    models[1].type = MODEL_ALIAS;
    models[2].type = MODEL_SPRITE;
    cl.entity_count = 1;
  }
  // An active entity whose states are all at `origin`.
  ClientEntity* Place(int number, float x, float y, float z, int model = 2) {
    CL_ExpandEntities(number);
    // The count is one past the highest number in use; it grows here and never shrinks, so
    // entities may be placed in any order.
    if (number >= cl.entity_count) cl.entity_count = number + 1;
    ClientEntity* e = &cl.entities[number];
    e->current = defaultstate;
    e->current.active = 1;
    e->current.number = static_cast<uint16_t>(number);
    e->current.modelindex = static_cast<uint16_t>(model);
    const float o[3] = {x, y, z};
    // Old and new origin start equal, so the entity stays put whatever the blend fraction until a
    // test changes one of them.
    for (int k = 0; k < 3; k++) e->current.origin[k] = e->new_origin[k] = e->old_origin[k] = o[k];
    cl.entity_active[number] = 1;
    return e;
  }
  float OriginX(const ClientEntity* e) const { return e->render.matrix.m[0][3]; }
  Model models[4];
};

// From 179 to -179 the plain difference is -358, whose half would give 0. The short way is 2
// degrees across the back, so halfway is 180 or -180, and fabs accepts either sign.
TEST_F(ClWorld, ViewAnglesTakeTheShortWayRound) {
  cls.playing_demo = true;
  cl.server_view_angles[1][1] = 179;
  cl.server_view_angles[0][1] = -179;
  CL_LerpViewAngles(0.5f);
  EXPECT_NEAR(std::fabs(cl.view_angles[1]), 180, 1e-3);
  cls.playing_demo = false;
}

TEST_F(ClWorld, EqualServerTimesSnapAndEntitiesInterpolate) {
  // With both message times equal there is no interval to blend over, so the clock jumps from 1.5
  // to 2.
  cl.mtime[0] = cl.mtime[1] = 2;
  cl.time = 1.5;
  CL_AdvanceWorld();
  EXPECT_DOUBLE_EQ(cl.time, 2);

  ClientEntity* e = Place(5, 0, 0, 0);
  e->new_origin[0] = 100;
  e->lerp_start = 1;
  e->lerp_duration = 0.1f;
  cl.mtime[0] = 1.1;
  cl.mtime[1] = 1;
  // The fraction is (1.05 - 1) / 0.1 = 0.5, which puts x halfway between 0 and 100.
  cl.time = 1.05;
  CL_AdvanceWorld();
  EXPECT_NEAR(OriginX(e), 50, 1e-3);
  Cvar_SetQuick(&cl_nolerp, "1");
  CL_AdvanceWorld();
  EXPECT_NEAR(OriginX(e), 100, 1e-3);
  Cvar_SetQuick(&cl_nolerp, "0");
  // A zero duration must land on the new origin instead of dividing by it.
  e->lerp_duration = 0;
  CL_AdvanceWorld();
  EXPECT_NEAR(OriginX(e), 100, 1e-3);
}

TEST_F(ClWorld, TagParentsOutOfRangeLeaveTheEntityAlone) {
  ClientEntity* child = Place(7, 10, 0, 0);
  ClientEntity* parent = Place(8, 0, 50, 0);
  child->current.tag_entity = 8;
  cl.mtime[0] = cl.mtime[1] = cl.time = 1;
  CL_AdvanceWorld();
  EXPECT_NEAR(child->render.matrix.m[1][3], 50, 1e-3);  // placed relative to the parent
  EXPECT_NEAR(OriginX(parent), 0, 1e-3);

  // The new origin of 99 must not reach the matrix: x still reads 10 from the update before, which
  // shows the entity was skipped rather than placed without a parent.
  child->current.tag_entity = 4000;
  child->new_origin[0] = 99;
  CL_AdvanceWorld();
  EXPECT_NEAR(OriginX(child), 10, 1e-3);
}

TEST_F(ClWorld, RotatingItemsTurnWithTimeAndAnimationsBlend) {
  ClientEntity* e = Place(9, 0, 0, 0);
  e->current.effects = EF_ROTATE;
  // This yaw has to lose to the rotation: at time 1 the matrix shows 100 degrees, not 33.
  e->new_angles[1] = 33;
  cl.mtime[0] = cl.mtime[1] = cl.time = 1.0;
  CL_AdvanceWorld();
  float f[3], r[3], u[3], o[3];
  Matrix4_ToVectors(&e->render.matrix, f, r, u, o);
  EXPECT_NEAR(std::atan2(f[1], f[0]) * 180 / M_PI, 100, 1e-2);

  // A new frame starts at weight 0.
  e->current.frame = 3;
  cl.mtime[0] = cl.mtime[1] = cl.time = 2.0;
  CL_AdvanceWorld();
  // Group 0 holds the new frame and group 1 the one being left, so the weights 0 and 1 still show
  // the old pose at the moment of change.
  EXPECT_EQ(e->render.frame_groups[0].frame, 3);
  EXPECT_FLOAT_EQ(e->render.frame_groups[0].lerp, 0);
  EXPECT_FLOAT_EQ(e->render.frame_groups[1].lerp, 1);
}

TEST_F(ClWorld, LightStylesAnimate) {
  cl.light_styles[0] = {2, "az"};
  cl.light_styles[1] = {2, "=0.5"};
  Cvar_SetQuick(&r_lerplightstyles, "0");
  // Letters count from a = 0 to z = 25 in steps of 22/256. The float value runs from the previous
  // letter, here z by wrapping round, to the current a, so halfway is 12.5 * 22 / 256, about
  // 1.074. The fixed value takes the current letter unblended, giving 0.
  cl.time = 0.05;  // n = 0, halfway
  CL_LinkDynamicLights();
  EXPECT_EQ(r_view.scene.lightstyle_fixed[0], 0);
  EXPECT_NEAR(r_view.scene.lightstyle_values[0], 25 * 0.5 * 22 / 256, 1e-4);
  EXPECT_FLOAT_EQ(r_view.scene.lightstyle_values[1], 0.5f);
  EXPECT_EQ(r_view.scene.lightstyle_fixed[1], 0);
  EXPECT_EQ(r_view.scene.lightstyle_fixed[2], 256);
  cl.light_styles[3] = {5, "=1e30"};  // a server's text: saturates, never overflows
  CL_LinkDynamicLights();
  EXPECT_EQ(r_view.scene.lightstyle_fixed[3], 65535);
  cl.time = 0.19999;  // n = 1: "z" shown, the float value nearly at its top
  CL_LinkDynamicLights();
  // 25 * 22 = 550, and 550 / 256 = 2.1484375 is the float value's top.
  EXPECT_EQ(r_view.scene.lightstyle_fixed[0], 550);
  EXPECT_NEAR(r_view.scene.lightstyle_values[0], 2.1484375, 1e-3);
}

TEST_F(ClWorld, SpriteEffectsRunTheirFramesThenGo) {
  Cvar draweffects = {0, "r_draweffects", "1", "test stand-in"};
  if (!Cvar_Lookup("r_draweffects")) Cvar_RegisterVariable(&draweffects);
  const float origin[3] = {0, 0, 0};
  cl.time = 1.0;
  CL_Effect(origin, 2, 0, 5, 10);
  // The rate of 0.5 frames a second is refused, so one effect remains.
  CL_Effect(origin, 2, 0, 5, 0.5f);
  EXPECT_EQ(cl.sprite_effect_count, 1);
  cl.mtime[0] = cl.mtime[1] = cl.time = 1.25;
  CL_AdvanceWorld();
  // 0.25 s at 10 frames a second is 2.5, cut to frame 2; at 0.5 s the fifth frame has ended and
  // the effect is removed.
  EXPECT_EQ(cl.sprite_effects[0].frame, 2);
  cl.mtime[0] = cl.mtime[1] = cl.time = 1.5;
  CL_AdvanceWorld();
  EXPECT_EQ(cl.sprite_effect_count, 0);
}

TEST_F(ClWorld, BeamsAreCutIntoSegments) {
  Cvar polygons = {0, "cl_beams_polygons", "0", "test stand-in"};
  if (!Cvar_Lookup("cl_beams_polygons")) Cvar_RegisterVariable(&polygons);
  Cvar_Set("cl_beams_polygons", "0");
  const float start[3] = {0, 0, 0}, end[3] = {0, 0, 100};
  cl.mtime[0] = cl.mtime[1] = cl.time = 1;
  CL_NewBeam(0, start, end, &models[3], true);
  CL_AdvanceWorld();
  int segments = 0;
  // The scene can hold other entities too, so segments are told apart by their model pointer.
  for (int i = 0; i < r_view.scene.entity_count; i++) segments += r_view.scene.entities[i]->model == &models[3];
  EXPECT_EQ(segments, 4);
  float f[3], r[3], u[3], o[3];
  Matrix4_ToVectors(&r_view.scene.temp_entities[0].matrix, f, r, u, o);
  EXPECT_NEAR(f[2], 1, 1e-4);  // pointing straight up
  cl.mtime[0] = cl.mtime[1] = cl.time = 2;
  CL_AdvanceWorld();
  EXPECT_EQ(cl.beam_count, 0);
}

TEST_F(ClWorld, EntityLightsAndHiddenEntities) {
  ClientEntity* lamp = Place(11, 0, 0, 0);
  lamp->current.lightpflags = 0x80;
  ClientEntity* hidden = Place(12, 0, 0, 0);
  // EF_NODRAW keeps the entity out of the draw list but not its light, so two lights are expected,
  // in entity order.
  hidden->current.effects = EF_NODRAW | EF_BRIGHTLIGHT;
  cl.mtime[0] = cl.mtime[1] = cl.time = 1;
  CL_AdvanceWorld();
  // ASSERT ends the test here on a wrong count, before the lights are indexed below.
  ASSERT_EQ(r_view.scene.light_count, 2);
  EXPECT_FLOAT_EQ(r_view.scene.lights[0]->radius, 350);
  EXPECT_FLOAT_EQ(r_view.scene.lights[0]->color[0], 1);
  EXPECT_FLOAT_EQ(r_view.scene.lights[1]->radius, 400);
  bool lamp_drawn = false, hidden_drawn = false;
  for (int i = 0; i < r_view.scene.entity_count; i++) {
    lamp_drawn |= r_view.scene.entities[i] == &lamp->render;
    hidden_drawn |= r_view.scene.entities[i] == &hidden->render;
  }
  EXPECT_TRUE(lamp_drawn);
  EXPECT_FALSE(hidden_drawn);
  EXPECT_EQ(r_view.scene.world_entity, &cl.entities[0].render);
}

}  // namespace

// The particle store on a map that nfmap builds (a room with a water pool):
// the spawned record, the slot search and growth, motion against
// hand-worked values, bounces and impacts on the floor, liquid friction,
// the per-type rules, culling, rain splashes, the weather box, point files
// and a huge spark shower, explosion, cube and trail under hostile quality
// settings.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include "client/cl_test_support.h"
#include "core/cmd.h"
#include "core/console.h"
#include "effects/effectinfo.h"
#include "effects/effects.h"
#include "effects/particles.h"
#include "fs/fs_test_support.h"
#include "model/model.h"
#include "net/protocol.h"
#include "nfmap.h"
#include "render/r_meshqueue.h"
#include "render/render.h"

namespace {

// The fields of a spawn with the built-in effects' defaults.
struct Spawn {
  int type = pt_static;
  // Colours are packed as 0xRRGGBB. With c1 equal to c2 the blend between them has one possible
  // result, so tests can compare exact colours.
  int c1 = 0x808080, c2 = 0x808080;
  int tex = PARTICLETEX_PARTICLE;
  float size = 1, sizeincrease = 0, alpha = 255, alphafade = 0, gravity = 0, bounce = 0;
  // The default position is in open air 100 units above the floor, so a particle without velocity
  // touches nothing.
  float org[3] = {0, 0, 100};
  float vel[3] = {0, 0, 0};
  float airfriction = 0, liquidfriction = 0, originjitter = 0, velocityjitter = 0;
  // A lifetime of 0 does not mean instant death: the die time is then worked out from alpha and
  // alpha fade.
  float lifetime = 0, stretch = 1;
  int blend = PBLEND_ADD, orientation = PARTICLE_BILLBOARD;
  int stain1 = -1, stain2 = -1, staintex = -1;
  float stainalpha = 1, stainsize = 1;
  // The position is passed twice, as the first argument and as the origin field. The result is
  // null when no slot is free. Designated initializers must keep the order in which the parameter
  // struct declares its fields.
  Particle* Make() const {
    return CL_NewParticle(org, {.type = type,
                                .color1 = c1,
                                .color2 = c2,
                                .tex = tex,
                                .size = size,
                                .sizeincrease = sizeincrease,
                                .alpha = alpha,
                                .alphafade = alphafade,
                                .gravity = gravity,
                                .bounce = bounce,
                                .origin = {org[0], org[1], org[2]},
                                .velocity = {vel[0], vel[1], vel[2]},
                                .airfriction = airfriction,
                                .liquidfriction = liquidfriction,
                                .originjitter = originjitter,
                                .velocityjitter = velocityjitter,
                                .lifetime = lifetime,
                                .stretch = stretch,
                                .blendmode = blend,
                                .orientation = orientation,
                                .staincolor1 = stain1,
                                .staincolor2 = stain2,
                                .staintex = staintex,
                                .stainalpha = stainalpha,
                                .stainsize = stainsize});
  }
};

// particle_count is the end of the used part of the array, not the number of live particles: freed
// slots with type 0 can lie inside it. That is why they are counted one by one.
int Live() {
  int n = 0;
  const Particle* p = CL_Particles();
  for (int i = 0; i < cl.particle_count; i++) n += p[i].typeindex != 0;
  return n;
}

}  // namespace

class Particles : public ::testing::Test {
 protected:
  // The map, file system and particle setup are shared by the whole suite; SetUp then resets
  // level, clock, settings and view for each test.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir("cl_particles");
    NfMapOutput out;
    std::string error;
    // The positions in the tests follow from this map. The room is x and y -512..512 with its
    // floor at z 0 and ceiling at 512. The pool is x 256..512, y -256..256, z 0..128. So (384, 0,
    // 64) is water, (0, 0, 64) is air and (0, 0, -64) is solid.
    ASSERT_TRUE(
        NfMap_Build("version 29\ntexture wall 64 64 flat 4\ntexture *water 64 64 flat 5\n"
                    "room -512 -512 0 512 512 512\nwater 256 -256 0 512 256 128 *water\n",
                    "x.txt", NfMapOptions{}, &out, &error))
        << error;
    dir_->WriteFile("kv1/maps/x.bsp", std::string(out.bsp.begin(), out.bsp.end()));
    ClTest_StartOnce();
    FsTestStart({"-nohome"});
    CL_InitParticles();
    CL_RegisterParticleRenderModule();
    // Red equals the index, so each of the 256 colours is different and a particle's colour tells
    // which entry it came from. Entry 15 is 0x0FF05A.
    for (int i = 0; i < 256; i++) particle_palette[i] = (i << 16) | ((255 - i) << 8) | (i ^ 0x55);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A test that starts another level itself has to set the world model again, and the clock too
    // where it needs one, as is done here.
    ClTest_NewLevel(PROTOCOL_NF7);
    world_ = Mod_LoadModel("maps/x.bsp", 1, 1, nullptr);
    ASSERT_NE(world_, nullptr);
    cl.world_model = world_;
    // Starting at 10 makes die times easy to read: a lifetime of 0.35 gives 10.35.
    cl.time = 10;
    cl.movevars_gravity = 800;
    ASSERT_NE(CL_Particles(), nullptr);
    // The store measures a frame from its last update time. With that equal to the clock, the
    // first Step advances by exactly its own seconds. It is written after CL_Particles has been
    // called for the new level.
    cl_particlestore.updatetime = cl.time;
    // Tests change several of these settings, and cvars outlive a test, so each test begins from
    // the defaults.
    for (Cvar* v :
         {&cl_particles, &cl_particles_quality, &cl_particles_collisions, &cl_particles_rain, &cl_particles_snow,
          &cl_particles_sparks, &r_drawparticles, &r_drawparticles_drawdistance, &cl_decals})
      Cvar_SetQuick(v, v->defstring);
    // Looking along +x from the room's middle.
    r_view.view = ViewDef{};
    // The culling distances are measured from this eye at (-400, 0, 100).
    r_view.view.origin[0] = -400;
    r_view.view.origin[2] = 100;
    r_view.view.forward[0] = 1;
    r_view.view.left[1] = 1;
    r_view.view.up[2] = 1;
    r_view.view.quality = 1;
    MeshQueue_StartFrame();
    // Jitter and colour choice draw on rand, so a fixed seed makes every run repeat the same
    // numbers.
    srand(7);
  }
  // Runs one frame. The mesh queue is emptied first, so r_meshqueue.count afterwards covers this
  // frame only. Seconds of 0 give a paused frame.
  void Step(double seconds) {
    cl.time += seconds;
    MeshQueue_StartFrame();
    R_RenderParticleSystem();
  }
  static ScratchDir* dir_;
  Model* world_ = nullptr;
  ConsoleCapture console_;
};
ScratchDir* Particles::dir_;

TEST_F(Particles, SpawnFillsTheRecordAndMasksTextures) {
  Spawn s;
  s.c1 = s.c2 = 0x402010;
  s.tex = 300;  // from a program: masked into the table
  s.staintex = 257;
  s.stain1 = s.stain2 = 0x808080;
  s.size = 3;
  s.stainsize = 2;
  s.stainalpha = 128;
  s.alphafade = 100;
  Particle* p = s.Make();
  ASSERT_NE(p, nullptr);
  // 300 & 255 is 44. The stain index 257 wraps to 1 in the same way, so neither can point outside
  // a 256-entry table.
  EXPECT_EQ(p->texnum, 300 & 255);
  EXPECT_EQ(p->staintexnum, 1);
  EXPECT_EQ((std::vector<int>{p->color[0], p->color[1], p->color[2]}), (std::vector<int>{0x40, 0x20, 0x10}));
  // Stain = blend(0x80) x 256 x colour >> 15 = the colour itself.
  EXPECT_EQ((std::vector<int>{p->staincolor[0], p->staincolor[1], p->staincolor[2]}),
            (std::vector<int>{0x40, 0x20, 0x10}));
  // The stain size is a factor on the particle's size: 3 x 2 = 6.
  EXPECT_FLOAT_EQ(p->stainsize, 6);
  EXPECT_FLOAT_EQ(p->stainalpha, 255 * 128 / 256.0f);
  // The fade of 100 is capped at 1 in this division, so the particle gets 255 seconds and dies at
  // 265 rather than after 2.55 seconds.
  EXPECT_FLOAT_EQ(p->die, 10 + 255 / 1.0f) << "lifetime 0: alpha / min(alpha fade, 1)";

  // Invmod stains by 255 minus the colour; negative stain colours copy it.
  s.blend = PBLEND_INVMOD;
  p = s.Make();
  EXPECT_EQ((std::vector<int>{p->staincolor[0], p->staincolor[1], p->staincolor[2]}),
            (std::vector<int>{255 - 0x40, 255 - 0x20, 255 - 0x10}));
  s.stain1 = 0x808080;
  s.stain2 = -1;
  p = s.Make();
  EXPECT_EQ((std::vector<int>{p->staincolor[0], p->staincolor[1], p->staincolor[2]}),
            (std::vector<int>{0x40, 0x20, 0x10}));

  // Fade 0 and lifetime 0: never dies by time.
  s.alphafade = 0;
  p = s.Make();
  EXPECT_TRUE(std::isinf(p->die));
  // The infinite die time must also survive a real frame, since the update is what frees
  // particles.
  Step(0.5);
  EXPECT_NE(p->typeindex, 0);

  // Beams take their orientation from the texture's rectangle.
  particle_textures[5] = {nullptr, 0.5f, 0, 0.75f, 1};
  particle_textures[6] = {nullptr, 0.5f, 0.1f, 0.75f, 0.2f};
  // Each rectangle is tried with both requests, so the result cannot come from what was asked.
  // Texture 5 spans 0 to 1 in its second coordinate and gives a vertical beam; texture 6 spans
  // only 0.1 to 0.2 and gives a horizontal one.
  for (int asked : {PARTICLE_VBEAM, PARTICLE_HBEAM}) {
    s.orientation = asked;
    s.tex = 5;
    EXPECT_EQ(s.Make()->orientation, PARTICLE_VBEAM);
    s.tex = 6;
    EXPECT_EQ(s.Make()->orientation, PARTICLE_HBEAM);
  }
  // The texture table is global and not reset by SetUp, so the two entries are cleared for the
  // tests that follow.
  particle_textures[5] = particle_textures[6] = {};
}

TEST_F(Particles, FullStoreRefusesThenGrowsAtTheFrameEnd) {
  Spawn s;
  // The default spawn has no fade and no lifetime, so none of these particles dies by time and the
  // store stays full.
  for (int i = 0; i < PARTICLE_INITIAL_CAPACITY; i++) ASSERT_NE(s.Make(), nullptr) << i;
  EXPECT_EQ(s.Make(), nullptr);
  // The search hint has moved past the last slot, so nothing is free from there on.
  EXPECT_EQ(cl_particlestore.freeindex, PARTICLE_INITIAL_CAPACITY);
  Particle* first = CL_Particles();
  // The slot is freed by hand and the hint is left alone. Only the next frame's update finds the
  // hole and moves the hint back to it.
  first[100].typeindex = 0;  // freed below the hint
  Step(0.01);
  // The store doubles although slot 100 is free, so the number of live particles is not what
  // decides. A spawn during the frame is refused; room appears only after the update.
  EXPECT_EQ(cl.particle_capacity, PARTICLE_INITIAL_CAPACITY * 2) << "full at the frame's end";
  EXPECT_EQ(cl_particlestore.freeindex, 100);
  Particle* p = s.Make();
  // The array is fetched again after the growth instead of using the older pointer. The new
  // particle takes the hole at 100, not the new space at the end.
  EXPECT_EQ(p - CL_Particles(), 100);
  // One was freed and one added, so the count is back at the initial capacity.
  EXPECT_EQ(Live(), PARTICLE_INITIAL_CAPACITY);
}

TEST_F(Particles, MotionFollowsGravityFrictionFadeAndDieTime) {
  Spawn s;
  s.vel[0] = 100;
  s.gravity = 0.5f;
  s.airfriction = 2;
  s.alphafade = 100;
  s.sizeincrease = 10;
  s.lifetime = 0.35f;
  Particle* p = s.Make();
  Step(0.1);
  // vz = -0.1 x 800 x 0.5 = -40, then both scaled by 1 - 0.1 x 2.
  EXPECT_NEAR(p->vel[0], 80, 1e-3);
  EXPECT_NEAR(p->vel[2], -32, 1e-3);
  // The position moves with the velocity already changed by gravity and friction: 80 x 0.1 = 8,
  // where the starting speed would give 10.
  EXPECT_NEAR(p->org[0], 8, 1e-3);
  EXPECT_NEAR(p->org[2], 100 - 3.2, 1e-3);
  // The fade takes 100 x 0.1 = 10 from 255, and the size grows by 10 x 0.1 from 1 to 2.
  EXPECT_NEAR(p->alpha, 245, 1e-3);
  EXPECT_NEAR(p->size, 2, 1e-3);
  // The clock is now 10.3, still before the die time 10.35; the next step takes it to 10.4.
  Step(0.2);
  EXPECT_NE(p->typeindex, 0);
  Step(0.1);
  EXPECT_EQ(p->typeindex, 0) << "past its die time";
  EXPECT_EQ(cl.particle_count, 0) << "trimmed";

  // A frame of 5 seconds advances 1: friction 2 zeroes the velocity.
  s.lifetime = 100;
  s.gravity = 0;
  s.airfriction = 0.25f;
  p = s.Make();
  // The frame counts as one second, so the velocity becomes 100 x (1 - 1 x 0.25) = 75 and the
  // particle moves 75 units. With the full five seconds the factor would be 1 - 1.25, which is
  // negative and would turn it round.
  Step(5);
  EXPECT_NEAR(p->org[0], 75, 1e-3);
}

TEST_F(Particles, BouncesStopsAndImpactsOnTheFloor) {
  struct Case {
    int type;
    // vz and startz are chosen so that the particle reaches the floor within one step; vx is the
    // sideways speed, used only by the slow case.
    float bounce, vz, startz, vx;
    bool alive;
    // The vertical speed wanted after the hit, not looked at when the particle dies. The hit takes
    // bounce times the speed along the normal away: -200 + 200 x 1.5 = 100, and with a bounce of 1
    // it is 0.
    float wantvz;
  } cases[] = {
      {pt_spark, 1.5f, -200, 10, 0, true, 100},   // d = 200 x 1.5: reflected to +100
      {pt_spark, 1, -200, 10, 0, true, 0},        // the normal part removed
      {pt_spark, 1, -0.5f, 0.2f, 0.1f, true, 0},  // below 0.03 squared: stops dead
      {pt_spark, -1, -200, 10, 0, false, 0},      // dies on impact
      {pt_blood, 1.5f, -200, 10, 0, false, 0},    // blood always dies on a surface
  };
  for (const Case& c : cases) {
    Spawn s;
    s.type = c.type;
    s.blend = c.type == pt_blood ? PBLEND_INVMOD : PBLEND_ADD;
    s.bounce = c.bounce;
    s.org[2] = c.startz;
    s.vel[2] = c.vz;
    s.vel[0] = c.vx;
    s.lifetime = 10;
    Particle* p = s.Make();
    // A fast particle would travel 20 units in 0.1 seconds, past the floor 10 below. The slow one
    // needs a full second to cover 0.5 units, past the floor 0.2 below.
    Step(c.vz < -1 ? 0.1 : 1);
    EXPECT_EQ(p->typeindex != 0, c.alive) << c.type << " " << c.bounce;
    if (!c.alive) continue;
    // The particle stays at the hit point for this frame; the rest of its move is dropped instead
    // of being spent on the rebound.
    EXPECT_NEAR(p->org[2], 0, 0.1) << "stopped at the floor";
    EXPECT_NEAR(p->vel[2], c.wantvz, 1e-3) << c.bounce;
    // Removing the normal part would leave the sideways speed 0.1. Its square, 0.01, is under
    // 0.03, so the particle is stopped completely, and 0 here proves it.
    if (c.vx != 0) {
      EXPECT_EQ(p->vel[0], 0);
    }
    // The slot is freed so that the next case is not mixed with this particle.
    p->typeindex = 0;
  }
  // Collisions off: straight through the floor.
  Cvar_SetQuick(&cl_particles_collisions, "0");
  Spawn s;
  s.bounce = 1.5f;
  s.org[2] = 10;
  s.vel[2] = -200;
  s.lifetime = 10;
  Particle* p = s.Make();
  Step(0.1);
  // 10 - 200 x 0.1 = -10, which is inside the solid below the floor. The default type has no
  // contents rule, so it lives on there.
  EXPECT_NEAR(p->org[2], -10, 1e-3);
}

TEST_F(Particles, LiquidFrictionAppliesOnlyInWater) {
  Spawn s;
  s.liquidfriction = 4;
  s.vel[0] = 100;
  s.lifetime = 10;
  s.org[0] = 384;  // in the pool
  s.org[2] = 64;
  Particle* wet = s.Make();
  // The second particle differs only in x, which puts it in air at the same height.
  s.org[0] = 0;
  Particle* dry = s.Make();
  Step(0.1);
  // 100 x (1 - 0.1 x 4) = 60 in water. Air friction is 0, so the dry particle keeps its full
  // speed.
  EXPECT_NEAR(wet->vel[0], 60, 1e-3);
  EXPECT_NEAR(dry->vel[0], 100, 1e-3);
}

TEST_F(Particles, TypesDieByContentsAndEntityParticlesLastOneFrame) {
  struct Case {
    int type;
    float x, z;
    bool alive;
  } cases[] = {
      {pt_bubble, 384, 64, true}, {pt_bubble, 0, 64, false},  // bubbles need water
      {pt_snow, 384, 64, false},  {pt_snow, 0, 64, true},     // snow melts in liquids
      {pt_blood, 0, -64, false},  {pt_blood, 0, 64, true},    // blood dies in solid
      {pt_static, 0, -64, true},                              // no rule
  };
  for (const Case& c : cases) {
    Spawn s;
    s.type = c.type;
    s.org[0] = c.x;
    s.org[2] = c.z;
    s.lifetime = 10;
    Particle* p = s.Make();
    // The particles have no velocity and no gravity, so they are tested exactly where they were
    // placed. The frame is far shorter than the lifetime, so a death can come only from the
    // contents rule.
    Step(0.01);
    EXPECT_EQ(p->typeindex != 0, c.alive) << c.type << " at " << c.x << "," << c.z;
    p->typeindex = 0;
  }
  Spawn s;
  s.type = pt_entityparticle;
  s.blend = PBLEND_ALPHA;
  // The long lifetime shows that the type ends the particle, not its die time. The first frame
  // draws it and the second frees it before anything is queued.
  s.lifetime = 10;
  Particle* p = s.Make();
  Step(0.01);
  EXPECT_EQ(r_meshqueue.count, 1);
  Step(0.01);
  EXPECT_EQ(p->typeindex, 0);
  EXPECT_EQ(r_meshqueue.count, 0);
}

TEST_F(Particles, CullingAndThePausedFrame) {
  // Distances are along the view from x -400. At x 0 the particle is 400 ahead, within 2000 x 1.
  // At x 400 it is 800 ahead, and size 0.3 allows only 600. At x -398 it is 2 units ahead, too
  // close.
  struct Case {
    float x, y, size;
    int type;
    bool queued;
  } cases[] = {
      {0, 0, 1, pt_static, true},       {-500, 0, 1, pt_static, false},  // behind the eye
      {-398, 0, 1, pt_static, false},                                    // within 4 units of the eye plane
      {400, 0, 0.3f, pt_static, false},                                  // 800 away, beyond 2000 x 0.3
      {-500, 0, 1, pt_beam, true},                                       // beams are always queued
  };
  for (const Case& c : cases) {
    Spawn s;
    s.org[0] = c.x;
    s.org[1] = c.y;
    s.size = c.size;
    s.type = c.type;
    s.orientation = c.type == pt_beam ? PARTICLE_HBEAM : PARTICLE_BILLBOARD;
    s.tex = PARTICLETEX_BEAM;
    s.lifetime = 10;
    Particle* p = s.Make();
    Step(0.01);
    EXPECT_EQ(r_meshqueue.count, c.queued ? 1 : 0) << c.x << " " << c.size;
    // Culling only hides a particle and leaves it alive, so it is freed here or it would be
    // counted in the next case.
    p->typeindex = 0;
  }
  Spawn s;
  s.lifetime = 10;
  Particle* shown = s.Make();
  Particle* pending = s.Make();
  // A particle with a later spawn time already occupies its slot but is neither drawn nor moved
  // until the clock gets there, here 5 seconds on.
  pending->delayedspawn = static_cast<float>(cl.time + 5);
  Cvar_SetQuick(&r_drawparticles, "0");
  Step(0.01);
  EXPECT_EQ(r_meshqueue.count, 0) << "r_drawparticles 0 queues nothing";
  Cvar_SetQuick(&r_drawparticles, "1");
  const float before = shown->org[2];
  Step(0);
  // Two particles are live and one is queued. A frame of zero length still draws.
  EXPECT_EQ(r_meshqueue.count, 1) << "paused: the delayed one stays hidden";
  EXPECT_EQ(shown->org[2], before);
}

TEST_F(Particles, RainDropsSplashOnTheFloorAtTheirDieTime) {
  Spawn s;
  s.type = pt_rain;
  s.org[2] = 200;
  s.vel[2] = -1000;
  s.bounce = -1;
  s.lifetime = 1;
  s.orientation = PARTICLE_SPARK;
  Particle* drop = s.Make();
  ASSERT_NE(drop, nullptr);
  // The spawn call traces the fall at once and stores the drop as a plain spark that dies on
  // arrival. The bounce of -1 is replaced by 0, since the impact has been settled in advance.
  EXPECT_EQ(drop->typeindex, pt_spark);
  EXPECT_EQ(drop->bounce, 0);
  EXPECT_NEAR(drop->die, 10.2, 1e-3) << "200 units at 1000 per second";
  const Particle* all = CL_Particles();
  const Particle* splash = nullptr;
  int droplets = 0;
  // The splash and its droplets already exist, hidden until the drop's die time, so no step is
  // needed to find them. The drop is a spark as well and is skipped by its address.
  for (int i = 0; i < cl.particle_count; i++) {
    if (all[i].typeindex == pt_raindecal) splash = &all[i];
    if (all[i].typeindex == pt_spark && &all[i] != drop) {
      droplets++;
      EXPECT_FLOAT_EQ(all[i].delayedspawn, drop->die);
    }
  }
  ASSERT_NE(splash, nullptr);
  EXPECT_NEAR(splash->org[2], 1, 0.1) << "hit point plus the normal";
  EXPECT_FLOAT_EQ(splash->delayedspawn, drop->die);
  // The number of droplets is random, so a range is checked.
  EXPECT_GE(droplets, 3);
  EXPECT_LE(droplets, 10);

  // Nothing hit within its lifetime: the splash waits at the trace end.
  s.lifetime = 0.05f;
  // Count, slots and search hint are reset together. With an old hint the new drop would not land
  // in slot 0, nor its splash in slot 1 as the checks below expect.
  cl.particle_count = 0;
  memset(CL_Particles(), 0, sizeof(Particle) * PARTICLE_INITIAL_CAPACITY);
  cl_particlestore.freeindex = 0;
  drop = s.Make();
  EXPECT_NEAR(drop->die, 10.05, 1e-3);
  EXPECT_EQ(CL_Particles()[1].typeindex, pt_raindecal);
  // 1000 units per second for 0.05 seconds is 50 units, so the trace ends at 150, far above the
  // floor.
  EXPECT_NEAR(CL_Particles()[1].org[2], 150, 0.1) << "the trace's end, no normal";
}

TEST_F(Particles, WeatherFillsItsBoxAndFalls) {
  const float mins[3] = {-100, -100, 50}, maxs[3] = {100, 100, 300};
  const float down[3] = {0, 0, -200};
  struct Case {
    // The count is what the caller asks for. Rain makes four drops for each one, so 10 gives 40,
    // while snow makes one flake each.
    int kind, count;
    int expected;
  } cases[] = {{0, 10, 40}, {1, 10, 10}};
  for (const Case& c : cases) {
    // The colour is this index plus 0 to 3, wrapped to 256 entries: 0x1FE is 510, which gives 254,
    // 255, 0 and 1. Without the wrap the read would run past the palette.
    CL_ParticleRain(mins, maxs, down, c.count, 0x1FE, c.kind);  // a server's index past the palette
    int made = 0;
    const Particle* p = CL_Particles();
    // Rain drops are stored as sparks, so the rain type itself never shows up in the store.
    const int wanted = c.kind == 0 ? pt_spark : pt_snow;
    for (int i = 0; i < cl.particle_count; i++) {
      // This leaves out the splashes and droplets prepared for later, which would otherwise be
      // counted as rain.
      if (p[i].typeindex != wanted || p[i].delayedspawn != 0 || p[i].size < 0.5f) continue;
      made++;
      EXPECT_GE(p[i].org[0], -100);
      EXPECT_LE(p[i].org[0], 100);
      // Particles start in a thin layer below the top, as deep as they fall in 0.1 seconds: 200 x
      // 0.1 = 20, so z is 280..300.
      EXPECT_GE(p[i].org[2], 300 - 20) << "between max z + v x 0.1 and max z";
      EXPECT_LE(p[i].org[2], 300);
      EXPECT_EQ(p[i].vel[2], -200);
      const int color = (p[i].color[0] << 16) | (p[i].color[1] << 8) | p[i].color[2];
      EXPECT_TRUE(color == particle_palette[254] || color == particle_palette[255] || color == particle_palette[0] ||
                  color == particle_palette[1])
          << std::hex << color;
    }
    EXPECT_EQ(made, c.expected) << c.kind;
    // Every particle falls at the same speed, so following the highest one is enough to measure
    // the motion. After 0.1 seconds none is below 260, well clear of the floor.
    float highest = -1e9f;
    for (int i = 0; i < cl.particle_count; i++)
      if (p[i].typeindex == wanted && p[i].delayedspawn == 0) highest = std::max(highest, p[i].org[2]);
    Step(0.1);
    float after = -1e9f;
    for (int i = 0; i < cl.particle_count; i++)
      if (p[i].typeindex == wanted && p[i].delayedspawn == 0) after = std::max(after, p[i].org[2]);
    EXPECT_NEAR(after, highest - 20, 0.5) << "falling at 200 per second";
    // A new level empties the store for the next case. World, clock and update time have to be set
    // again, in the same order as in SetUp.
    ClTest_NewLevel(PROTOCOL_NF7);
    cl.world_model = world_;
    cl.time = 10;
    CL_Particles();
    cl_particlestore.updatetime = cl.time;
  }
  // The server's snow temporary entity reaches the same box.
  ServerMessage m;
  // The fields after the type byte are the box's two corners, the velocity, the count as a short
  // and the palette index as a byte. Snow makes one flake per count, so 7 are expected.
  m.Byte(svc_temp_entity).Byte(56).Vector(-100, -100, 50).Vector(100, 100, 300).Vector(0, 0, -200).Short(7).Byte(0x20);
  ClTest_Parse(m);
  EXPECT_EQ(Live(), 7);
  for (int i = 0; i < cl.particle_count; i++) EXPECT_EQ(CL_Particles()[i].typeindex, pt_snow);
  ClTest_NewLevel(PROTOCOL_NF7);
  cl.world_model = world_;
  CL_Particles();

  console_.Clear();
  CL_ParticleRain(mins, maxs, down, 10, 0, 2);
  EXPECT_NE(console_.Text().find("CL_ParticleRain: unknown type 2 (0 = rain, 1 = snow)\n"), std::string::npos);
  // Quality scales the count before it is cut to an integer, so a low value can leave nothing at
  // all instead of at least one.
  Cvar_SetQuick(&cl_particles_quality, "0.05");
  CL_ParticleRain(mins, maxs, down, 10, 0, 0);
  EXPECT_EQ(cl.particle_count, 0) << "10 x 0.05 truncates to 0";
  Cvar_SetQuick(&cl_particles_quality, "1");
  Cvar_SetQuick(&cl_particles, "0");
  CL_ParticleRain(mins, maxs, down, 10, 0, 0);
  CL_ParticleRain(mins, maxs, down, 10, 0, 1);
  EXPECT_EQ(cl.particle_count, 0);
}

TEST_F(Particles, PointFileShowsTheLeakPath) {
  // The file mixes an empty line and a CRLF ending in with the points, and neither may add a point
  // or spoil one.
  ASSERT_EQ(system("python3 -c \"open('kv1/maps/x.pts','w').write('10 20 30\\n\\n11 21 31\\r\\n12 22 32\\n')\""), 0);
  console_.Clear();
  // Cbuf_AddText only queues the command. It runs in Cbuf_RunBuffer, so the output is read after
  // that.
  Cbuf_AddText("pointfile\n");
  Cbuf_RunBuffer();
  const std::string text = console_.Text();
  EXPECT_NE(text.find("Reading maps/x.pts...\n"), std::string::npos) << text;
  EXPECT_NE(text.find("3 points read (3 particles spawned)\nLeak at 10.000000 20.000000 30.000000\n"),
            std::string::npos)
      << text;
  const Particle* p = CL_Particles();
  // Three points come first, followed by three beams that cross at the first point, one along each
  // axis.
  ASSERT_EQ(cl.particle_count, 6);
  // Point n is palette entry (-n) mod 16: 15, 14, 13.
  for (int n = 1; n <= 3; n++) {
    const int c = particle_palette[16 - n];
    EXPECT_EQ((p[n - 1].color[0] << 16) | (p[n - 1].color[1] << 8) | p[n - 1].color[2], c) << n;
    EXPECT_EQ(p[n - 1].typeindex, pt_alphastatic);
  }
  for (int axis = 0; axis < 3; axis++) {
    const Particle& beam = p[3 + axis];
    EXPECT_EQ(beam.typeindex, pt_beam);
    const float leak[3] = {10, 20, 30};
    for (int k = 0; k < 3; k++) {
      EXPECT_FLOAT_EQ(beam.org[k], leak[k] - (k == axis ? 4096 : 0));
      // A beam keeps its two ends in org and vel, so vel is a position here and not a speed. Along
      // its own axis the ends lie 4096 units to either side of the leak.
      EXPECT_FLOAT_EQ(beam.vel[k], leak[k] + (k == axis ? 4096 : 0));
    }
  }

  // A first line that is not three numbers: no points, beams at the origin.
  ClTest_NewLevel(PROTOCOL_NF7);
  cl.world_model = world_;
  dir_->WriteFile("kv1/maps/x.pts", "leak here\n1 2 3\n");
  console_.Clear();
  Cbuf_AddText("pointfile\n");
  Cbuf_RunBuffer();
  EXPECT_NE(console_.Text().find("0 points read (0 particles spawned)\nLeak at 0.000000 0.000000 0.000000\n"),
            std::string::npos);
  // Reading stops at the bad first line, so the valid second line is not used either. The three
  // beams are still made.
  EXPECT_EQ(cl.particle_count, 3);

  // A map name from the server that leaves the game tree opens nothing.
  char saved[sizeof(world_->name)];
  // The name belongs to the loaded model that cl.world_model points to, so it is saved and put
  // back before the check.
  memcpy(saved, world_->name, sizeof(saved));
  snprintf(world_->name, sizeof(world_->name), "../../maps/x.bsp");
  console_.Clear();
  Cbuf_AddText("pointfile\n");
  Cbuf_RunBuffer();
  memcpy(world_->name, saved, sizeof(saved));
  // The whole console text is compared, so a "Reading" line before the refusal would fail the
  // test.
  EXPECT_EQ(console_.Text(), "Could not open ../../maps/x.pts\n");

  remove("kv1/maps/x.pts");
  console_.Clear();
  Cbuf_AddText("pointfile\n");
  Cbuf_RunBuffer();
  EXPECT_EQ(console_.Text(), "Could not open maps/x.pts\n");
}

TEST_F(Particles, HostileQualityFromTheServerStaysBounded) {
  struct Case {
    const char* value;
    float clamped;
  } cases[] = {{"0", PARTICLE_QUALITY_MIN},
               {"-1", PARTICLE_QUALITY_MIN},
               {"1e9", PARTICLE_QUALITY_MAX},
               {"nan", PARTICLE_QUALITY_MIN},
               {"2", 2}};
  const float mins[3] = {-8, -8, 92}, maxs[3] = {8, 8, 108};
  const float vmins[3] = {-300, -300, -300}, vmaxs[3] = {300, 300, 300};
  for (const Case& c : cases) {
    // A new level clears the last case's particles, so Live counts this case alone.
    ClTest_NewLevel(PROTOCOL_NF7);
    cl.world_model = world_;
    CL_Particles();
    ServerMessage m;
    // The setting arrives as a console command in a server message and takes effect only when the
    // command buffer runs.
    m.Byte(svc_stufftext).String((std::string("cl_particles_quality ") + c.value + "\n").c_str());
    ClTest_Parse(m);
    Cbuf_RunBuffer();
    // The cvar itself may hold anything; the particle code reads it through this clamp. NaN has to
    // end up at the minimum, although every comparison with it is false.
    EXPECT_FLOAT_EQ(CL_ParticleQuality(), c.clamped) << c.value;
    CL_SpawnSparks(mins, maxs, vmins, vmaxs, 4000);
    // The quality multiplies the count, so a value of 2 allows at most 8001. The extra one leaves
    // room for rounding up.
    EXPECT_LE(Live(), static_cast<int>(4000 * c.clamped) + 1) << c.value;
    // The explosion, a 4000-particle cube and a long trail: every loop ends.
    const float centre[3] = {0, 0, 100}, far[3] = {400, 0, 100}, still[3] = {0, 0, 0};
    CL_SpawnExplosion(centre);
    CL_SpawnParticleCube(mins, maxs, still, 4000, 0x20, 1, 64);
    CL_EmitEffectByNumber(EFFECT_TR_ROCKET, 1, centre, far, still, still, nullptr, 0, false, true);
    // A few frames are run as well, so moving and drawing everything spawned above is exercised
    // under each quality value.
    for (int frame = 0; frame < 3; frame++) Step(0.05);
  }
}

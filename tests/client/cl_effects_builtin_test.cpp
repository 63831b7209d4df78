// Built-in effects with no definitions loaded: the explosion's sparks or
// bubbles and its decal, particle cubes and coloured explosions kept inside
// the palette, the blood accumulator, trails with their leftovers and steps,
// and the server particle message's explosion and quality scaling.
#include "cl_effects_support.h"

#include <set>
#include <string>

namespace {

class BuiltinEffects : public EffectsTest {};

constexpr float kZero[3] = {0, 0, 0};

TEST_F(BuiltinEffects, ExplosionSparksInAirBubblesInWaterAndAMarkOnTheFloor) {
  const float at[3] = {0, 0, 16};
  CL_EmitEffect(9, 1, at, at, kZero, kZero, nullptr, 0);  // TE_EXPLOSION
  EXPECT_EQ(ParticlesOfType(pt_spark), 512);
  EXPECT_EQ(Particles(), 512);
  EXPECT_EQ(Particles([](const Particle& p) { return p.blendmode == PBLEND_ADD && p.texnum == 63; }), 512);
  ASSERT_EQ(Decals(), 1);
  const Decal& d = static_cast<const Decal*>(cl.decals)[0];
  EXPECT_GE(d.texture, 8);
  EXPECT_LE(d.texture, 15);
  EXPECT_EQ(d.size, 48);
  EXPECT_NEAR(d.normal[2], 1, 1e-5);

  ClearParticles();
  ClBoxWorld_Boxes().push_back({{-1024, -1024, 0}, {1024, 1024, 64}, SUPERCONTENTS_WATER});
  CL_SpawnExplosion(at);
  EXPECT_EQ(ParticlesOfType(pt_bubble), 128);
  EXPECT_EQ(Particles(), 128);

  // The server particle message of count 1024 is an explosion whatever its colour.
  ClearParticles();
  ClBoxWorld_Boxes().pop_back();
  CL_EffectFromMessage(at, kZero, 1024, 73);
  EXPECT_EQ(ParticlesOfType(pt_spark), 512);
}

TEST_F(BuiltinEffects, CubesAndColouredExplosionsKeepPaletteIndicesInRange) {
  const float mins[3] = {-8, -8, 8}, maxs[3] = {8, 8, 24}, up[3] = {0, 0, 40};
  CL_SpawnBlobExplosion(true, 0, mins, maxs, up, 40, 254);
  ASSERT_EQ(Particles(), 40);
  std::set<int> colours;
  const Particle* p = CL_Particles();
  for (int i = 0; i < cl.particle_count; i++) {
    colours.insert(p[i].color[2]);  // the test palette's entry i is i
    EXPECT_EQ(p[i].gravity, 1);
    EXPECT_EQ(p[i].vel[2], 40);
    for (int k = 0; k < 3; k++) EXPECT_TRUE(p[i].org[k] >= mins[k] && p[i].org[k] <= maxs[k]);
  }
  for (int c : colours) EXPECT_TRUE(c == 254 || c == 255 || c == 0 || c == 1) << c;

  // Index 300 with a count of 0: one colour, entry 300 - 256, and no division by zero.
  ClearParticles();
  const float at[3] = {0, 0, 16};
  CL_SpawnColorExplosion(at, 300, 0);
  EXPECT_EQ(Particles(), 512);
  EXPECT_EQ(Particles([](const Particle& q) { return q.color[2] == 44 && q.typeindex == pt_alphastatic; }), 512);
  ClearParticles();
  CL_SpawnColorExplosion(at, -3, 5);
  EXPECT_EQ(Particles([](const Particle& q) { return q.color[2] >= 253 || q.color[2] <= 1; }), 512);
}

TEST_F(BuiltinEffects, BloodAccumulatesFractionsOfAParticle) {
  const float at[3] = {0, 0, 16};
  std::string spawned;
  for (int call = 0; call < 4; call++) {
    const int before = Particles();
    CL_EmitEffect(17, 1, at, at, kZero, kZero, nullptr, 0);  // TE_BLOOD
    spawned += std::to_string(Particles() - before);
  }
  EXPECT_EQ(spawned, "1001");
  EXPECT_EQ(ParticlesOfType(pt_blood), 2);
}

TEST_F(BuiltinEffects, TrailsStepAndKeepTheirLeftover) {
  ClientEntity* e = &cl.entities[3];
  e->trail_leftover = 0;
  const float start[3] = {0, 0, 32}, near[3] = {0.005f, 0, 32}, end[3] = {30, 0, 32};
  CL_EmitEffectByNumber(25, 1, start, near, kZero, kZero, e, 0, false, true);  // TR_ROCKET
  EXPECT_EQ(Particles(), 0);
  EXPECT_FLOAT_EQ(e->trail_leftover, 0.005f);

  // A rocket trail of 30 units: steps of 3 at 0, 3, ... 30, two particles each.
  e->trail_leftover = 0;
  CL_EmitEffectByNumber(25, 1, start, end, kZero, kZero, e, 0, false, true);
  EXPECT_EQ(ParticlesOfType(pt_smoke), 11);
  EXPECT_EQ(ParticlesOfType(pt_static), 11);
  EXPECT_FLOAT_EQ(e->trail_leftover, -3);
  // The next stretch starts 3 units in.
  ClearParticles();
  const float further[3] = {40, 0, 32};
  CL_EmitEffectByNumber(25, 1, end, further, kZero, kZero, e, 0, false, true);
  EXPECT_EQ(ParticlesOfType(pt_smoke), 3);  // at 33, 36, 39
  EXPECT_EQ(Particles([](const Particle& p) { return p.typeindex == pt_smoke && p.org[0] == 33; }), 1);

  // Quality 2 halves the step.
  ClearParticles();
  Cvar_SetQuick(&cl_particles_quality, "2");
  CL_EmitEffect(26, 1, start, end, kZero, kZero, nullptr, 0);  // TR_GRENADE
  EXPECT_EQ(ParticlesOfType(pt_smoke), 21);

  // Under water with smoke off the rocket trail still bubbles every 3 units.
  ClearParticles();
  Cvar_SetQuick(&cl_particles_quality, "1");
  Cvar_SetQuick(&cl_particles_smoke, "0");
  ClBoxWorld_Boxes().push_back({{-1024, -1024, 0}, {1024, 1024, 64}, SUPERCONTENTS_WATER});
  CL_EmitEffect(25, 1, start, end, kZero, kZero, nullptr, 0);
  EXPECT_EQ(ParticlesOfType(pt_bubble), 11);
  EXPECT_EQ(Particles(), 11);
}

TEST_F(BuiltinEffects, TrailLightsAndTheServerParticleMessage) {
  const float start[3] = {0, 0, 32}, end[3] = {30, 0, 32};
  CL_EmitEffectByNumber(25, 0, start, end, kZero, kZero, nullptr, 0, true, false);
  ASSERT_EQ(r_view.scene.light_count, 1);
  EXPECT_EQ(r_view.scene.lights[0]->origin[0], 30);
  EXPECT_NEAR(r_view.scene.lights[0]->radius, 200, 1e-3);
  EXPECT_EQ(Particles(), 0);

  // Ordinary particle messages: count x quality particles of the colour's group of 8.
  const float at[3] = {0, 0, 16}, dir[3] = {0, 0, 2};
  CL_EffectFromMessage(at, dir, 20, 0x4d);
  EXPECT_EQ(Particles([](const Particle& p) { return p.color[2] >= 0x48 && p.color[2] <= 0x4f; }), 20);
  ClearParticles();
  Cvar_SetQuick(&cl_particles_quality, "2");
  CL_EffectFromMessage(at, dir, 20, 0x4d);
  EXPECT_EQ(Particles(), 40);
}

TEST_F(BuiltinEffects, EffectsWithoutARecipeTellDevelopers) {
  Cvar_SetQuick(&developer, "1");
  const float at[3] = {0, 0, 16};
  strcpy(EffectNameTable[40], "lonely");
  CL_EmitEffect(40, 1, at, at, kZero, kZero, nullptr, 0);
  EXPECT_NE(console_.Text().find("CL_ParticleEffect_Fallback: no fallback found for effect lonely\n"),
            std::string::npos)
      << console_.Text();
  EXPECT_EQ(Particles(), 0);
}

}  // namespace

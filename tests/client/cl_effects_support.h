// Set-up shared by the effect tests: a fresh level over a box world with a
// solid floor (top at z = 0), the particle settings registered, a palette
// whose entry i is i, and counters over the particle and decal stores.
#pragma once
#include <cstring>
#include <functional>
#include "cl_box_world.h"
#include "cl_test_support.h"
#include "core/console.h"
#include "effects/decals.h"
#include "effects/effectinfo.h"
#include "effects/effects.h"
#include "effects/particles.h"
#include "fs/fs_test_support.h"
#include "render/render.h"

// Each test gets a fresh level, with the settings and accumulators that outlive a test reset, and
// a world owned by the fixture. The counting helpers scan the live stores, so a test can spawn,
// count, clear and spawn again.
class EffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("cl_effects");
    FsTestStart({"-nohome"});
    ClTest_NewLevel(PROTOCOL_NF7);
    // Shared by all tests in the process, so registration runs once and the loop below must undo
    // settings an earlier test changed.
    static bool registered;
    if (!registered) {
      registered = true;
      CL_InitParticles();
    }
    for (Cvar* v : {&cl_particles_quality, &cl_particles_morvo, &cl_particles_smoke, &cl_decals_newsystem,
                    &cl_decals_max, &cl_decals_time, &cl_particles, &developer})
      Cvar_SetQuick(v, v == &developer ? "0" : v->defstring);
    for (int i = 0; i < 256; i++) particle_palette[i] = i;
    ClBoxWorld_Boxes() = {{{-1024, -1024, -64}, {1024, 1024, 0}, SUPERCONTENTS_SOLID}};
    ClBoxWorld_MakeWorld(&world_, 1024);
    cl.world_model = &world_;
    cl.entity_count = 8;
    cl.time = 10;
    r_view.scene.light_count = 0;
    // A fraction left by an earlier test would shift which calls spawn blood.
    cl_particle_bloodaccumulator = 0;
    CL_ReloadEffectInfo();
  }
  void TearDown() override {
    // The model is a member of this fixture, so the global pointer must not outlive it.
    cl.world_model = nullptr;
    ClBoxWorld_Boxes().clear();
  }

  int Particles(const std::function<bool(const Particle&)>& match = nullptr) const {
    const Particle* p = CL_Particles();
    int n = 0;
    // Slots below the count can be free, marked by type 0; a null store counts as none.
    for (int i = 0; p && i < cl.particle_count; i++)
      if (p[i].typeindex && (!match || match(p[i]))) n++;
    return n;
  }
  int ParticlesOfType(int type) const {
    return Particles([type](const Particle& p) { return p.typeindex == type; });
  }
  int Decals() const {
    const Decal* d = static_cast<const Decal*>(cl.decals);
    int n = 0;
    for (int i = 0; d && i < cl.decal_count; i++) n += d[i].type != 0;
    return n;
  }
  void ClearParticles() {
    if (cl.particles) memset(cl.particles, 0, sizeof(Particle) * static_cast<size_t>(cl.particle_capacity));
    cl.particle_count = 0;
    // Rewound with the count, so no search position from before the clear remains.
    cl_particlestore.freeindex = 0;
  }

  std::unique_ptr<ScratchDir> dir_;
  Model world_;
  ConsoleCapture console_;
};

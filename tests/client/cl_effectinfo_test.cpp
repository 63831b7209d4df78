// Effect definitions: Python-written "effectinfo.txt" files whose errors
// give their messages with file and line (stopping the file or going on),
// the name table and the map's own file, and what records spawn: the
// accumulator of fractional counts, underwater flags, decal records, lights
// and the unknown-number report.
#include "cl_effects_support.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <string>

namespace {

// Processor seconds the call took, which a busy machine does not stretch
// as it does the time on the clock.
template <typename F>
double CpuSecondsOf(F run) {
  const std::clock_t start = std::clock();
  run();
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

class EffectInfo : public EffectsTest {
 protected:
  // Writes the Python expression's text as the game's effectinfo.txt and reloads.
  void Load(const std::string& python_text) {
    RunPython(std::string(kPythonPrelude) + "write('kv1/effectinfo.txt', (" + python_text + ").encode())\n");
    console_.Clear();
    CL_ReloadEffectInfo();
  }
  void Parse(const char* text) {
    remove("kv1/effectinfo.txt");
    CL_ReloadEffectInfo();
    CL_ParseEffectInfo(text, "test.txt");
  }
};

TEST_F(EffectInfo, ErrorsNameFileAndLineAndStopTheFileOrGoOn) {
  struct Row {
    const char* python;
    const char* message;
    bool later_effect_loaded;  // the "effect Z" after the faulty line
  };
  const Row rows[] = {
      {"'count 3\\neffect Z\\n'", "effectinfo.txt:1: command count encountered before effect\n", false},
      {"'effect A\\r\\ncount 1 2\\r\\neffect Z\\r\\n'",
       "effectinfo.txt:2: error while parsing: count given 3 parameters, should be 2 parameters\n", false},
      // Past 16 tokens the line counts as 16.
      {"'effect A\\n\\ncolor ' + ' '.join(str(i) for i in range(20)) + '\\neffect Z\\n'",
       "effectinfo.txt:3: error while parsing: color given 16 parameters, should be 3 parameters\n", false},
      {"'effect A\\n// comment\\nfrobnicate 1\\neffect Z\\n'", "effectinfo.txt:3: skipping unknown command frobnicate\n",
       true},
      {"'effect A\\ntype glitter\\neffect Z\\n'", "effectinfo.txt:2: unrecognized particle type glitter\n", true},
      {"'effect A\\nblend glow\\neffect Z\\n'", "effectinfo.txt:2: unrecognized blendmode glow\n", true},
      {"'effect A\\ntex 0 300\\neffect Z\\n'",
       "effectinfo.txt:2: particle texture 0 300 is outside the table (0..255), ignored\n", true},
      {"'effect A\\nstaintex -7 -7\\neffect Z\\n'",
       "effectinfo.txt:2: particle texture -7 -7 is outside the table (0..255), ignored\n", true},
      // Names 36..255 are free: the 221st new name has no row.
      {"''.join('effect N%d\\n' % i for i in range(221)) + 'effect Z\\n'", "effectinfo.txt:221: too many effects!\n",
       false},
      {"'effect A\\n' * 4096 + 'effect Z\\n'", "effectinfo.txt:4097: too many effects!\n", false},
  };
  for (const Row& row : rows) {
    Load(row.python);
    const std::string text = console_.Text();
    EXPECT_NE(text.find(row.message), std::string::npos) << row.python << "\n" << text;
    EXPECT_EQ(CL_LookupEffectByName("Z") != 0, row.later_effect_loaded) << row.python;
  }
}

TEST_F(EffectInfo, NamesArePresetThenAppendedAndTheMapFileAddsEmitters) {
  EXPECT_EQ(CL_LookupEffectByName("TE_GUNSHOT"), 1);
  EXPECT_EQ(CL_LookupEffectByName("TE_EXPLOSION"), 9);
  EXPECT_EQ(CL_LookupEffectByName("TR_ROCKET"), 25);
  EXPECT_EQ(CL_LookupEffectByName("SVC_PARTICLE"), 35);
  EXPECT_EQ(CL_LookupEffectByName("nothing"), 0);

  strcpy(cl.model_names[1], "maps/e1m1.bsp");
  RunPython(std::string(kPythonPrelude) +
            "write('kv1/effectinfo.txt', b'effect TE_EXPLOSION\\ncount 2\\ntex 8 16\\ntype spark\\n"
            "effect mine\\ntrailspacing 4\\n')\n"
            "write('kv1/maps/e1m1_effectinfo.txt', b'effect TE_EXPLOSION\\ntrailspacing -1\\neffect other\\n')\n");
  CL_ReloadEffectInfo();
  cl.model_names[1][0] = 0;
  EXPECT_EQ(CL_LookupEffectByName("mine"), 36);
  EXPECT_EQ(CL_LookupEffectByName("other"), 37);
  const ParticleEffectInfo* info = particleeffectinfo;
  EXPECT_EQ(info[0].effectnameindex, 9);
  EXPECT_EQ(info[0].countmultiplier, 2);
  EXPECT_EQ(info[0].tex[0], 8);
  EXPECT_EQ(info[0].tex[1], 16);
  EXPECT_EQ(info[0].particletype, pt_spark);
  EXPECT_EQ(info[0].blendmode, PBLEND_ADD);
  EXPECT_EQ(info[0].orientation, PARTICLE_SPARK);
  EXPECT_FLOAT_EQ(info[1].countmultiplier, 0.25f);
  // The map's record of the same name: a trail spacing of 0 or below leaves the count alone.
  EXPECT_EQ(info[2].effectnameindex, 9);
  EXPECT_EQ(info[2].trailspacing, -1);
  EXPECT_EQ(info[2].countmultiplier, 0);
  EXPECT_EQ(info[3].effectnameindex, 37);
  EXPECT_EQ(info[4].effectnameindex, 0);

  // Defaults, hexadecimal colours, blood's gravity and "stainless".
  Parse("effect a\ncolor 0x102030 0xffffff\ntype blood\nstaincolor 1 2\nstainless\n");
  info = particleeffectinfo;
  EXPECT_EQ(info[0].color[0], 0x102030);
  EXPECT_EQ(info[0].gravity, 1);
  EXPECT_EQ(info[0].blendmode, PBLEND_INVMOD);
  EXPECT_EQ(info[0].staincolor[0], -1);
  EXPECT_EQ(info[0].staintex[0], -2);
  EXPECT_EQ(info[0].alpha[1], 256);
  EXPECT_EQ(info[0].time[0], 9999);
  EXPECT_EQ(info[0].rotate[1], 360);
  EXPECT_TRUE(info[0].lightshadow);
}

TEST_F(EffectInfo, FractionalCountsCarryOverBetweenCalls) {
  Parse("effect drip\ncount 1\n");
  const int drip = CL_LookupEffectByName("drip");
  const float at[3] = {0, 0, 32}, zero[3] = {0, 0, 0};
  std::string spawned;
  for (int call = 0; call < 10; call++) {
    const int before = Particles();
    CL_EmitEffect(drip, 0.3f, at, at, zero, zero, nullptr, 0);
    spawned += std::to_string(Particles() - before);
  }
  EXPECT_EQ(spawned, "0001001001");
  // cl_particles 0 spawns none; a quality of 2 doubles the count.
  Cvar_SetQuick(&cl_particles, "0");
  int before = Particles();
  CL_EmitEffect(drip, 50, at, at, zero, zero, nullptr, 0);
  EXPECT_EQ(Particles(), before);
  Cvar_SetQuick(&cl_particles, "1");
  Cvar_SetQuick(&cl_particles_quality, "2");
  Parse("effect drip\ncount 1\n");
  before = Particles();
  CL_EmitEffect(drip, 50, at, at, zero, zero, nullptr, 0);
  EXPECT_EQ(Particles() - before, 100);
}

TEST_F(EffectInfo, TrailsSpaceParticlesAlongTheLine) {
  Parse("effect streak\ntrailspacing 8\ntype static\n");
  const int streak = CL_LookupEffectByName("streak");
  const float start[3] = {0, 0, 32}, end[3] = {64, 0, 32}, zero[3] = {0, 0, 0};
  CL_EmitEffect(streak, 1, start, end, zero, zero, nullptr, 0);
  EXPECT_EQ(Particles(), 8);
  EXPECT_EQ(Particles([](const Particle& p) { return p.org[0] == 56 && p.org[1] == 0; }), 1);
}

TEST_F(EffectInfo, UnderwaterFlagsSkipWithoutFallingBack) {
  // Only an underwater emitter for the explosion: in the air nothing spawns
  // and the built-in explosion (sparks and a decal) does not run.
  Parse("effect TE_EXPLOSION\nunderwater\ncount 1\n");
  const float at[3] = {0, 0, 16}, zero[3] = {0, 0, 0};
  CL_EmitEffect(9, 20, at, at, zero, zero, nullptr, 0);
  EXPECT_EQ(Particles(), 0);
  EXPECT_EQ(Decals(), 0);
  ClBoxWorld_Boxes().push_back({{-1024, -1024, 0}, {1024, 1024, 64}, SUPERCONTENTS_WATER});
  CL_EmitEffect(9, 20, at, at, zero, zero, nullptr, 0);
  EXPECT_EQ(Particles(), 20);
}

TEST_F(EffectInfo, DecalRecordsPlaceOneDecalAndLightsJoinTheScene) {
  Parse("effect mark\ntype decal\noriginjitter 24 24 24\nsize 4 4\nalpha 200 200 0\ntex 9 9\n"
        "effect glow\nlightradius 150\nlightcolor 1 0.5 0.25\nlightcubemapnum 3\n");
  const float at[3] = {0, 0, 8}, zero[3] = {0, 0, 0};
  CL_EmitEffect(CL_LookupEffectByName("mark"), 40, at, at, zero, zero, nullptr, 0);
  ASSERT_EQ(Decals(), 1);
  const Decal& d = static_cast<const Decal*>(cl.decals)[0];
  EXPECT_EQ(d.texture, 9);
  EXPECT_EQ(d.size, 4);
  EXPECT_EQ(d.alpha, 200);
  EXPECT_NEAR(d.normal[2], 1, 1e-5);
  // The trace stops a nudge short of the floor; the bias lifts it further.
  EXPECT_GE(d.org[2], cl_decals_bias.value);
  EXPECT_LT(d.org[2], cl_decals_bias.value + 0.05f);
  EXPECT_EQ(Particles(), 0);

  CL_EmitEffect(CL_LookupEffectByName("glow"), 1, at, at, zero, zero, nullptr, 0);
  ASSERT_EQ(r_view.scene.light_count, 1);
  const RenderLight* light = r_view.scene.lights[0];
  EXPECT_NEAR(light->radius, 150, 1e-3);
  EXPECT_EQ(light->color[1], 0.5f);
  EXPECT_STREQ(light->cubemapname, "cubemaps/3");
  EXPECT_EQ(light->origin[2], 8);
  // Without the light switch there is none.
  CL_EmitEffectByNumber(CL_LookupEffectByName("glow"), 1, at, at, zero, zero, nullptr, 0, false, true);
  EXPECT_EQ(r_view.scene.light_count, 1);
}

TEST_F(EffectInfo, UnknownNumbersAreReportedToDevelopersOnly) {
  const float at[3] = {0, 0, 8}, zero[3] = {0, 0, 0};
  CL_EmitEffect(300, 1, at, at, zero, zero, nullptr, 0);
  CL_EmitEffect(40, 1, at, at, zero, zero, nullptr, 0);
  EXPECT_EQ(console_.Text().find("Unknown effect number"), std::string::npos);
  Cvar_SetQuick(&developer, "1");
  CL_EmitEffect(300, 1, at, at, zero, zero, nullptr, 0);
  CL_EmitEffect(0, 1, at, at, zero, zero, nullptr, 0);
  EXPECT_NE(console_.Text().find("Unknown effect number 300 received from server\n"), std::string::npos);
  EXPECT_NE(console_.Text().find("Unknown effect number 0 received from server\n"), std::string::npos);
  EXPECT_EQ(Particles(), 0);
}

// 4,096 records of TE_GUNSHOT with a count of 16,384 each: one ordinary
// gunshot from the server fills the store and stops, where it went on
// drawing random numbers for 67 million particles (47 seconds).
TEST_F(EffectInfo, OneServerGunshotSpawnsAtMostWhatTheStoreTakes) {
  Load("'effect TE_GUNSHOT\\ncount 16384\\n' * 4096");
  ASSERT_EQ(particleeffectinfo[4095].effectnameindex, 1);
  ServerMessage m;
  m.Byte(svc_temp_entity).Byte(2).Vector(0, 0, 16);
  const double seconds = CpuSecondsOf([&] { ClTest_Parse(m); });
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(Particles(), cl.particle_capacity);
}

// Two million lines of an unknown command (a few KB in a pack) print five
// warnings and one line counting the others: printing one a line took 15
// seconds more than loading a valid file of the same size.
TEST_F(EffectInfo, AFileOfBadLinesWarnsAFewTimesThenCountsTheRest) {
  auto reload = [&](const char* line) {
    RunPython(std::string(kPythonPrelude) + "write('kv1/effectinfo.txt', b'effect A\\n' + b'" + line +
              "\\n' * 2000000)\n");
    console_.Clear();
    CL_ReloadEffectInfo();
  };
  reload("gravity 1.00");
  EXPECT_EQ(console_.Text(), "");
  reload("frobnicate 1");
  const std::string text = console_.Text();
  EXPECT_EQ(text.rfind("effectinfo.txt:2: skipping unknown command frobnicate\n", 0), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("effectinfo.txt:6: skipping unknown command frobnicate\n"
                      "effectinfo.txt: 1999995 more warnings not shown\n"),
            std::string::npos)
      << text.substr(0, 600);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text.substr(0, 600);
  remove("kv1/effectinfo.txt");
}

}  // namespace

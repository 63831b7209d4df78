// Shader scripts written into a game directory: the first definition of a
// name wins across files, sky forms, layer roles, blend factors, modifier and
// deformation slots, the engine's water and offset-mapping lines, texture
// flags, parse errors and re-parsing after the table is freed.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/model.h"
#include "model/model_texture.h"

namespace {

// The shader table and the developer cvars are global, so each test writes its scripts, calls Load
// and then reads the table, and TearDown puts the globals back. A script written after Load is not
// seen until the table is freed or loaded again.
class ShaderScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("shader_script");
    // The model module is set up once in the process; Load starts the file system again for each
    // test's own directory.
    static bool started = false;
    if (!started) {
      started = true;
      FsTestStart({"-nohome"});
      Mod_InitBrushModels();
    }
    // The parser's warnings and redeclaration notes are developer text, and the tests compare them
    // word for word.
    Cvar_SetQuick(&developer, "1");
  }
  void TearDown() override {
    Cvar_SetQuick(&developer, "0");
    // One test turns this on to echo script lines; left on, it would add text to the output other
    // tests compare.
    Cvar_SetQuick(&developer_insane, "0");
    Mod_FreeM3Shaders();
  }
  // Writes kv1/scripts/<name>; Load parses every script again.
  void Script(const std::string& name, const std::string& text) {
    dir_->WriteFile("kv1/scripts/" + name, text);
  }
  // The file system starts first, so that the parse finds the scripts written since the last
  // start.
  void Load() {
    FsTestStart({"-nohome"});
    Mod_LoadM3Shaders();
  }
  // On a miss the test is marked as failed and gets a zeroed shader, so the checks after it can
  // still read fields without following a null pointer.
  const M3Shader& Get(const char* name) {
    const M3Shader* shader = Mod_LookupM3Shader(name);
    EXPECT_NE(shader, nullptr) << name;
    static M3Shader none{};
    return shader ? *shader : none;
  }
  std::unique_ptr<ScratchDir> dir_;
};

// Names are compared without regard to case, and a.shader is read before b.shader. The second dup
// differs in its surfaceparm and gets the longer message; the second same is identical and gets
// the short one.
TEST_F(ShaderScripts, FirstDefinitionOfANameWinsWhateverTheCase) {
  Script("a.shader", "dup\n{\n surfaceparm water\n}\nsame { cull none }\n");
  Script("b.shader", "DUP\n{\n surfaceparm lava\n}\nsame { cull none }\n");
  ConsoleCapture out;
  Load();
  EXPECT_EQ(out.Text(),
            "Shader 'DUP' already defined, ignoring mismatching redeclaration\n"
            "Shader 'same' already defined\n");
  EXPECT_EQ(Get("Dup").surfaceparms, M3SURFACEPARM_WATER);
  // The stored name keeps the spelling of the definition that won.
  EXPECT_STREQ(Get("dUp").name, "dup");
  EXPECT_EQ(Get("same").options, M3SHADER_TWOSIDED);
  EXPECT_EQ(Mod_LookupM3Shader("nothing"), nullptr);
}


// A downloaded pack's script sorts before the game's, yet the game's own
// definition wins; the pack only adds names.
TEST_F(ShaderScripts, ADownloadedPackNeverRedefinesTheGamesShaders) {
  Script("game.shader", "wall { surfaceparm water }\n");
  // The doubled backslash leaves a \n for Python to turn into a line break inside the bytes
  // literal.
  RunPython(std::string(kPythonPrelude) +
            "pk3('kv1/dlcache/a.pk3', [('scripts/a.shader', b'wall { surfaceparm lava }\\nnewone { surfaceparm lava }\\n')])\n");
  // The steps of Load are written out because the pack has to be mounted after the file system
  // starts and before the scripts are parsed.
  FsTestStart({"-nohome"});
  ASSERT_TRUE(FS_MountDownloadedPack("dlcache/a.pk3", nullptr));
  Mod_LoadM3Shaders();
  EXPECT_EQ(Get("wall").surfaceparms, M3SURFACEPARM_WATER);
  EXPECT_EQ(Get("newone").surfaceparms, M3SURFACEPARM_LAVA);
  FS_RebuildSearchPath();
}
// With 3000 names, entries have to share buckets, so a lookup must compare names and not just
// hashes. Every seventh name is asked for, 0 to 2996, with a capital S where the script has a
// small one, so the hash must ignore case as well.
TEST_F(ShaderScripts, ManyNamesShareTheTableAndAllAreFound) {
  std::string text;
  for (int i = 0; i < 3000; i++) text.append("s").append(std::to_string(i)).append(" { surfaceparm nodraw }\n");
  Script("many.shader", text);
  Load();
  for (int i = 0; i < 3000; i += 7) {
    std::string name = std::string("S").append(std::to_string(i));
    const M3Shader* shader = Mod_LookupM3Shader(name.c_str());
    ASSERT_NE(shader, nullptr) << name;
    EXPECT_EQ(strcasecmp(shader->name, name.c_str()), 0);
  }
}

// The table is not cleared when it is made: empty buckets still read as empty.
TEST_F(ShaderScripts, LookupsMissOverUnclearedMemory) {
  Script("few.shader", "one { surfaceparm nodraw }\ntwo { surfaceparm water }\n");
  // Needed just while the table is allocated. A bucket that was left unset would then hold 0xAF
  // bytes and be taken for an entry.
  Cvar_SetQuick(&developer_memorydebug, "1");  // fresh blocks are filled with 0xAF
  Load();
  Cvar_SetQuick(&developer_memorydebug, "0");
  EXPECT_EQ(Get("two").surfaceparms, M3SURFACEPARM_WATER);
  // Many absent names reach many different buckets, most of them empty with two shaders in the
  // table.
  for (int i = 0; i < 3000; i++) {
    std::string name = "absent" + std::to_string(i);
    ASSERT_EQ(Mod_LookupM3Shader(name.c_str()), nullptr) << name;
  }
}

// A dash or a number in the first place of skyparms still makes the shader a sky, but gives no
// box. A bare skyparms line is ignored altogether, so short does not even get the sky bit.
TEST_F(ShaderScripts, SkyForms) {
  Script("sky.shader",
         "dash { skyparms - 512 - }\n"
         "named { skyparms env/space 512 - }\n"
         "number { skyparms 512 - - }\n"
         "plain { sky env/night }\n"
         "short { skyparms }\n");
  Load();
  struct Case {
    const char* name;
    uint32_t sky;
    const char* box;
  } cases[] = {
      {"dash", M3SURFACEPARM_SKY, ""},     {"named", M3SURFACEPARM_SKY, "env/space"},
      {"number", M3SURFACEPARM_SKY, ""},   {"plain", M3SURFACEPARM_SKY, "env/night"},
      {"short", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.name).surfaceparms & M3SURFACEPARM_SKY, c.sky) << c.name;
    EXPECT_STREQ(Get(c.name).skyboxname, c.box) << c.name;
  }
}

TEST_F(ShaderScripts, LayerRolesAndADroppedThirdLayer) {
  const std::string two =
      " {\n  map $lightmap\n }\n"
      " {\n  map textures/wall\n  blendfunc GL_DST_COLOR GL_ZERO\n }\n";
  Script("a.shader", "lit\n{\n" + two + "}\n" +
                         "terrain {\n { map textures/rock }\n"
                         " { map textures/grass\n blendfunc blend\n alphagen vertex\n"
                         " }\n}\n" +
                         "single { { map textures/one } }\n");
  // The same shader with a third layer that would mark vertex alpha.
  Script("b.shader", "LIT\n{\n" + two + " {\n  map textures/other\n  alphagen vertex\n  rgbgen vertex\n }\n}\n");
  ConsoleCapture out;
  Load();
  // The short message is the proof that the third layer was dropped: had it left a trace in the
  // parsed shader, the two definitions would differ and the message would speak of a mismatch.
  EXPECT_EQ(out.Text(), "Shader 'LIT' already defined\n");

  const M3Shader& lit = Get("lit");
  EXPECT_EQ(lit.layer_count, 2);
  // The lightmap layer cannot be the primary one, so the wall texture in layer 1 is, and lighting
  // is set instead.
  EXPECT_EQ(lit.primary_layer, 1);
  EXPECT_EQ(lit.background_layer, -1);
  EXPECT_EQ(lit.lighting, 1);
  EXPECT_EQ(lit.later_vertexalpha, 0);
  ASSERT_EQ(lit.layers[1].frame_count, 1);
  EXPECT_STREQ(lit.layers[1].texture_names[0], "textures/wall");
  EXPECT_EQ(lit.layers[1].blendfunc[0], 0x306);
  EXPECT_EQ(lit.layers[1].blendfunc[1], 0);
  // A plain map is an animation of one frame at rate 1.
  EXPECT_EQ(lit.layers[1].framerate, 1);

  const M3Shader& terrain = Get("terrain");
  // The second layer blends over the first by vertex alpha, so the first becomes the background
  // and the second the primary layer. The vertex alpha is noted in later_vertexalpha because it is
  // not on layer 0.
  EXPECT_EQ(terrain.background_layer, 0);
  EXPECT_EQ(terrain.primary_layer, 1);
  EXPECT_EQ(terrain.later_vertexalpha, 1);
  EXPECT_EQ(terrain.vertexalpha, 0);
  EXPECT_EQ(terrain.lighting, 0);

  const M3Shader& single = Get("single");
  EXPECT_EQ(single.primary_layer, 0);
  EXPECT_EQ(single.background_layer, -1);
  // The layer has no tcgen line, so 1 is the default kind.
  EXPECT_EQ(single.layers[0].tcgen.kind, 1);
}

// An unknown factor name reads as 1. An unknown single word and a line with three factors leave
// the default 1, 0: the last row would give 1, 1 if its first two words were used.
TEST_F(ShaderScripts, BlendFactorLines) {
  struct Case {
    const char* line;
    int32_t source, dest;
  } cases[] = {
      {"blendfunc GL_DST_COLOR GL_ZERO", 0x306, 0},
      {"blendfunc GL_BOGUS GL_ZERO", 1, 0},
      {"blendFunc gl_src_alpha GL_ONE_MINUS_SRC_ALPHA", 0x302, 0x303},
      {"blendfunc add", 1, 1},
      {"blendfunc filter", 0x306, 0},
      {"blendfunc blend", 0x302, 0x303},
      {"blendfunc other", 1, 0},
      {"blendfunc GL_ONE GL_ONE GL_ONE", 1, 0},
  };
  std::string text;
  // The shaders are named b0 to b7 after their row, so the second loop can find each one by index.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    text.append("b").append(std::to_string(i)).append(" {\n {\n map x\n ").append(cases[i].line).append("\n }\n}\n");
  Script("blend.shader", text);
  Load();
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const M3Shader& shader = Get(std::string("b").append(std::to_string(i)).c_str());
    EXPECT_EQ(shader.layers[0].blendfunc[0], cases[i].source) << cases[i].line;
    EXPECT_EQ(shader.layers[0].blendfunc[1], cases[i].dest) << cases[i].line;
  }
}

// A layer holds eight modifiers and a shader four deformations. The ninth modifier, rotate, is
// dropped with a warning; the fifth deformation, bulge, is dropped without one.
TEST_F(ShaderScripts, ModifierAndDeformationSlots) {
  std::string scrolls;
  for (int i = 0; i < 8; i++) scrolls += "  tcmod scroll " + std::to_string(i) + " 0\n";
  Script("slots.shader",
         "mods {\n {\n" + scrolls +
             "  tcmod rotate 5\n }\n"
             " {\n  tcmod wobble 1 2 3 4 5 6\n  tcmod stretch sin 0.5 1 0 2\n  tcmod scale 2 3\n }\n}\n"
             "deforms {\n"
             " deformvertexes wave 100 sin 0 1 0 0.5\n"
             " deformVertexes move 0 0 3 triangle 0 5 0 1\n"
             " deformvertexes wave 10 wobble 0 1 0 1\n"
             " deformvertexes autosprite\n"
             " deformvertexes bulge 1 2 3\n"
             "}\n");
  ConsoleCapture out;
  Load();
  EXPECT_EQ(out.Text(),
            "scripts/slots.shader parsing warning: too many tcmods on one layer\n"
            "scripts/slots.shader parsing warning: unknown tcmod mode wobble\n"
            "Mod_LoadM3Shaders: unknown wavefunc wobble\n");

  const M3Shader& mods = Get("mods");
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(mods.layers[0].tcmods[i].kind, 4);
    EXPECT_EQ(mods.layers[0].tcmods[i].params[0], i);
  }
  const M3TcMod* second = mods.layers[1].tcmods;
  EXPECT_EQ(second[0].kind, 5);  // the unknown mode left its slot free
  EXPECT_EQ(second[0].wavefunc, 4);
  // The four numbers after the function name fill waveparams in order: 0.5 1 0 2.
  EXPECT_EQ(second[0].waveparams[0], 0.5f);
  EXPECT_EQ(second[0].waveparams[3], 2);
  // The wobble line ended in 6, its sixth number, which would show up here if the slot had not
  // been cleared.
  EXPECT_EQ(second[0].params[5], 0);  // nothing of the unknown line is left in the slot
  EXPECT_EQ(second[1].kind, 3);
  EXPECT_EQ(second[1].params[1], 3);
  EXPECT_EQ(second[2].kind, 0);

  const M3Deform* d = Get("deforms").deforms;
  EXPECT_EQ(d[0].kind, 13);
  // The script's 100 is kept as written, not inverted or scaled.
  EXPECT_EQ(d[0].params[0], 100);
  EXPECT_EQ(d[0].params[1], 0);
  EXPECT_EQ(d[0].params[2], 0);
  EXPECT_EQ(d[0].wavefunc, 4);
  EXPECT_EQ(d[0].waveparams[0], 0);
  EXPECT_EQ(d[0].waveparams[1], 1);
  EXPECT_EQ(d[0].waveparams[2], 0);
  EXPECT_EQ(d[0].waveparams[3], 0.5f);
  EXPECT_EQ(d[1].kind, 15);
  EXPECT_EQ(d[1].params[2], 3);
  EXPECT_EQ(d[1].wavefunc, 6);
  EXPECT_EQ(d[1].waveparams[1], 5);
  EXPECT_EQ(d[2].kind, 13);
  // An unknown wave function does not free the slot as an unknown tcmod does: the deformation
  // stays, with function 0.
  EXPECT_EQ(d[2].wavefunc, 0);
  EXPECT_EQ(d[3].kind, 2);  // the fifth line found no free slot
}

// The five bad lines have, in order, a width of 0, a height of 0.5, a frame time of 0, a negative
// time and no time at all. Each one gives the same message, and the two good lines after them take
// slots 0 and 1.
TEST_F(ShaderScripts, PageModifiersThatWouldDivideByZeroAreRefused) {
  Cvar_SetQuick(&developer, "0");  // the refusal is not developer text
  Script("page.shader",
         "pages {\n {\n"
         "  tcmod page 0 4 0.5\n"
         "  tcmod page 4 0.5 0.5\n"
         "  tcmod page 4 4 0\n"
         "  tcmod page 4 4 -1\n"
         "  tcmod page 4 4\n"
         "  tcmod page 2 3 0.25\n"
         "  tcmod scroll 1 0\n"
         " }\n}\n");
  ConsoleCapture out;
  Load();
  std::string refusal =
      "scripts/page.shader parsing error: tcmod page needs a width and height of at least 1 and a positive frame "
      "time\n";
  std::string five;
  for (int i = 0; i < 5; i++) five += refusal;
  EXPECT_EQ(out.Text(), five);
  const M3TcMod* mods = Get("pages").layers[0].tcmods;
  EXPECT_EQ(mods[0].kind, 8);  // the refused lines left no slot behind
  EXPECT_EQ(mods[0].params[0], 2);
  EXPECT_EQ(mods[0].params[1], 3);
  EXPECT_EQ(mods[0].params[2], 0.25f);
  EXPECT_EQ(mods[1].kind, 4);
  EXPECT_EQ(mods[2].kind, 0);
}

// The prefixes nf, nf_ and NF_ are read alike. The water line takes eleven numbers: two reflection
// limits, the refraction and reflection factors, three numbers for each colour and the alpha. It
// comes after nfrefract, so its 0.5 replaces the factor 0.3.
TEST_F(ShaderScripts, EngineWaterAndOffsetMappingLines) {
  Script("water.shader",
         "pool {\n"
         " nfrefract 0.3 1 1 1\n"
         " nf_water 0.1 0.9 0.5 0.6 1 0.5 0.25 0.2 0.4 0.8 0.7\n"
         " nfoffsetmapping relief 2\n"
         " nfglossintensitymod 3\n"
         " NF_glossexponentmod 4\n"
         " nfreflectcube env/cube\n"
         "}\n"
         "glass {\n nfreflect 0.5 1 0 0 0.25\n nfoffsetmapping bogus 3\n nfwater 1 2\n}\n"
         "defaults { }\n");
  Load();
  const M3Shader& pool = Get("pool");
  EXPECT_EQ(pool.options, M3SHADER_WATER);  // water clears refraction
  EXPECT_FLOAT_EQ(pool.reflectmin, 0.1f);
  EXPECT_FLOAT_EQ(pool.reflectmax, 0.9f);
  EXPECT_FLOAT_EQ(pool.refractfactor, 0.5f);
  EXPECT_FLOAT_EQ(pool.reflectfactor, 0.6f);
  EXPECT_FLOAT_EQ(pool.refractcolor[1], 0.5f);
  // The water line gives three numbers for the colour, so the fourth is filled with 1.
  EXPECT_FLOAT_EQ(pool.refractcolor[3], 1);
  EXPECT_FLOAT_EQ(pool.reflectcolor[2], 0.8f);
  EXPECT_FLOAT_EQ(pool.wateralpha, 0.7f);
  EXPECT_EQ(pool.offsetmapping, 3);
  EXPECT_EQ(pool.offsetscale, 2);
  EXPECT_EQ(pool.specularscalemod, 3);
  EXPECT_EQ(pool.specularpowermod, 4);
  EXPECT_STREQ(pool.reflectcube_name, "env/cube");

  const M3Shader& glass = Get("glass");
  EXPECT_EQ(glass.options, M3SHADER_REFLECTION);  // the short nfwater line is ignored
  // nfreflect takes a factor and then four colour numbers, the last being 0.25 here.
  EXPECT_FLOAT_EQ(glass.reflectcolor[3], 0.25f);
  EXPECT_EQ(glass.offsetmapping, 1);  // an unknown mode keeps the default
  // The scale is taken even though the mode word before it was not known.
  EXPECT_EQ(glass.offsetscale, 3);

  // An empty body is a valid shader, and its fields show the values a script starts from.
  const M3Shader& defaults = Get("defaults");
  EXPECT_EQ(defaults.layer_count, 0);
  EXPECT_EQ(defaults.reflectmax, 1);
  EXPECT_EQ(defaults.reflectcolor[0], 1);
  EXPECT_EQ(defaults.wateralpha, 1);
  EXPECT_EQ(defaults.offsetmapping, 1);
}

TEST_F(ShaderScripts, TextureFlagsImagesAndSurfaceParameters) {
  Script("flags.shader",
         "anim {\n nomipmaps\n surfaceparm nonsolid\n surfaceparm Slick\n surfaceparm\n"
         " { animmap 8 a b c }\n { clampmap textures/x }\n}\n"
         "sharp {\n nopicmip\n { animclampmap 2 p q\n rgbgen lightingdiffuse }\n}\n");
  Load();
  const M3Shader& anim = Get("anim");
  // nomipmaps is stored among the surface parameters, whereas nopicmip below goes into options.
  // Slick is matched in any case, and a surfaceparm line without a word adds nothing.
  EXPECT_EQ(anim.surfaceparms, M3SURFACEPARM_NOMIPMAPS | M3SURFACEPARM_NONSOLID | M3SURFACEPARM_SLICK);
  ASSERT_EQ(anim.layers[0].frame_count, 3);
  EXPECT_EQ(anim.layers[0].framerate, 8);
  EXPECT_STREQ(anim.layers[0].texture_names[2], "c");
  // nomipmaps is a line of the shader, not of a layer, and takes the mipmap flag from both layers.
  EXPECT_EQ(anim.layers[0].texture_flags, TEXF_ALPHA | TEXF_PICMIP | TEXF_COMPRESS);
  EXPECT_EQ(anim.layers[1].clamp, 1);
  EXPECT_EQ(anim.layers[1].texture_flags, TEXF_ALPHA | TEXF_PICMIP | TEXF_COMPRESS | TEXF_CLAMP);

  const M3Shader& sharp = Get("sharp");
  EXPECT_EQ(sharp.options, M3SHADER_NOPICMIP);
  EXPECT_EQ(sharp.layers[0].clamp, 0);
  EXPECT_EQ(sharp.layers[0].frame_count, 2);
  // nopicmip removes the compress flag together with the picmip flag.
  EXPECT_EQ(sharp.layers[0].texture_flags, TEXF_ALPHA | TEXF_MIPMAP);
  // There is no lightmap layer here; rgbgen lightingdiffuse sets lighting as well.
  EXPECT_EQ(sharp.lighting, 1);
}

// An unknown word costs a warning and the shader stays. A missing opening brace ends the parsing
// of that file, so later is lost along with bad, while good, parsed before it, remains and
// b.shader is still read.
TEST_F(ShaderScripts, ParseErrorsAndWarnings) {
  Script("a.shader",
         "good { surfaceparm bogus }\n"
         "bad surfaceparm water }\n"
         "later { }\n");
  Script("b.shader",
         "gens {\n { rgbgen sparkle\n alphagen glow\n tcgen sphere\n rgbgen wave sin 0 1 0 1 }\n"
         " { alphagen wave square 0.2 }\n}\n");
  ConsoleCapture out;
  Load();
  EXPECT_EQ(out.Text(),
            "scripts/a.shader parsing warning: unknown surfaceparm \"bogus\"\n"
            "scripts/a.shader parsing error - expected \"{\", found \"surfaceparm\"\n"
            "scripts/b.shader parsing warning: unknown rgbgen sparkle\n"
            "scripts/b.shader parsing warning: unknown alphagen glow\n"
            "scripts/b.shader parsing warning: unknown tcgen mode sphere\n");
  EXPECT_NE(Mod_LookupM3Shader("good"), nullptr);
  EXPECT_EQ(Mod_LookupM3Shader("bad"), nullptr);
  EXPECT_EQ(Mod_LookupM3Shader("later"), nullptr);
  const M3Shader& gens = Get("gens");
  // The unknown sparkle was skipped and the later rgbgen wave of the same layer counts. The wave
  // kind is 9 for colour but 8 for alpha below, so the two sets of numbers must not be mixed.
  EXPECT_EQ(gens.layers[0].rgbgen.kind, 9);
  EXPECT_EQ(gens.layers[0].rgbgen.wavefunc, 4);
  EXPECT_EQ(gens.layers[0].rgbgen.waveparams[1], 1);
  EXPECT_EQ(gens.layers[1].alphagen.kind, 8);
  EXPECT_EQ(gens.layers[1].alphagen.wavefunc, 5);
  // The alpha wave line gives one number where the function takes four, and is still accepted.
  EXPECT_FLOAT_EQ(gens.layers[1].alphagen.waveparams[0], 0.2f);
}

// The brace after twosided must end the shader and not count as a word of the line; otherwise next
// would be read as part of e. The echo names the shader, followed by the layer number for lines
// inside a layer.
TEST_F(ShaderScripts, EchoedLinesAndABraceEndingALine) {
  Script("echo.shader", "e {\n cull twosided }\nnext {\n { map x y }\n}\n");
  Cvar_SetQuick(&developer_insane, "1");
  ConsoleCapture out;
  Load();
  EXPECT_EQ(out.Text(), "e:  cull twosided\nnext 0:  map x y\n");
  EXPECT_EQ(Get("e").options, M3SHADER_TWOSIDED);
  ASSERT_EQ(Get("next").layers[0].frame_count, 1);  // words past the second are not looked at
  EXPECT_STREQ(Get("next").layers[0].texture_names[0], "x");
}

TEST_F(ShaderScripts, FreedTableIsParsedAgainOnLookup) {
  Script("a.shader", "one { surfaceparm lava }\n");
  Load();
  EXPECT_TRUE(Mod_M3ShadersLoaded());
  EXPECT_EQ(Get("one").surfaceparms, M3SURFACEPARM_LAVA);
  Script("a.shader", "one { surfaceparm slime }\n");
  // The changed file is not noticed while a table is loaded.
  EXPECT_EQ(Get("one").surfaceparms, M3SURFACEPARM_LAVA);  // kept until freed
  Mod_FreeM3Shaders();
  EXPECT_FALSE(Mod_M3ShadersLoaded());
  // The lookup itself parses the scripts when no table is loaded, without a call to
  // Mod_LoadM3Shaders.
  EXPECT_EQ(Get("one").surfaceparms, M3SURFACEPARM_SLIME);
}

}  // namespace

// The built-in shader program on render path 2 under Xvfb: every mode and
// feature switch compiles on Mesa, the dumped file, fallbacks of a broken
// replacement with the compile log's line, a downloaded pack's copy refused,
// one glUseProgram per change (recording stand-ins on the GL entries) and
// r_glsl_restart.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "fs/fs.h"
#include "host/host_test_support.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shader.h"
#include "render/r_textures.h"
#include "window_support.h"

namespace {
// The path is chosen on the command line, so no video restart is needed. The check is an EXPECT
// because an ASSERT cannot be used in a function that returns a value.
const ScratchDir& StartShaderPath(const char* name) {
  const ScratchDir& dir = HostTest_StartEngine(name, {"-window", "+vid_gl20", "1", "+gl_paranoid", "1"});
  EXPECT_EQ(R_RenderPath, RENDERPATH_SHADER);
  return dir;
}

// Takes the first argument out of a parameter pack, converted to unsigned so that one vector type
// serves the different signatures.
template <typename T, typename... Rest>
unsigned First(T first, Rest...) {
  return static_cast<unsigned>(first);
}

// Counts calls of one GL entry point while it lives, passing them on.
template <typename Signature>
struct Recorder;
template <typename R, typename... A>
struct Recorder<R(A...)> {
  // The statics belong to the signature, not to the object or the entry point. Two live recorders
  // of one signature would share them, and the second would save Record itself as the real
  // function and call itself without end. Keep one per signature at a time.
  static inline R (*real)(A...);
  static inline int calls;
  static inline std::vector<unsigned> first_args;
  void** variable;
  // Static, so its address is a plain function pointer that can stand in the GL entry variable.
  static R Record(A... args) {
    calls++;
    // Decided at compile time because glCreateProgramObjectARB takes no arguments, and First()
    // with an empty pack would not compile.
    if constexpr (sizeof...(A) > 0) first_args.push_back(First(args...));
    return real(args...);
  }
  // The real pointer is saved before the variable is overwritten, since Record needs it from the
  // first call on. The counters are static and outlive the object, so they are cleared here.
  explicit Recorder(const char* name) : variable(GL_EntryVariable(name)) {
    real = reinterpret_cast<R (*)(A...)>(*variable);
    calls = 0;
    first_args.clear();
    *variable = reinterpret_cast<void*>(&Record);
  }
  // Puts the real entry back at the end of the scope, also when an ASSERT leaves the test early.
  ~Recorder() { *variable = reinterpret_cast<void*>(real); }
};

using UseProgramRecorder = Recorder<void(unsigned)>;
using CreateProgramRecorder = Recorder<unsigned()>;
using CreateShaderRecorder = Recorder<unsigned(unsigned)>;
using UniformMatrixRecorder = Recorder<void(int, int, unsigned char, const float*)>;

std::string Prefix(const std::string& text, size_t n) { return text.substr(0, std::min(n, text.size())); }
}  // namespace

TEST(WindowShader, EveryModeAndSwitchCompiles) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartShaderPath("window_shader_modes");
  // Permutation 0, each switch alone, and the combinations the set-ups make.
  std::vector<uint32_t> permutations = {0,         0x1001,    0x5001,     0x10400,   0x30000,   0x1401,
                                        0x4001461, 0x8000402, 0x10008001, 0x1240201, 0xA40000,  0x1300000,
                                        0x1500000, 0x880000,  0x2340000,  0x2B00000, 0x2D00000, 0x2A11};
  for (int bit = 0; bit < SHADERPERMUTATION_COUNT; bit++) permutations.push_back(1u << bit);
  ConsoleCapture console;
  for (int mode = 0; mode < SHADERMODE_COUNT; mode++)
    for (uint32_t permutation : permutations) {
      R_UseShaderPermutation(mode, permutation);
      ASSERT_NE(r_shader_current, nullptr);
      // A variant that fails to compile is replaced by one with fewer switches, so an unchanged
      // permutation shows that the requested one was built.
      EXPECT_EQ(r_shader_current->permutation, permutation) << "mode " << mode << " fell back from " << permutation;
      EXPECT_NE(r_shader_current->program, 0u) << "mode " << mode << " permutation " << permutation;
    }
  // One capture spans the whole loop. Searching for the compile log catches warnings too, which
  // would not change the permutation.
  std::string text = console.Text();
  EXPECT_EQ(text.find("failed!"), std::string::npos) << text;
  EXPECT_EQ(text.find("compile log"), std::string::npos) << text;
  EXPECT_EQ(text.find("OpenGL error"), std::string::npos) << text;
}

TEST(WindowShader, DepthModeHasAVertexStageOnly) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartShaderPath("window_shader_depth");
  // Installed before the first selection, because shader objects are created when a variant is
  // first selected. A second selection of the same variant would record nothing.
  CreateShaderRecorder shaders("glCreateShaderObjectARB");
  R_UseShaderPermutation(SHADERMODE_DEPTH_OR_SHADOW, 0);
  EXPECT_EQ(shaders.first_args, (std::vector<unsigned>{0x8B31}));  // vertex
  shaders.first_args.clear();
  R_UseShaderPermutation(SHADERMODE_FLATCOLOR, 0);
  EXPECT_EQ(shaders.first_args, (std::vector<unsigned>{0x8B31, 0x8B30}));  // vertex, fragment
  ASSERT_NE(r_shader_current, nullptr);
  // The samplers' units are set once at link time.
  EXPECT_GE(r_shader_current->loc_Texture_Color, 0);
  // The flat-colour variant has no lightmap sampler, and GL reports a missing uniform as location
  // -1.
  EXPECT_EQ(r_shader_current->loc_Texture_Lightmap, -1);
}

TEST(WindowShader, SamplersAreSetToTheirUnitsOnceAtLink) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartShaderPath("window_shader_units");
  struct Set {
    int location, unit;
  };
  static std::vector<Set> sets;
  static void (*real)(int, int) = reinterpret_cast<void (*)(int, int)>(*GL_EntryVariable("glUniform1iARB"));
  *GL_EntryVariable("glUniform1iARB") = reinterpret_cast<void*>(+[](int location, int unit) {
    sets.push_back({location, unit});
    real(location, unit);
  });
  // Gives the unit of the first recorded call for a location, or -1 if it was not set. Locations
  // are numbered per program, so the list must hold the calls of one program at a time.
  auto unit_of = [](int location) {
    for (const Set& s : sets)
      if (s.location == location) return s.unit;
    return -1;
  };
  // The two 2D-style shadow maps move to unit 15 with the ortho switch.
  R_UseShaderPermutation(SHADERMODE_LIGHTSOURCE, SHADERPERMUTATION_SHADOWMAP2D | SHADERPERMUTATION_CUBEFILTER);
  // This variant lacks the ortho switch, so its 2D shadow map sits on unit 11; the lightmap
  // variant below has the switch and gets 15.
  ShaderPermutation* light = r_shader_current;
  EXPECT_EQ(unit_of(light->loc_Texture_ShadowMap2D), 11);
  EXPECT_EQ(unit_of(light->loc_Texture_Cube), 10);
  EXPECT_EQ(unit_of(light->loc_Texture_Attenuation), 9);
  EXPECT_EQ(unit_of(light->loc_Texture_Color), 1);
  // The next program may reuse the same location numbers, and the old entries would be found
  // first.
  sets.clear();
  R_UseShaderPermutation(SHADERMODE_LIGHTMAP, SHADERPERMUTATION_SHADOWMAPORTHO | SHADERPERMUTATION_SHADOWMAP2D);
  EXPECT_EQ(unit_of(r_shader_current->loc_Texture_ShadowMap2D), 15);
  EXPECT_EQ(unit_of(r_shader_current->loc_Texture_Lightmap), 9);
  // Selecting again sets no sampler.
  sets.clear();
  // The other variant is current, so this selection has to bind a program again. The sampler units
  // are kept in the program object and need no second upload.
  R_UseShaderPermutation(SHADERMODE_LIGHTSOURCE, SHADERPERMUTATION_SHADOWMAP2D | SHADERPERMUTATION_CUBEFILTER);
  EXPECT_TRUE(sets.empty());
  *GL_EntryVariable("glUniform1iARB") = reinterpret_cast<void*>(real);
}

TEST(WindowShader, ReselectionCompilesOnceAndBindsOnce) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartShaderPath("window_shader_reselect");
  // The three recorders have different signatures, so their static counters do not mix.
  CreateProgramRecorder creates("glCreateProgramObjectARB");
  UseProgramRecorder uses("glUseProgramObjectARB");
  UniformMatrixRecorder matrices("glUniformMatrix4fvARB");
  R_UseShaderPermutation(SHADERMODE_LIGHTMAP, 0x10400);
  // The number of matrix uploads depends on which matrices the variant uses, so it is measured on
  // the first selection and not written as a constant.
  int matrices_first = matrices.calls;
  EXPECT_GE(matrices_first, 1);
  R_UseShaderPermutation(SHADERMODE_LIGHTMAP, 0x10400);
  EXPECT_EQ(creates.calls, 1);
  EXPECT_EQ(uses.calls, 1);
  EXPECT_EQ(matrices.calls, 2 * matrices_first);  // the per-draw matrices are set again
  // Another variant binds its own program; coming back binds again.
  R_UseShaderPermutation(SHADERMODE_GENERIC, 0);
  // Counting through: the first selection creates and binds, the second does neither, the generic
  // variant creates and binds, and this one only binds. That makes 2 creations and 3 bindings.
  R_UseShaderPermutation(SHADERMODE_LIGHTMAP, 0x10400);
  EXPECT_EQ(creates.calls, 2);
  EXPECT_EQ(uses.calls, 3);
}

TEST(WindowShader, RestartForgetsTheVariants) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartShaderPath("window_shader_restart");
  R_UseShaderPermutation(SHADERMODE_FLATCOLOR, 0);
  // A copy, because the restart forgets the variants and the pointer must not be read afterwards.
  ShaderPermutation before = *r_shader_current;
  ASSERT_NE(before.program, 0u);
  // The recorders start after the first selection, so they count what the restart and the
  // selection after it do.
  CreateProgramRecorder creates("glCreateProgramObjectARB");
  UseProgramRecorder uses("glUseProgramObjectARB");
  Window_Console("r_glsl_restart\n");
  EXPECT_EQ(r_shader_current, nullptr);
  EXPECT_EQ(uses.first_args, (std::vector<unsigned>{0}));  // the bound program was deleted
  R_UseShaderPermutation(SHADERMODE_FLATCOLOR, 0);
  // One new program for a variant that existed before the restart shows that it was compiled again
  // and not taken from the old set.
  EXPECT_EQ(creates.calls, 1);
  EXPECT_NE(r_shader_current->program, 0u);
}

TEST(WindowShader, DumpWritesTheCommentBlockAndTheTextThatThenLoads) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartShaderPath("window_shader_dump");
  EXPECT_EQ(Window_Console("r_glsl_dumpshader\n"), "glsl/default.glsl written\n");
  std::string file = dir.ReadFile("kv1/glsl/default.glsl");
  std::string head =
      "/* The engine may define the following macros:\n#define VERTEX_SHADER\n#define GEOMETRY_SHADER\n"
      "#define FRAGMENT_SHADER\n#define MODE_GENERIC\n#define MODE_POSTPROCESS\n#define MODE_DEPTH_OR_SHADOW\n"
      "#define MODE_FLATCOLOR\n#define MODE_VERTEXCOLOR\n#define MODE_LIGHTMAP\n"
      "#define MODE_LIGHTDIRECTIONMAP_MODELSPACE\n#define MODE_LIGHTDIRECTIONMAP_TANGENTSPACE\n"
      "#define MODE_LIGHTDIRECTION\n#define MODE_LIGHTSOURCE\n#define MODE_REFRACTION\n#define MODE_WATER\n"
      "#define MODE_SHOWDEPTH\n#define MODE_DEFERREDGEOMETRY\n#define MODE_DEFERREDLIGHTSOURCE\n"
      "#define USEDIFFUSE\n#define USEVERTEXTEXTUREBLEND\n#define USEVIEWTINT\n#define USECOLORMAPPING\n"
      "#define USESATURATION\n#define USEFOGINSIDE\n#define USEFOGOUTSIDE\n#define USEFOGHEIGHTTEXTURE\n"
      "#define USEGAMMARAMPS\n#define USECUBEFILTER\n#define USEGLOW\n#define USEBLOOM\n#define USESPECULAR\n"
      "#define USEPOSTPROCESSING\n#define USEEXACTSPECULARMATH\n#define USEREFLECTION\n#define USEOFFSETMAPPING\n"
      "#define USEOFFSETMAPPING_RELIEFMAPPING\n#define USESHADOWMAPRECT\n#define USESHADOWMAPCUBE\n"
      "#define USESHADOWMAP2D\n#define USESHADOWMAPPCF 1\n#define USESHADOWMAPPCF 2\n#define USESHADOWSAMPLER\n"
      "#define USESHADOWMAPVSDCT\n#define USESHADOWMAPORTHO\n#define USEDEFERREDLIGHTMAP\n#define USEALPHAKILL\n"
      "#define USEREFLECTCUBE\n*/\n";
  EXPECT_EQ(Prefix(file, head.size()), head);
  // The rest of the file must equal the built-in text byte for byte. The min keeps substr from
  // throwing when the file is shorter than the comment block.
  EXPECT_EQ(file.substr(std::min(head.size(), file.size())), R_Shader_BuiltinText());
  // The next restart compiles every mode from the written file.
  Cvar_SetQuickFloat(&developer, 1);
  // The restart itself compiles nothing; the variants are built on selection. The output of the
  // restart and of each mode is therefore gathered in one string before the searches.
  std::string text = Window_Console("r_glsl_restart\n");
  for (int mode = 0; mode < SHADERMODE_COUNT; mode++) {
    ConsoleCapture console;
    R_UseShaderPermutation(mode, 0);
    text += console.Text();
    EXPECT_NE(r_shader_current->program, 0u) << mode;
  }
  Cvar_SetQuickFloat(&developer, 0);
  EXPECT_NE(text.find("Loading shaders from file glsl/default.glsl...\n"), std::string::npos) << text;
  EXPECT_NE(text.find("GLSL shader glsl/default.glsl flatcolor compiled.\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("failed!"), std::string::npos) << text;

  // A write that fails part way leaves no cut file behind.
  {
    // The limit is smaller than the dump, so the write breaks off part way. The complete file of
    // the first dump does not survive this either, as the empty read below shows.
    FileSizeLimit limit(4096);
    EXPECT_EQ(Window_Console("r_glsl_dumpshader\n"), "failed to write to glsl/default.glsl\n");
  }
  EXPECT_EQ(dir.ReadFile("kv1/glsl/default.glsl"), "");
  // A directory of that name cannot be replaced by the file.
  std::remove((dir.Path() + "/kv1/glsl/default.glsl").c_str());
  // Writing a file below that name turns default.glsl into a directory, which is why a plain file
  // of that name has to be removed first.
  dir.WriteFile("kv1/glsl/default.glsl/keep", "");
  EXPECT_EQ(Window_Console("r_glsl_dumpshader\n"), "failed to write to glsl/default.glsl\n");
}

TEST(WindowShader, BrokenReplacementFallsBackFeatureByFeatureWithItsLogLine) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartShaderPath("window_shader_broken");
  // Broken only with the specular switch, on line 3 of the text.
  std::string text = R_Shader_BuiltinText();
  dir.WriteFile("kv1/glsl/default.glsl", "// replacement\n#ifdef USESPECULAR\nnot glsl at all;\n#endif\n" + text);
  Window_Console("r_glsl_restart\n");
  ConsoleCapture console;
  // The request is 0x1001. Without specular the broken line is skipped by the preprocessor, so the
  // fallback to 0x1 compiles.
  R_UseShaderPermutation(SHADERMODE_GENERIC, SHADERPERMUTATION_SPECULAR | SHADERPERMUTATION_DIFFUSE);
  ASSERT_NE(r_shader_current, nullptr);
  EXPECT_EQ(r_shader_current->permutation, SHADERPERMUTATION_DIFFUSE);  // 0x1000 dropped first
  EXPECT_NE(r_shader_current->program, 0u);
  std::string log = console.Text();
  Window_ExpectInOrder(log, {"vertex shader compile log:\n", "0:34(",
                             "(line offset for any above warnings/errors: 31)\n",
                             "GLSL shader glsl/default.glsl generic diffuse specular failed!  some features may not "
                             "work properly.\n"});
  // The failed variant is not compiled again.
  console.Clear();
  // The same request now finds the stored result of the fallback, so nothing is printed and a
  // broken file does not cost a compile per draw.
  R_UseShaderPermutation(SHADERMODE_GENERIC, SHADERPERMUTATION_SPECULAR | SHADERPERMUTATION_DIFFUSE);
  EXPECT_EQ(console.Text(), "");

  // Broken with either switch: both are dropped, highest first.
  dir.WriteFile("kv1/glsl/default.glsl", "#if defined(USESPECULAR) || defined(USEDIFFUSE)\nnot glsl;\n#endif\n" + text);
  Window_Console("r_glsl_restart\n");
  // Drops the restart's own output so that the search below sees the messages of this selection.
  console.Clear();
  R_UseShaderPermutation(SHADERMODE_GENERIC, SHADERPERMUTATION_SPECULAR | SHADERPERMUTATION_DIFFUSE);
  // Trace: 0x1001 fails, 0x1 still has the diffuse switch and fails, and 0 skips the bad line and
  // compiles.
  EXPECT_EQ(r_shader_current->permutation, 0u);
  EXPECT_NE(r_shader_current->program, 0u);
  Window_ExpectInOrder(console.Text(), {"GLSL shader glsl/default.glsl generic diffuse specular failed!",
                                        "GLSL shader glsl/default.glsl generic diffuse failed!"});

  // Nothing compiles: fixed-function output, no program bound.
  dir.WriteFile("kv1/glsl/default.glsl", "not glsl at all;\n");
  Window_Console("r_glsl_restart\n");
  UseProgramRecorder uses("glUseProgramObjectARB");
  console.Clear();
  R_UseShaderPermutation(SHADERMODE_LIGHTMAP, SHADERPERMUTATION_GLOW);
  EXPECT_EQ(r_shader_current->permutation, 0u);
  // The current variant is not null even now; program 0 marks it as unusable, so callers can read
  // its fields without a null test.
  EXPECT_EQ(r_shader_current->program, 0u);
  // Either no binding call was made, because program 0 was bound already, or the last one bound 0.
  EXPECT_TRUE(uses.first_args.empty() || uses.first_args.back() == 0u);
  Window_ExpectInOrder(console.Text(), {"GLSL shader glsl/default.glsl lightmap glow failed!",
                                        "GLSL shader glsl/default.glsl lightmap failed!"});
}

TEST(WindowShader, DownloadedPacksCopyIsNotUsed) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartShaderPath("window_shader_dlcache");
  dir.WriteFile("script.py",
                "import zipfile\n"
                "with zipfile.ZipFile('kv1/dlcache/evil.pk3', 'w') as z:\n"
                "    z.writestr('glsl/default.glsl', 'not glsl at all;\\n')\n");
  // The folder is made before the script runs, since zipfile creates the archive but not its
  // directory. The script's paths are relative, hence the cd.
  ASSERT_EQ(system(("mkdir -p '" + dir.Path() + "/kv1/dlcache' && cd '" + dir.Path() + "' && /usr/bin/python3 script.py").c_str()), 0);
  ASSERT_TRUE(FS_MountDownloadedPack("dlcache/evil.pk3", nullptr));
  // A precondition: the file system must really find the pack's copy, or the check for the refusal
  // would prove nothing.
  ASSERT_TRUE(FS_IsInDownloadedPack("glsl/default.glsl"));
  Window_Console("r_glsl_restart\n");
  ConsoleCapture console;
  // The shader text is read at the first selection after a restart, so the message about the pack
  // appears here. The pack's text cannot compile, so a valid program must come from the built-in
  // one.
  R_UseShaderPermutation(SHADERMODE_FLATCOLOR, 0);
  EXPECT_NE(r_shader_current->program, 0u);
  std::string text = console.Text();
  EXPECT_NE(text.find("glsl/default.glsl of the downloaded pack dlcache/evil.pk3 is not used"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("failed!"), std::string::npos) << text;
  // The game's own file still wins over the pack.
  dir.WriteFile("kv1/glsl/default.glsl", std::string("// own copy\n") + R_Shader_BuiltinText());
  Cvar_SetQuickFloat(&developer, 1);
  text = Window_Console("r_glsl_restart\n");
  console.Clear();
  R_UseShaderPermutation(SHADERMODE_FLATCOLOR, 0);
  Cvar_SetQuickFloat(&developer, 0);
  EXPECT_NE(console.Text().find("Loading shaders from file glsl/default.glsl...\n"), std::string::npos)
      << console.Text();
}

namespace {
struct Rgb {
  int r, g, b;
};

// A 1 x 1 texture of that colour on a unit.
void BindColour(TexturePool* pool, int unit, Rgb c) {
  // Bytes go in blue, green, red, alpha order to match TEXFMT_BGRA. With a single texel the
  // sampled colour does not depend on texture coordinates, which the test quad does not set.
  unsigned char bgra[4] = {static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.g),
                           static_cast<unsigned char>(c.r), 255};
  RenderTexture* t = R_CreateTexture2D(pool, "colour", 1, 1, bgra, TEXFMT_BGRA, TEXFLAG_NEAREST, nullptr);
  ASSERT_NE(t, nullptr);
  glActiveTextureARB(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, t->texnum);
  // Unit 0 is made active again, because later texture calls act on whichever unit is active.
  glActiveTextureARB(GL_TEXTURE0);
}

void Uniform3(int location, float x, float y, float z) {
  auto* set = reinterpret_cast<void (*)(int, float, float, float)>(*GL_EntryVariable("glUniform3fARB"));
  // Not every variant has each colour uniform; a negative location is skipped so the caller can
  // set the same list for all cases.
  if (location >= 0) set(location, x, y, z);
}

// Draws a full-window quad through the current variant and reads the middle.
Rgb DrawAndRead(float red, float green, float blue) {
  // With an identity matrix the corners at -1 and 1 are clip coordinates and fill the viewport. It
  // must be loaded after the selection, which uploads the renderer's own matrices.
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GL_UniformMatrix4f(r_shader_current->loc_ModelViewProjectionMatrix, identity);
  // Depth, blending, culling, scissor and alpha test could change or drop the fragment; with them
  // off the pixel is what the shader wrote.
  for (GLenum cap : {GL_DEPTH_TEST, GL_BLEND, GL_CULL_FACE, GL_SCISSOR_TEST, GL_ALPHA_TEST}) glDisable(cap);
  glColorMask(1, 1, 1, 1);
  glViewport(0, 0, 64, 64);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor4f(red, green, blue, 1);
  glBegin(0x0007);  // quads
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glVertex2f(1, 1);
  glVertex2f(-1, 1);
  glEnd();
  glFinish();
  unsigned char pixel[4] = {};
  // The viewport is 64 x 64, so pixel 32, 32 lies well inside the quad, away from its edges.
  glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  return {pixel[0], pixel[1], pixel[2]};
}
}  // namespace

TEST(WindowShader, VariantsComputeWhatTheirModeSays) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartShaderPath("window_shader_pixels");
  TexturePool* pool = R_NewTexturePool();
  const Rgb base = {200, 100, 50};
  BindColour(pool, 0, base);              // Texture_First
  BindColour(pool, 1, base);              // Texture_Color
  BindColour(pool, 3, {40, 40, 40});      // Texture_Glow
  BindColour(pool, 9, {128, 128, 128});   // Texture_Lightmap
  BindColour(pool, 8, {255, 255, 255});   // Texture_FogMask: no fog
  BindColour(pool, 7, {255, 0, 255});     // Texture_Reflection
  // Texture_GammaRamps: a 256 x 1 ramp that inverts red, halves green, keeps blue.
  std::vector<unsigned char> ramp(256 * 4);
  // The order is blue, green, red, so red is 255 - i, green i / 2 and blue i. The base colour 200,
  // 100, 50 becomes 55, 50, 50.
  for (int i = 0; i < 256; i++) {
    ramp[i * 4 + 0] = static_cast<unsigned char>(i);
    ramp[i * 4 + 1] = static_cast<unsigned char>(i / 2);
    ramp[i * 4 + 2] = static_cast<unsigned char>(255 - i);
    ramp[i * 4 + 3] = 255;
  }
  RenderTexture* ramps = R_CreateTexture2D(pool, "ramps", 256, 1, ramp.data(), TEXFMT_BGRA, TEXFLAG_NEAREST, nullptr);
  glActiveTextureARB(GL_TEXTURE0 + 2);
  glBindTexture(GL_TEXTURE_2D, ramps->texnum);
  glActiveTextureARB(GL_TEXTURE0);
  struct Case {
    const char* name;
    int mode;
    uint32_t permutation;
    // Worked from the uniforms set in the loop: flat colour is 200 x 0.5, 100 x 0.25, 50 x 1, and
    // glow adds 40 to each. Lightmap red is 200 x (0.5 + 0.502 x 0.5) = 150. Saturation 0 gives
    // 59.8 + 58.7 + 5.7 = 124, which the ramps turn into 131, 62, 124.
    Rgb expected;
  } cases[] = {
      // base x Color_Ambient; the glow, fog and reflection textures are not used
      {"flat colour", SHADERMODE_FLATCOLOR, 0, {100, 25, 50}},
      {"flat colour with glow", SHADERMODE_FLATCOLOR, SHADERPERMUTATION_GLOW, {140, 65, 90}},
      // base x (ambient + lightmap x diffuse), lightmap 128/255
      {"lightmap", SHADERMODE_LIGHTMAP, 0, {150, 50, 56}},
      // vertex colour x first texture
      {"generic diffuse", SHADERMODE_GENERIC, SHADERPERMUTATION_DIFFUSE, {100, 100, 50}},
      {"generic untextured", SHADERMODE_GENERIC, 0, {128, 255, 255}},
      // luma 0.299, 0.587, 0.114 of the first texture at saturation 0
      {"post-process saturation", SHADERMODE_POSTPROCESS, SHADERPERMUTATION_SATURATION, {124, 124, 124}},
      // each channel through its own ramp, after the saturation step
      {"post-process gamma ramps", SHADERMODE_POSTPROCESS, SHADERPERMUTATION_GAMMARAMPS, {55, 50, 50}},
      {"post-process saturation then gamma", SHADERMODE_POSTPROCESS,
       SHADERPERMUTATION_SATURATION | SHADERPERMUTATION_GAMMARAMPS, {131, 62, 124}},
  };
  // The same from the built-in text and from the file r_glsl_dumpshader writes.
  for (const char* source : {"built-in", "dumped"})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(source) + " " + c.name);
    // True for the first case of the second round alone, so the file is written and the variants
    // are dropped once, and the remaining cases compile from it.
    if (!strcmp(source, "dumped") && &c == cases) {
      ASSERT_EQ(Window_Console("r_glsl_dumpshader\nr_glsl_restart\n"), "glsl/default.glsl written\n");
      ASSERT_NE(dir.ReadFile("kv1/glsl/default.glsl"), "");
    }
    R_UseShaderPermutation(c.mode, c.permutation);
    ShaderPermutation* p = r_shader_current;
    ASSERT_NE(p->program, 0u);
    // Uniform values belong to the program, so they are set after the selection and again for each
    // case.
    Uniform3(p->loc_Color_Ambient, 0.5f, 0.25f, 1.0f);
    Uniform3(p->loc_Color_Diffuse, 0.5f, 0.5f, 0.25f);
    Uniform3(p->loc_Color_Glow, 1, 1, 1);
    GL_Uniform1f(p->loc_Alpha, 1);
    GL_Uniform1f(p->loc_Saturation, 0);
    Rgb got = DrawAndRead(0.5f, 1, 1);
    EXPECT_NEAR(got.r, c.expected.r, 2);
    EXPECT_NEAR(got.g, c.expected.g, 2);
    EXPECT_NEAR(got.b, c.expected.b, 2);
  }
  // Unbinds through the renderer's function, so that its record of the current program stays in
  // step with GL.
  GL_UseProgram(0);
  R_FreeTexturePool(&pool);
}

TEST(WindowShader, EntityMatrixReachesTheCurrentVariant) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartShaderPath("window_shader_entity");
  R_UseShaderPermutation(SHADERMODE_FLATCOLOR, 0);
  int location = r_shader_current->loc_ModelViewProjectionMatrix;
  ASSERT_GE(location, 0);
  static std::vector<std::vector<float>> uploads;
  static auto* real = reinterpret_cast<void (*)(int, int, unsigned char, const float*)>(
      *GL_EntryVariable("glUniformMatrix4fvARB"));
  *GL_EntryVariable("glUniformMatrix4fvARB") =
      reinterpret_cast<void*>(+[](int at, int count, unsigned char transpose, const float* values) {
        // Records the combined matrix and lets other matrix uploads through unrecorded. The 16
        // values are copied, because the pointer is valid only during the call.
        if (at == r_shader_current->loc_ModelViewProjectionMatrix) uploads.emplace_back(values, values + 16);
        real(at, count, transpose, values);
      });
  Matrix4 moved;
  Matrix4_CreateTranslate(&moved, 10, 20, 30);
  // No variant is selected after this, so the upload must come from the entity call itself, into
  // the program that is current.
  R_SetEntityMatrix(&moved);
  *GL_EntryVariable("glUniformMatrix4fvARB") = reinterpret_cast<void*>(real);
  // Exactly one upload: none would leave the old position in the shader, and more would be
  // repeated work for each entity.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0], std::vector<float>(gl_modelviewprojection16f, gl_modelviewprojection16f + 16));
  // The uniform holds it.
  float back[16] = {};
  // Asks the driver for the stored value, which shows that the upload reached the current program
  // and not just the entry point.
  reinterpret_cast<void (*)(unsigned, int, float*)>(*GL_EntryVariable("glGetUniformfvARB"))(
      r_shader_current->program, location, back);
  EXPECT_EQ(std::vector<float>(back, back + 16), uploads[0]);
}

// The GL capability probe against a stand-in driver: feature switches,
// missing entry points, limits and the choice of the render path.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include "core/console.h"
#include "core/cvar.h"
#include "render/gl_entry.h"
#include "render/vid.h"
#include "support/engine_harness.h"

namespace {
// State shared by the fixture and the driver functions, which are plain function pointers and so
// can reach only globals. A name put in here makes Lookup answer null for it; SetUp empties the
// set, so a test fills it before calling GL_ProbeExtensions.
std::set<std::string> missing;          // entry names the stand-in driver lacks
std::map<GLenum, GLint> integers;       // what glGetIntegerv answers
// Its address serves for each entry point that only has to be non-null. It writes nothing, so a
// query that needs an answer must have its own function in Lookup.
void Entry() {}
// A name that is not in the map leaves the caller's variable as it was, so the caller's initial
// value counts as the answer.
void GetIntegerv(GLenum name, GLint* value) {
  auto it = integers.find(name);
  if (it != integers.end()) *value = it->second;
}
// Answers one float, 16, whatever is asked; the anisotropy limit checked in
// LimitsAndFeatureCorrections comes from here.
void GetFloatv(GLenum, GLfloat* value) { *value = 16; }
void* Lookup(const char* name) {
  // Tested before the two real functions, so a test can take those away as well.
  if (missing.count(name)) return nullptr;
  if (!strcmp(name, "glGetIntegerv")) return reinterpret_cast<void*>(GetIntegerv);
  if (!strcmp(name, "glGetFloatv")) return reinterpret_cast<void*>(GetFloatv);
  return reinterpret_cast<void*>(Entry);
}

// The compiler joins the pieces into one string, so each piece but the last must end in a space,
// or two extension names would run together.
const char* kAllExtensions =
    "GL_ARB_depth_texture GL_ARB_draw_buffers GL_ARB_fragment_shader GL_ARB_multitexture GL_ARB_occlusion_query "
    "GL_ARB_shader_objects GL_ARB_shading_language_100 GL_ARB_shadow GL_ARB_texture_compression "
    "GL_ARB_texture_cube_map GL_ARB_texture_env_combine GL_ARB_texture_non_power_of_two GL_ARB_texture_rectangle "
    "GL_ARB_vertex_buffer_object GL_ARB_vertex_shader GL_EXT_blend_minmax GL_EXT_blend_subtract "
    "GL_EXT_framebuffer_object GL_EXT_stencil_two_side GL_EXT_texture3D GL_EXT_texture_compression_s3tc "
    "GL_EXT_texture_edge_clamp GL_EXT_texture_filter_anisotropic";
}  // namespace

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    static bool registered = false;
    // The static flag outlives the fixture object, which is built anew for each test, so the
    // registration runs once per process.
    if (!registered) VID_InitShared();
    registered = true;
    // Drops switches such as -safe that an earlier test left behind.
    NfTest_SetArgs({});
    missing.clear();
    // Assigning replaces the whole map, so limits that one test lowers do not reach the next.
    integers = {{GL_MAX_TEXTURE_SIZE, 8192}, {GL_MAX_3D_TEXTURE_SIZE, 512}, {GL_MAX_TEXTURE_UNITS, 8},
                {GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, 16}, {GL_MAX_TEXTURE_COORDS, 8}};
    GL_ProcLookup = Lookup;
    // Also replaces the extensions pointer that PathsFollowTheSettingsAndFeatures aims at a local
    // string.
    gl_strings = GLStrings{"vendor", "renderer", "4.5 stand-in", kAllExtensions, "", "SDL", "stand-in"};
    Cvar_SetQuick(&vid_gl20, "0");
  }
};

TEST_F(ProbeTest, SafeLeavesOnlyCore11AndPathZero) {
  NfTest_SetArgs({"-safe"});
  ConsoleCapture console;
  GL_ProbeExtensions();
  EXPECT_STREQ(gl_info_extensions.string, " 1.1 ");
  EXPECT_EQ(R_RenderPath, RENDERPATH_FIXED);
  // The sum is zero only if none of these flags is set, as each is 0 or 1.
  EXPECT_EQ(gl_caps.multitexture + gl_caps.texture_3d + gl_caps.framebuffer_object + gl_caps.separate_stencil, 0);
  EXPECT_EQ(glActiveTextureARB, nullptr);
  EXPECT_NE(console.Text().find("Using GL1.1 rendering path - 1 texture units, two pass rendering\n"),
            std::string::npos);
  EXPECT_EQ(gl_caps.texture_units, 4);  // the stored limits after any path
  EXPECT_STREQ(gl_info_version.string, "4.5 stand-in");
}

TEST_F(ProbeTest, PathsFollowTheSettingsAndFeatures) {
  struct Case {
    const char* gl20;
    const char* dropped;  // an extension name removed from the driver string
    int path;
  } cases[] = {{"0", nullptr, 1}, {"1", nullptr, 2}, {"1", "GL_ARB_fragment_shader", 1},
               {"0", "GL_ARB_texture_env_combine", 0}};
  for (const Case& c : cases) {
    std::string extensions = kAllExtensions;
    // Cuts out the name alone; the two spaces left around it must not disturb the probe's search.
    if (c.dropped) extensions.erase(extensions.find(c.dropped), strlen(c.dropped));
    // Only the pointer is stored, so the string has to live until the probe of this round is done.
    gl_strings.extensions = extensions.c_str();
    Cvar_SetQuick(&vid_gl20, c.gl20);
    Cvar_SetQuick(&developer, "1");
    ConsoleCapture console;
    GL_ProbeExtensions();
    Cvar_SetQuick(&developer, "0");
    EXPECT_EQ(R_RenderPath, c.path) << c.gl20 << " " << (c.dropped ? c.dropped : "");
    const char* line = c.path == 2   ? "Using GL2.0 rendering path - 8 texture matrix, 16 texture images, "
                                       "8 texcoords, shadowmapping supported\n"
                       : c.path == 1 ? "Using GL1.3 rendering path - 8 texture units, single pass rendering\n"
                                     : "Using GL1.1 rendering path - 8 texture units, two pass rendering\n";
    EXPECT_NE(console.Text().find(line), std::string::npos) << line;
  }
}

TEST_F(ProbeTest, MissingEntriesAreAllReportedAndClearTheFlagOnly) {
  // Two names from one extension, to show that the probe goes on after the first one it cannot
  // find.
  missing = {"glIsQueryARB", "glEndQueryARB"};
  Cvar_SetQuick(&developer, "1");
  ConsoleCapture console;
  GL_ProbeExtensions();
  Cvar_SetQuick(&developer, "0");
  EXPECT_EQ(gl_caps.occlusion_query, 0);
  // GL_EntryVariable gives the address of the pointer variable, hence the extra dereference.
  EXPECT_NE(*GL_EntryVariable("glGenQueriesARB"), nullptr);  // found ones keep their values
  std::string text = console.Text();
  EXPECT_NE(text.find("GL_ARB_occlusion_query is missing function \"glIsQueryARB\" - broken driver!\n"),
            std::string::npos);
  EXPECT_NE(text.find("GL_ARB_occlusion_query is missing function \"glEndQueryARB\" - broken driver!\n"),
            std::string::npos);
  // The driver's own string still lists the extension; the probe's list holds what is usable.
  EXPECT_EQ(std::string(gl_info_extensions.string).find("GL_ARB_occlusion_query"), std::string::npos);
}

TEST_F(ProbeTest, LimitsAndFeatureCorrections) {
  integers[GL_MAX_3D_TEXTURE_SIZE] = 16;
  integers[GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS] = 0;
  ConsoleCapture console;
  GL_ProbeExtensions();
  EXPECT_EQ(gl_caps.texture_3d, 0);
  EXPECT_NE(console.Text().find("GL_EXT_texture3D reported bogus GL_MAX_3D_TEXTURE_SIZE, disabled\n"),
            std::string::npos);
  // The driver string lists GL_ARB_texture_non_power_of_two, yet the feature is turned off because
  // the unit count is 0.
  EXPECT_EQ(gl_caps.texture_npot, 0);  // no vertex texture units
  EXPECT_EQ(gl_caps.max_texture_size_2d, 8192);
  EXPECT_EQ(gl_caps.max_anisotropy, 16);
}

// Both blend features use glBlendEquationEXT. Switching off the second one nulls that shared
// entry, while the flag of the first stays 1.
TEST_F(ProbeTest, SharedTableIsClearedBySecondSwitch) {
  NfTest_SetArgs({"-noblendsubtract"});
  GL_ProbeExtensions();
  EXPECT_EQ(gl_caps.blend_minmax, 1);
  EXPECT_EQ(gl_caps.blend_subtract, 0);
  EXPECT_EQ(*GL_EntryVariable("glBlendEquationEXT"), nullptr);
}

TEST_F(ProbeTest, MissingCoreEntryIsFatal) {
  missing = {"glClear"};
  EXPECT_EXIT(
      {
        dup2(2, 1);
        GL_ProbeExtensions();
      },
      ::testing::ExitedWithCode(1), "OpenGL 1.1.0 functions not found");
}

// Looks at names only, so it needs neither the fixture nor a probe before it.
TEST(GLProvider, FixedFunctionFamiliesAreKnown) {
  for (const char* name : {"glActiveTextureARB", "glGenQueriesARB", "glCreateProgramObjectARB", "glBindBufferARB",
                           "glVertexAttrib4fARB", "glCompressedTexImage2DARB", "glGenFramebuffersEXT"})
    EXPECT_TRUE(GL_IsProgrammableFamilyEntry(name)) << name;
  for (const char* name : {"glClear", "glTexImage3DEXT", "glBlendEquationEXT", "glStencilOpSeparate"})
    EXPECT_FALSE(GL_IsProgrammableFamilyEntry(name)) << name;
}

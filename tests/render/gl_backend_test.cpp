// The back-end's state cache against the recording GL: which requests reach
// GL and which the cache absorbs, the mirror flag, texture units and combine
// modes, texture matrices, the error check and its lines, and the frame
// start's paranoid switch.
#include <gtest/gtest.h>
#include <string>
#include "core/cvar.h"
#include "render/gl_backend.h"
#include "render/r_textures.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {
// Drives the back-end's state setters against a recording GL and compares the text of the calls
// that get through, with GL enums printed as decimal numbers. The fixture starts the back-end on
// path 1 with an empty log, so an expected string holds only what the test itself caused.
// GLRecorder_Clear drops calls already dealt with, and another GLRecorder_StartBackend switches
// the render path inside a test. The setters share the cached state in gl_state, so each step
// depends on the requests before it.
class GLBackend : public ::testing::Test {
 protected:
  void SetUp() override { GLRecorder_StartBackend(1); }
  // The mirror flag and both cvars are global, so they are put back before the recorder stops and
  // a test cannot pass its settings on to the next one.
  void TearDown() override {
    GL_SetCullFaceFlip(false);
    for (Cvar* v : {&gl_paranoid, &gl_printcheckerror}) Cvar_SetQuick(v, "0");
    GLRecorder_Stop();
  }
};

// Only the name and the target are filled in and the rest stays zero. No GL object is made: the
// name is simply the number expected in the recorded bind calls.
RenderTexture Texture(unsigned int name, unsigned int target = GL_TEXTURE_2D) {
  RenderTexture texture{};
  texture.texnum = name;
  texture.gltexturetypeenum = target;
  return texture;
}
}  // namespace

TEST_F(GLBackend, BlendFuncIsIssuedOnceAndTogglesBlendingOnlyOnAChange) {
  GL_SetBlendFunc(GL_ONE, GL_ZERO);  // the start state already
  GL_SetBlendFunc(GL_ONE, GL_ZERO);
  EXPECT_EQ(GLRecorder_Text(), "");
  // Of these three requests the second is absorbed, and the third changes just the destination
  // factor. Blending is already on by then, so glEnable appears once in the expected text.
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE);
  EXPECT_EQ(GLRecorder_Text(), "glBlendFunc 770 771\nglEnable 3042\nglBlendFunc 770 1\n");
  GLRecorder_Clear();
  // GL_ONE with GL_ZERO replaces the destination outright, which is the same as no blending, so
  // this pair also switches blending off.
  GL_SetBlendFunc(GL_ONE, GL_ZERO);
  EXPECT_EQ(GLRecorder_Text(), "glBlendFunc 1 0\nglDisable 3042\n");
}

TEST_F(GLBackend, CullingFollowsTheMirrorFlagAndTheCachedFace) {
  // Start: culling on, face GL_FRONT. Off and on again needs no glCullFace.
  GL_SetCullFace(0);
  GL_SetCullFace(GL_FRONT);
  EXPECT_EQ(GLRecorder_Text(), "glDisable 2884\nglEnable 2884\n");
  GLRecorder_Clear();
  // Mirroring swaps the GL face at once, and GL_FRONT then means back faces.
  GL_SetCullFaceFlip(true);
  EXPECT_EQ(GLRecorder_Text(), "glCullFace 1029\n");
  GLRecorder_Clear();
  // With the flag on, GL_FRONT is translated to GL_BACK, which the flip has already issued. The
  // cache holds the translated face, not the requested one, hence GL_BACK in gl_state.cullface.
  GL_SetCullFace(GL_FRONT);
  EXPECT_EQ(GLRecorder_Text(), "");
  EXPECT_EQ(gl_state.cullface, int(GL_BACK));
  GL_SetCullFace(GL_BACK);
  EXPECT_EQ(GLRecorder_Text(), "glCullFace 1028\n");
  GLRecorder_Clear();
  GL_SetCullFaceFlip(true);  // no change of the flag: nothing
  // The face in force is GL_FRONT, from the mirrored request for GL_BACK. Clearing the flag swaps
  // it again, giving 1029, so the caller need not repeat its request.
  GL_SetCullFaceFlip(false);
  EXPECT_EQ(GLRecorder_Text(), "glCullFace 1029\n");
}

TEST_F(GLBackend, UnchangedSettersIssueNothingButTheColourUnderAColourArray) {
  GL_SetDepthMask(true);
  GL_SetDepthTest(true);
  GL_SetAlphaTest(false);
  GL_SetColorMask(1, 1, 1, 1);
  GL_SetPolygonOffset(0, 0);
  GL_SetColor(1, 1, 1, 1);
  EXPECT_EQ(GLRecorder_Text(), "");
  GL_SetColorMask(1, 0, 1, 0);
  GL_SetColorMask(1, 0, 1, 0);
  EXPECT_EQ(GLRecorder_Text(), "glColorMask 1 0 1 0\n");
  GLRecorder_Clear();
  static const float colors[12] = {};
  // A colour array makes GL's current colour unreliable after a draw, so while one is set the
  // cache may not absorb a colour request, even an equal one.
  R_Mesh_SetColorArray(colors, 0, 0);
  GLRecorder_Clear();
  GL_SetColor(1, 1, 1, 1);  // the array left the current colour undefined
  EXPECT_EQ(GLRecorder_Text(), "glColor4f 1 1 1 1\n");
  GL_SetColor(0.5f, 0.5f, 0.5f, 1);
  GLRecorder_Clear();
  // Turning the array off brings the cached colour back.
  R_Mesh_SetColorArray(nullptr, 0, 0);
  EXPECT_EQ(GLRecorder_Text(), "glDisableClientState 32886\nglColor4f 0.5 0.5 0.5 1\n");
  GLRecorder_Clear();
  // With the array already off and the colour reissued, the cache can be relied on again: both
  // repeats are absorbed.
  R_Mesh_SetColorArray(nullptr, 0, 0);
  GL_SetColor(0.5f, 0.5f, 0.5f, 1);
  EXPECT_EQ(GLRecorder_Text(), "");
}

TEST_F(GLBackend, TextureBindingPerPathTargetAndUnit) {
  RenderTexture a = Texture(7), cube = Texture(9, GL_TEXTURE_CUBE_MAP), rect = Texture(11, GL_TEXTURE_RECTANGLE);
  // The unit is selected only when the first real change needs it. 33984 is texture unit 0, so
  // unit n shows up as 33984 + n in these strings.
  R_Mesh_BindTexture(0, &a);
  R_Mesh_BindTexture(0, &a);
  EXPECT_EQ(GLRecorder_Text(), "glActiveTextureARB 33984\nglEnable 3553\nglBindTexture 3553 7\n");
  GLRecorder_Clear();
  // Fixed function: a cube map replaces the 2D binding, disabling 2D.
  R_Mesh_BindTexture(0, &cube);
  // Fixed function samples one enabled target per unit, so the old target is disabled and unbound
  // before the new one is enabled and bound.
  EXPECT_EQ(GLRecorder_Text(), "glDisable 3553\nglBindTexture 3553 0\nglEnable 34067\nglBindTexture 34067 9\n");
  EXPECT_EQ(GL_GetBoundTexture(0, GL_TEXTURE_CUBE_MAP), 9u);
  GLRecorder_Clear();
  R_Mesh_BindTexture(0, &rect);  // rectangles bind nothing here: the unit empties
  EXPECT_EQ(GLRecorder_Text(), "glDisable 34067\nglBindTexture 34067 0\n");
  EXPECT_EQ(GL_GetBoundTexture(0, GL_TEXTURE_RECTANGLE), 0u);
  GLRecorder_Clear();
  // Units here run from 0 to 15. A bind beyond them is dropped without a GL call, and asking for
  // its binding gives 0.
  R_Mesh_BindTexture(16, &a);
  EXPECT_EQ(GL_GetBoundTexture(16, GL_TEXTURE_2D), 0u);
  EXPECT_EQ(GLRecorder_Text(), "") << "no unit 16";
  R_Mesh_BindTexture(1, &a);
  R_Mesh_ResetTextureUnits();
  EXPECT_EQ(GL_GetBoundTexture(1, GL_TEXTURE_2D), 0u);
  GLRecorder_Clear();
  R_Mesh_ResetTextureUnits();
  EXPECT_EQ(GLRecorder_Text(), "") << "an empty reset issues nothing";

  // Shaders: only the texture's own target, nothing enabled.
  GLRecorder_StartBackend(2);
  // A shader's sampler picks the target, so the rectangle binding stays when the 2D texture is
  // bound on the same unit. That is why name 11 is still reported below.
  R_Mesh_BindTexture(3, &rect);
  R_Mesh_BindTexture(3, &a);
  EXPECT_EQ(GLRecorder_Text(), "glActiveTextureARB 33987\nglBindTexture 34037 11\nglBindTexture 3553 7\n");
  EXPECT_EQ(GL_GetBoundTexture(3, GL_TEXTURE_RECTANGLE), 11u);
  GLRecorder_Clear();
  R_Mesh_BindTexture(3, nullptr);  // the shared white texture; none yet
  EXPECT_EQ(GLRecorder_Text(), "");
}

TEST_F(GLBackend, CombineModesOnPathOneAndZero) {
  // Modulate for both colour and alpha at scale 1 needs no combiner, so the plain GL_MODULATE
  // environment mode (8448) is enough.
  R_Mesh_SetTexCombine(1, GL_MODULATE, GL_MODULATE, 1, 1);
  EXPECT_EQ(GLRecorder_Text(), "glActiveTextureARB 33985\nglTexEnvi 8960 8704 8448\n");
  GLRecorder_Clear();
  R_Mesh_SetTexCombine(1, 0, 0, 0, 0);  // zeros are the same request
  EXPECT_EQ(GLRecorder_Text(), "");
  // Decal colour with modulated alpha cannot be one plain mode, so the unit moves to the combiner
  // and its sources, functions and scales are sent too.
  R_Mesh_SetTexCombine(1, GL_DECAL, GL_MODULATE, 1, 1);
  EXPECT_EQ(GLRecorder_Text(),
            "glTexEnvi 8960 8704 34160\nglTexEnvi 8960 34186 5890\nglTexEnvi 8960 34161 34165\n"
            "glTexEnvi 8960 34162 8448\nglTexEnvi 8960 34163 1\nglTexEnvi 8960 3356 1\n");
  GLRecorder_Clear();
  // Each combiner parameter is cached separately: raising the RGB scale from 1 to 2 sends that
  // value alone.
  R_Mesh_SetTexCombine(1, GL_DECAL, GL_MODULATE, 2, 1);
  EXPECT_EQ(GLRecorder_Text(), "glTexEnvi 8960 34163 2\n");

  GLRecorder_StartBackend(0);
  R_Mesh_SetTexCombine(0, GL_DECAL, GL_ADD, 4, 4);  // only the RGB function counts
  // The alpha function and the scales differ from the call before, but path 0 ignores them, so the
  // request counts as unchanged and a single glTexEnvi is recorded.
  R_Mesh_SetTexCombine(0, GL_DECAL, GL_MODULATE, 1, 1);
  EXPECT_EQ(GLRecorder_Text(), "glActiveTextureARB 33984\nglTexEnvi 8960 8704 8449\n");
}

TEST_F(GLBackend, TexMatrixWithAZeroCornerCountsAsNone) {
  Matrix4 none{}, scale;
  Matrix4_CreateScale(&scale, 2);
  R_Mesh_SetTexMatrix(0, &none);
  R_Mesh_SetTexMatrix(0, nullptr);
  EXPECT_EQ(GLRecorder_Text(), "") << "nothing in force, nothing to revert";
  R_Mesh_SetTexMatrix(0, &scale);
  R_Mesh_SetTexMatrix(0, &scale);
  EXPECT_EQ(GLRecorder_Named("glLoadMatrixf").size(), 1u);
  GLRecorder_Clear();
  // A zeroed matrix now has something to revert: identity is loaded instead of the zeros, and the
  // matrix mode goes back to modelview (5888), so later matrix calls do not land on the texture
  // stack.
  R_Mesh_SetTexMatrix(0, &none);
  EXPECT_EQ(GLRecorder_Text(), "glMatrixMode 5890\nglLoadIdentity\nglMatrixMode 5888\n");
}

TEST_F(GLBackend, ErrorCheckPrintsOnlyUnderParanoidAndNamesTheError) {
  // The recorder hands this error to the next glGetError. CHECKGLERROR does not ask while
  // gl_paranoid is 0, so the error is still pending for the first GL_CheckError below.
  gl_recorder_error = GL_INVALID_OPERATION;
  CHECKGLERROR;
  EXPECT_EQ(GLRecorder_Text(), "") << "no glGetError without gl_paranoid";
  Cvar_SetQuick(&gl_paranoid, "1");
  ConsoleCapture out;
  GL_CheckError("gl_x.cpp", 12);
  GL_CheckError("gl_x.cpp", 13);  // the error was read
  EXPECT_EQ(out.Text(), "GL_INVALID_OPERATION at gl_x.cpp:12\n");
  EXPECT_EQ(gl_errornumber, 0);
  const struct {
    int code;
    const char* line;
  } rows[] = {{0x0500, "GL_INVALID_ENUM at f:1\n"},   {0x0501, "GL_INVALID_VALUE at f:1\n"},
              {0x0503, "GL_STACK_OVERFLOW at f:1\n"}, {0x0504, "GL_STACK_UNDERFLOW at f:1\n"},
              {0x0505, "GL_OUT_OF_MEMORY at f:1\n"},  {0x0506, "GL_INVALID_FRAMEBUFFER_OPERATION at f:1\n"},
              {0x0507, "GL UNKNOWN (1287) at f:1\n"}, {0x04FF, "GL UNKNOWN (1279) at f:1\n"}};
  for (const auto& row : rows) {
    out.Clear();
    GL_PrintError(row.code, "f", 1);
    EXPECT_EQ(out.Text(), row.line);
  }
  Cvar_SetQuick(&gl_printcheckerror, "1");
  out.Clear();
  // No error is pending here, so the line printed comes from gl_printcheckerror alone and records
  // that the check was reached.
  GL_CheckError("gl_y.cpp", 5);
  EXPECT_EQ(out.Text(), "CHECKGLERROR at gl_y.cpp:5\n");
}

TEST_F(GLBackend, FrameStartTurnsParanoidOnForThePrintedChecks) {
  Cvar_SetQuick(&gl_printcheckerror, "1");
  ConsoleCapture out;
  GL_Backend_BeginFrame();
  EXPECT_EQ(out.Text(), "WARNING: gl_printcheckerror is on but gl_paranoid is off, turning it on...\n");
  EXPECT_EQ(gl_paranoid.integer, 1);
  out.Clear();
  // The first frame left gl_paranoid at 1, so the condition for the warning no longer holds and it
  // does not repeat each frame.
  GL_Backend_BeginFrame();
  EXPECT_EQ(out.Text().find("WARNING"), std::string::npos);
}

TEST_F(GLBackend, StartIssuesTheResetStateAndShutdownClearsIt) {
  GLRecorder_Install(1);
  // Shutting down and then clearing the log leaves only the calls of the next start to be
  // compared.
  GL_Backend_Shutdown();
  GLRecorder_Clear();
  GL_Backend_Start();
  std::string text = GLRecorder_Text();
  // rfind with position 0 is a starts-with test: the order of this first part is fixed, while the
  // calls after it are only counted.
  EXPECT_EQ(text.rfind("glColorMask 1 1 1 1\nglAlphaFunc 518 0.5\nglDisable 3008\nglBlendFunc 1 0\nglDisable 3042\n"
                       "glCullFace 1028\nglEnable 2884\nglDepthFunc 515\nglEnable 2929\nglDepthMask 1\n"
                       "glPolygonOffset 0 0\nglBindBufferARB 34962 0\nglBindBufferARB 34963 0\n",
                       0),
            0u)
      << text;
  EXPECT_EQ(GLRecorder_Named("glColor4f").size(), 2u) << "the colour is issued";
  EXPECT_EQ(GLRecorder_Named("glTexEnvi").size(), 4u) << "one per fixed-function unit";
  EXPECT_TRUE(gl_state.active);
  GL_Backend_Shutdown();
  EXPECT_FALSE(gl_state.active);
  // The exit happens in the death test's child process, so this process carries on with the
  // back-end still shut down.
  EXPECT_EXIT(R_Mesh_ResetTextureUnits(), ::testing::ExitedWithCode(1), "");
  // Started again because TearDown still calls a back-end setter.
  GL_Backend_Start();
}

TEST_F(GLBackend, TextureUploadsKeepTheCachedActiveUnitTrue) {
  RenderTexture a = Texture(7), b = Texture(8);
  R_Mesh_BindTexture(2, &a);
  // The upload helpers select unit 0 themselves. If the cache still believed in unit 2, the bind
  // below would skip glActiveTextureARB and put texture 8 on unit 0.
  unsigned int previous = R_BindForUpdate(GL_TEXTURE_2D, 30);
  R_RestoreBinding(GL_TEXTURE_2D, previous);
  GLRecorder_Clear();
  // The upload worked on unit 0: binding on unit 2 must select it again.
  R_Mesh_BindTexture(2, &b);
  // No glEnable follows, since the first bind already enabled 2D on unit 2 and the upload left
  // that alone.
  EXPECT_EQ(GLRecorder_Text(), "glActiveTextureARB 33986\nglBindTexture 3553 8\n");
}

TEST(GLBackendWithoutContext, StartsActiveAndItsCallsReachNothing) {
  GLRecorder_StartBackend(1);
  GLRecorder_Stop();  // no entries, no context: the window layer without GL
  GL_Backend_Start();
  EXPECT_TRUE(gl_state.active);
  static const float vertices[9] = {};
  GL_Backend_BeginFrame();
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE);
  R_Mesh_ResetTextureUnits();
  R_Mesh_SetVertexArray(vertices, 0, 0);
  R_Mesh_Draw(0, 3, 0, 1, R_PolygonElements32, R_PolygonElements16, 0, 0);
  // The cache follows requests even with no GL behind it: blending counts as on although no call
  // was made.
  EXPECT_EQ(gl_state.blend, 1);
  GLRecorder_Stop();
}

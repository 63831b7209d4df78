// The ogles2 binding against the registry's version table and a recording
// driver interface: the version tests, what a failure takes back, and the
// 142 forwarders each reaching their own slot.
#include <algorithm>
#include <cstring>
#include <sstream>
#include "ostrel_test_support.h"
#include "recording_driver.h"

namespace {
// The commands of OpenGL ES 2.0, in the order the binding must map them.
const char* const es2_commands =
    "glActiveTexture glAttachShader glBindAttribLocation glBindBuffer glBindFramebuffer glBindRenderbuffer "
    "glBindTexture glBlendColor glBlendEquation glBlendEquationSeparate glBlendFunc glBlendFuncSeparate "
    "glBufferData glBufferSubData glCheckFramebufferStatus glClear glClearColor glClearDepthf glClearStencil "
    "glColorMask glCompileShader glCompressedTexImage2D glCompressedTexSubImage2D glCopyTexImage2D "
    "glCopyTexSubImage2D glCreateProgram glCreateShader glCullFace glDeleteBuffers glDeleteFramebuffers "
    "glDeleteProgram glDeleteRenderbuffers glDeleteShader glDeleteTextures glDepthFunc glDepthMask "
    "glDepthRangef glDetachShader glDisable glDisableVertexAttribArray glDrawArrays glDrawElements glEnable "
    "glEnableVertexAttribArray glFinish glFlush glFramebufferRenderbuffer glFramebufferTexture2D glFrontFace "
    "glGenBuffers glGenerateMipmap glGenFramebuffers glGenRenderbuffers glGenTextures glGetActiveAttrib "
    "glGetActiveUniform glGetAttachedShaders glGetAttribLocation glGetBooleanv glGetBufferParameteriv "
    "glGetError glGetFloatv glGetFramebufferAttachmentParameteriv glGetIntegerv glGetProgramiv "
    "glGetProgramInfoLog glGetRenderbufferParameteriv glGetShaderiv glGetShaderInfoLog "
    "glGetShaderPrecisionFormat glGetShaderSource glGetString glGetTexParameterfv glGetTexParameteriv "
    "glGetUniformfv glGetUniformiv glGetUniformLocation glGetVertexAttribfv glGetVertexAttribiv "
    "glGetVertexAttribPointerv glHint glIsBuffer glIsEnabled glIsFramebuffer glIsProgram glIsRenderbuffer "
    "glIsShader glIsTexture glLineWidth glLinkProgram glPixelStorei glPolygonOffset glReadPixels "
    "glReleaseShaderCompiler glRenderbufferStorage glSampleCoverage glScissor glShaderBinary glShaderSource "
    "glStencilFunc glStencilFuncSeparate glStencilMask glStencilMaskSeparate glStencilOp glStencilOpSeparate "
    "glTexImage2D glTexParameterf glTexParameterfv glTexParameteri glTexParameteriv glTexSubImage2D "
    "glUniform1f glUniform1fv glUniform1i glUniform1iv glUniform2f glUniform2fv glUniform2i glUniform2iv "
    "glUniform3f glUniform3fv glUniform3i glUniform3iv glUniform4f glUniform4fv glUniform4i glUniform4iv "
    "glUniformMatrix2fv glUniformMatrix3fv glUniformMatrix4fv glUseProgram glValidateProgram glVertexAttrib1f "
    "glVertexAttrib1fv glVertexAttrib2f glVertexAttrib2fv glVertexAttrib3f glVertexAttrib3fv glVertexAttrib4f "
    "glVertexAttrib4fv glVertexAttribPointer glViewport";

// Splitting on white space needs a blank between names, so each string literal but the last ends
// in one; without it two names would join at a line break. The order of the literal is kept,
// because later checks compare by position.
std::vector<std::string> Es2Commands() {
  std::vector<std::string> names;
  std::istringstream in(es2_commands);
  for (std::string name; in >> name;) names.push_back(name);
  return names;
}

// Read by the interface maker each time it is asked, not when it is installed. A test sets it
// after ResetBinding, which clears it.
bool driver_interface_missing;

// The binding closed, the table at the given versions, the recording driver
// as ogles2.library's interface.
void ResetBinding(int nova, int novarev, int gles, int glesrev) {
  // These plain assignments close nothing, so a test whose open succeeds must call closeOGLES2
  // itself.
  ogles2_iface = nullptr;
  ogles2_base = nullptr;
  // Starting at 1 makes it visible which failures clear the flag and which leave it alone.
  ogles2_available = 1;
  gl4es_hardext = Gl4esHardware{};
  driver_interface_missing = false;
  Exec_SetLibraryVersion("Warp3DNova.library", nova, novarev);
  Exec_SetLibraryVersion("ogles2.library", gles, glesrev);
  Exec_SetInterfaceMaker(
      "ogles2.library",
      [](const char* name, int version) -> void* {
        // Only "main" at version 1 gets the recording driver; a request for another name or
        // version gets null, as a missing interface would.
        return !driver_interface_missing && !strcmp(name, "main") && version == 1 ? RecordingDriver() : nullptr;
      },
      nullptr);
}

// Matches whole strings, arguments included. The list starts empty with each OstrelScratch, so an
// earlier case cannot satisfy a later check.
bool Recorded(const std::string& call) {
  for (const std::string& c : ostrel_calls)
    if (c == call) return true;
  return false;
}

// The parameter types are deduced from the function pointer and each argument is a zero or null
// value, so glViewport gets four zeros. The result is dropped; the recording slots ignore their
// arguments, so null pointers do no harm there.
template <typename R, typename... A>
void CallWithDefaults(R (*f)(A...)) {
  f(A{}...);
}
}  // namespace

// The cases sit on both sides of the limits, 54.16 for the 3D driver and 3.3 for the GLES2
// library. A revision counts only when the major version is equal: 55.0 and 4.0 pass with revision
// 0, while 54.15 and 3.2 fail.
TEST(OstrelBinding, VersionTable) {
  struct Case {
    int nova, novarev, gles, glesrev;
    bool opens;
  } cases[] = {
      {54, 15, 3, 3, false}, {54, 16, 3, 3, true}, {55, 0, 3, 3, true},   {0, 0, 3, 3, false},
      {54, 16, 3, 2, false}, {54, 16, 4, 0, true}, {54, 16, 0, 0, false},
  };
  for (const Case& c : cases) {
    OstrelScratch scratch;
    ResetBinding(c.nova, c.novarev, c.gles, c.glesrev);
    // Compared as a difference, since openOGLES2 leaves a passing 3D driver open and an earlier
    // case may already have raised the count.
    int novaopen = Exec_OpenCount("Warp3DNova.library");
    // A marker that is never dereferenced: a failed open must leave it in place, a successful one
    // replaces it with the library base.
    void* handle = reinterpret_cast<void*>(0x77);
    void* result = openOGLES2(&handle);
    // A recent enough 3D driver stays open, its base not kept.
    bool novapasses = c.nova > 54 || (c.nova == 54 && c.novarev >= 16);
    // The 3D driver is judged on its own version alone, so 54.16 with GLES 3.2 still expects one
    // more open although the whole call fails.
    EXPECT_EQ(Exec_OpenCount("Warp3DNova.library") - novaopen, novapasses ? 1 : 0);
    std::string label = std::to_string(c.nova) + "." + std::to_string(c.novarev) + " / " + std::to_string(c.gles) +
                        "." + std::to_string(c.glesrev);
    EXPECT_EQ(result != nullptr, c.opens) << label;
    if (c.opens) {
      EXPECT_EQ(result, RecordingDriver()) << label;
      EXPECT_EQ(handle, ogles2_base) << label;
      // ResetBinding zeroes the hardware record, so a 1 here was written by the successful open.
      EXPECT_EQ(gl4es_hardext.prgbin_allowed, 1) << label;
      closeOGLES2();
    } else {
      EXPECT_EQ(handle, reinterpret_cast<void*>(0x77)) << label;
      EXPECT_EQ(ogles2_iface, nullptr) << label;
      // Holds whether the GLES2 library was never opened or was opened and closed again, so a
      // rejected version must not leak an open.
      EXPECT_EQ(Exec_OpenCount("ogles2.library"), 0) << label;
      EXPECT_EQ(gl4es_hardext.prgbin_allowed, 0) << label;
    }
    EXPECT_EQ(Exec_OpenCount("ogles2.library"), 0) << label;
  }
}

// Each block has its own scratch and so its own empty call and command lists. The old 3D driver
// and the missing interface both clear ogles2_available and shut the translation layer down; the
// absent GLES2 library does neither.
TEST(OstrelBinding, FailuresTakeTheSettingsBackExceptAMissingGlesLibrary) {
  {
    // A too old 3D driver: closed, settings and translation layer shut down,
    // and the GLES2 library is not opened on top of it.
    OstrelScratch scratch;
    ResetBinding(54, 15, 3, 3);
    void* handle = nullptr;
    EXPECT_EQ(openOGLES2(&handle), nullptr);
    EXPECT_TRUE(Recorded("CloseLibrary Warp3DNova.library"));
    EXPECT_TRUE(Recorded("gl4es_Shutdown"));
    EXPECT_FALSE(Recorded("OpenLibrary ogles2.library 3"));
    EXPECT_EQ(ogles2_available, 0);
    // LIBGL_BLITFB0 is the last option in the table, so finding its unsetenv at the end shows that
    // the pass over the options ran through.
    EXPECT_EQ(ostrel_test_commands.back(), "unsetenv LIBGL_BLITFB0");
  }
  {
    OstrelScratch scratch;
    ResetBinding(54, 16, 0, 0);
    void* handle = nullptr;
    EXPECT_EQ(openOGLES2(&handle), nullptr);
    EXPECT_EQ(ogles2_available, 1);
    EXPECT_FALSE(Recorded("gl4es_Shutdown"));
    // Neither a setenv nor an unsetenv ran, so the environment is as it was before the call.
    EXPECT_TRUE(ostrel_test_commands.empty());
    Exec_CloseLibrary(Exec_OpenLibrary("Warp3DNova.library", 54));  // the 3D driver stays open
  }
  {
    OstrelScratch scratch;
    ResetBinding(54, 16, 3, 3);
    // Both libraries have passing versions here, so the open gets as far as asking for the
    // interface, and the GLES2 library it opened must be closed again.
    driver_interface_missing = true;
    void* handle = nullptr;
    EXPECT_EQ(openOGLES2(&handle), nullptr);
    EXPECT_EQ(ogles2_available, 0);
    EXPECT_EQ(ogles2_base, nullptr);
    EXPECT_TRUE(Recorded("gl4es_Shutdown"));
    EXPECT_EQ(Exec_OpenCount("ogles2.library"), 0);
  }
}

TEST(OstrelBinding, SecondOpenOpensNothingAndRewritesTheHandle) {
  OstrelScratch scratch;
  ResetBinding(54, 16, 3, 3);
  void* handle = nullptr;
  ASSERT_NE(openOGLES2(&handle), nullptr);
  // Emptied so that the check below covers the second open alone.
  ostrel_calls.clear();
  void* again = nullptr;
  EXPECT_NE(openOGLES2(&again), nullptr);
  EXPECT_EQ(again, ogles2_base);
  EXPECT_TRUE(ostrel_calls.empty());
  // One close is enough after two opens, because the second took no further library open; the
  // count below must be back at 0.
  closeOGLES2();
  EXPECT_EQ(ogles2_iface, nullptr);
  EXPECT_EQ(Exec_OpenCount("ogles2.library"), 0);
}

TEST(OstrelBinding, EachForwarderReachesItsOwnSlot) {
  std::vector<std::string> names = Es2Commands();
  ASSERT_EQ(names.size(), 142u);
  // The size is asserted first because names[i] is not bounds checked. Matching positions matter:
  // the slot numbers below are compared with indexes into this list.
  for (int i = 0; i < OGLES2_ENTRY_COUNT; i++) EXPECT_EQ(names[i], ogles2_entry_names[i]) << i;

  OstrelScratch scratch;
  ResetBinding(54, 16, 3, 3);
  // Before the binding is open, even a known command gives null.
  for (const std::string& name : names) EXPECT_EQ(getOGLES2Proc(name.c_str()), nullptr) << name;
  void* handle = nullptr;
  ASSERT_NE(openOGLES2(&handle), nullptr);
  int i = 0;
// For each entry the slot is set to -1 first, so a forwarder that calls nothing cannot pass on the
// number left by the one before. The looked-up pointer is cast to the type of the interface member
// of that name and called. The expected number is the name's place in the list above, 0 for
// glActiveTexture and 141 for glViewport, so a forwarder wired to a neighbour's slot shows up.
#define NF_CALL(result, name, params)                                                                                \
  recorded_slot = -1;                                                                                                \
  ASSERT_NE(getOGLES2Proc(#name), nullptr) << #name;                                                                 \
  CallWithDefaults(reinterpret_cast<decltype(OGLES2IFace::name)>(getOGLES2Proc(#name)));                             \
  EXPECT_EQ(recorded_slot, static_cast<int>(std::find(names.begin(), names.end(), #name) - names.begin())) << #name; \
  i++;
  OGLES2_ENTRIES(NF_CALL)
#undef NF_CALL
  EXPECT_EQ(i, 142);
  // Arguments pass unchanged, results come back.
  static int viewport[4];
  // This is the same object the binding holds, so a slot replaced here is what the forwarders call
  // next.
  OGLES2IFace* driver = RecordingDriver();
  // The driver object lives as long as the program, so the replaced slots have to be put back for
  // later tests.
  auto saved_viewport = driver->glViewport;
  auto saved_error = driver->glGetError;
  // A lambda stored in a plain function pointer cannot capture, which is why viewport is static.
  driver->glViewport = [](GLint x, GLint y, GLsizei w, GLsizei h) {
    viewport[0] = x, viewport[1] = y, viewport[2] = w, viewport[3] = h;
  };
  driver->glGetError = []() -> GLenum { return 0x0505; };
  // Four different values, one negative, would reveal swapped arguments or a lost sign.
  reinterpret_cast<void (*)(GLint, GLint, GLsizei, GLsizei)>(getOGLES2Proc("glViewport"))(1, -2, 300, 400);
  EXPECT_EQ(viewport[0], 1);
  EXPECT_EQ(viewport[1], -2);
  EXPECT_EQ(viewport[2], 300);
  EXPECT_EQ(viewport[3], 400);
  EXPECT_EQ(reinterpret_cast<GLenum (*)()>(getOGLES2Proc("glGetError"))(), 0x0505u);
  driver->glViewport = saved_viewport;
  driver->glGetError = saved_error;
  // Other names are the interface's own answer.
  EXPECT_EQ(getOGLES2Proc("glFancyEXT"), reinterpret_cast<void*>(0x4242));
  // glBegin is not an ES 2.0 command, so the question goes to the driver, which knows only
  // glFancyEXT.
  EXPECT_EQ(getOGLES2Proc("glBegin"), nullptr);
  closeOGLES2();
}

// Runs once with LIBGL_NOPSA 1, where the archive must be deleted, and once with 0, where it must
// survive.
TEST(OstrelBinding, TranslationLayerStartOpensTheDriverBetweenTheTwoSettingsPasses) {
  for (int nopsa : {1, 0}) {
    OstrelScratch scratch;
    ResetBinding(54, 16, 3, 3);
    scratch.Write("ostrel.cfg", "LIBGL_NOPSA " + std::to_string(nopsa) + "\n");
    // The precompiled-shader archive beside the program.
    std::string psa = std::string(NF_BINARY_DIR) + "/tests/ostrel/.gl4es.psa";
    FILE* f = fopen(psa.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // Replaces the scratch's hook so that environment commands land in the same list as the
    // library calls; only then can their order be compared.
    ostrel_env_command_hook = [](const char* command) { Ostrel_Record("%s", command); };
    gl4es_Start();
    EXPECT_EQ(access(psa.c_str(), F_OK) == 0, nopsa == 0) << nopsa;
    // Removes the file the 0 case leaves behind; in the 1 case it is already gone and the failed
    // unlink does not matter.
    unlink(psa.c_str());
    EXPECT_EQ(gl4es_gles_handle, ogles2_base);
    // The pass counter is back at 0 after both passes, ready for another start.
    EXPECT_EQ(env_pass, 0);
    EXPECT_EQ(Ostrel_Env("LIBGL_FB"), "1");
    // The settings file exists, so the first pass publishes nothing: the
    // environment follows the driver's opening.
    auto open = std::find(ostrel_calls.begin(), ostrel_calls.end(), "OpenLibrary ogles2.library 3");
    auto first = std::find(ostrel_calls.begin(), ostrel_calls.end(), "setenv LIBGL_ALPHAHACK 0");
    ASSERT_NE(open, ostrel_calls.end());
    // Asserted before the comparison, since a missing setenv would give the end iterator and the
    // order check would then pass wrongly.
    ASSERT_NE(first, ostrel_calls.end());
    EXPECT_LT(open, first);
    EXPECT_EQ(gl4es_settings.startup_messages, 0);
    gl4es_Shutdown();
    EXPECT_EQ(Ostrel_Env("LIBGL_FB"), "(unset)");
    closeOGLES2();
  }
}

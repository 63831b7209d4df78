// GL capability probing: the sixteen entry tables, the feature checks
// against the driver's version and extension strings, the driver limits and
// the choice of the render path after each video-mode opening.
#include <cstdio>
#include <cstring>
#include "core/args.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/sys.h"
#include "core/text.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "render/vid.h"
#include "vm/vm.h"

// Works out what the renderer may use from the GL driver of the current context. R_PrintGLInfo
// stores the driver's strings in gl_strings, then GL_ProbeExtensions passes one feature after
// another to GL_CheckFeature, which compares it with those strings and fills the feature's
// function pointers through GL_ProcLookup. Flags and limits collect in gl_caps, and from them and
// two cvars comes R_RenderPath. The strings must be read before the probe, and the 1.1 entries
// resolved before a limit is queried.
#define NF_GL_DEFINE(ret, name, params) ret(*name) params;
// Turns each list entry into a global function pointer with its real signature. Being globals they
// start out null, so none may be called before a lookup has filled it.
NF_GL_TYPED_ENTRIES(NF_GL_DEFINE)
NF_GL_BACKEND_ENTRIES(NF_GL_DEFINE)
#undef NF_GL_DEFINE

GLCaps gl_caps;
// The probe overwrites this only with an answer above 0, so a failed query keeps the previous
// value.
int max_texture_size_2d = 2048;  // what the model loaders assume until a driver says
RenderPath R_RenderPath;
GLStrings gl_strings;
void* (*GL_ProcLookup)(const char* name) = VID_GetGLProcAddress;

// Takes the lookup string and the variable's address from one token, so the two cannot drift
// apart. The cast lets typed pointers and plain void* variables share one row type.
#define R(name) {#name, reinterpret_cast<void**>(&name)}
// Entry points not called yet, kept as addresses.
static void *glGetBooleanv, *glGetDoublev, *glNormalPointer, *glLineWidth, *glPointSize, *glFrustum, *glPushMatrix,
    *glPopMatrix, *glLoadMatrixd, *glMultMatrixd, *glMultMatrixf, *glRotated, *glRotatef, *glScaled, *glScalef,
    *glTranslated, *glTranslatef, *glTexEnvf, *glTexEnvfv, *glTexParameterfv, *glGetTexParameterfv,
    *glGetTexLevelParameterfv, *glPixelStoref, *glPrioritizeTextures, *glAreTexturesResident, *glIsTexture,
    *glTexImage1D, *glTexSubImage1D, *glCopyTexImage1D, *glCopyTexImage2D, *glCopyTexSubImage1D,
    *glClipPlane, *glGetClipPlane, *glIsQueryARB, *glGetQueryivARB, *glGetQueryObjectuivARB,
    *glDeleteObjectARB, *glGetHandleARB, *glDetachObjectARB, *glCreateShaderObjectARB, *glShaderSourceARB,
    *glCompileShaderARB, *glCreateProgramObjectARB, *glAttachObjectARB, *glLinkProgramARB, *glUseProgramObjectARB,
    *glValidateProgramARB, *glUniform1fARB, *glUniform2fARB, *glUniform3fARB, *glUniform4fARB, *glUniform1iARB,
    *glUniform2iARB, *glUniform3iARB, *glUniform4iARB, *glUniform1fvARB, *glUniform2fvARB, *glUniform3fvARB,
    *glUniform4fvARB, *glUniform1ivARB, *glUniform2ivARB, *glUniform3ivARB, *glUniform4ivARB, *glUniformMatrix2fvARB,
    *glUniformMatrix3fvARB, *glUniformMatrix4fvARB, *glGetObjectParameterfvARB, *glGetObjectParameterivARB,
    *glGetInfoLogARB, *glGetAttachedObjectsARB, *glGetUniformLocationARB, *glGetActiveUniformARB, *glGetUniformfvARB,
    *glGetUniformivARB, *glGetShaderSourceARB, *glCompressedTexImage3DARB, *glCompressedTexImage1DARB,
    *glCompressedTexSubImage3DARB, *glCompressedTexSubImage2DARB, *glCompressedTexSubImage1DARB, *glIsBufferARB,
    *glMapBufferARB, *glUnmapBufferARB, *glBufferSubDataARB, *glVertexAttrib1fARB, *glVertexAttrib1sARB,
    *glVertexAttrib1dARB, *glVertexAttrib2fARB, *glVertexAttrib2sARB, *glVertexAttrib2dARB, *glVertexAttrib3fARB,
    *glVertexAttrib3sARB, *glVertexAttrib3dARB, *glVertexAttrib4fARB, *glVertexAttrib4sARB, *glVertexAttrib4dARB,
    *glVertexAttrib4NubARB, *glVertexAttrib1fvARB, *glVertexAttrib1svARB, *glVertexAttrib1dvARB, *glVertexAttrib2fvARB,
    *glVertexAttrib2svARB, *glVertexAttrib2dvARB, *glVertexAttrib3fvARB, *glVertexAttrib3svARB, *glVertexAttrib3dvARB,
    *glVertexAttrib4fvARB, *glVertexAttrib4svARB, *glVertexAttrib4dvARB, *glVertexAttribPointerARB,
    *glEnableVertexAttribArrayARB, *glDisableVertexAttribArrayARB, *glBindAttribLocationARB, *glGetActiveAttribARB,
    *glGetAttribLocationARB, *glGetVertexAttribdvARB, *glGetVertexAttribfvARB, *glGetVertexAttribivARB,
    *glGetVertexAttribPointervARB, *glStencilFuncSeparate,
    *glStencilFuncSeparateATI, *glIsRenderbufferEXT, *glDeleteRenderbuffersEXT,
    *glGenRenderbuffersEXT, *glRenderbufferStorageEXT, *glGetRenderbufferParameterivEXT, *glIsFramebufferEXT,
    *glFramebufferTexture3DEXT, *glFramebufferRenderbufferEXT, *glGetFramebufferAttachmentParameterivEXT,
    *glGenerateMipmapEXT, *glCopyTexSubImage3DEXT;

// The null name in the last row is what the loops over a table stop at. This table must resolve
// completely: one missing entry makes the probe call Sys_FatalError.
static const GLFunctionEntry gl_table_core11[] = {
    R(glClearColor), R(glClear), R(glAlphaFunc), R(glBlendFunc), R(glCullFace), R(glDrawBuffer), R(glReadBuffer),
    R(glEnable), R(glDisable), R(glIsEnabled), R(glEnableClientState), R(glDisableClientState), R(glGetBooleanv),
    R(glGetDoublev), R(glGetFloatv), R(glGetIntegerv), R(glGetError), R(glGetString), R(glFinish), R(glFlush),
    R(glClearDepth), R(glDepthFunc), R(glDepthMask), R(glDepthRange), R(glDrawElements), R(glColorMask),
    R(glVertexPointer), R(glNormalPointer), R(glColorPointer), R(glTexCoordPointer), R(glArrayElement),
    R(glColor4f), R(glTexCoord1f), R(glTexCoord2f), R(glTexCoord3f), R(glTexCoord4f), R(glVertex2f),
    R(glVertex3f), R(glBegin), R(glEnd), R(glLineWidth), R(glPointSize), R(glMatrixMode), R(glOrtho),
    R(glFrustum), R(glViewport), R(glPushMatrix), R(glPopMatrix), R(glLoadIdentity), R(glLoadMatrixd),
    R(glLoadMatrixf), R(glMultMatrixd), R(glMultMatrixf), R(glRotated), R(glRotatef), R(glScaled), R(glScalef),
    R(glTranslated), R(glTranslatef), R(glReadPixels), R(glStencilFunc), R(glStencilMask), R(glStencilOp),
    R(glClearStencil), R(glTexEnvf), R(glTexEnvfv), R(glTexEnvi), R(glTexParameterf), R(glTexParameterfv),
    R(glTexParameteri), R(glGetTexImage), R(glGetTexParameterfv), R(glGetTexParameteriv),
    R(glGetTexLevelParameterfv), R(glGetTexLevelParameteriv), R(glHint), R(glPixelStoref), R(glPixelStorei),
    R(glGenTextures), R(glDeleteTextures), R(glBindTexture), R(glPrioritizeTextures), R(glAreTexturesResident),
    R(glIsTexture), R(glTexImage1D), R(glTexImage2D), R(glTexSubImage1D), R(glTexSubImage2D), R(glCopyTexImage1D),
    R(glCopyTexImage2D), R(glCopyTexSubImage1D), R(glCopyTexSubImage2D), R(glScissor), R(glPolygonOffset),
    R(glPolygonMode), R(glPolygonStipple), R(glClipPlane), R(glGetClipPlane), {nullptr, nullptr}};
static const GLFunctionEntry gl_table_draw_buffers[] = {
    R(glDrawBuffersARB), {nullptr, nullptr}};
static const GLFunctionEntry gl_table_multitexture[] = {
    R(glMultiTexCoord1fARB), R(glMultiTexCoord2fARB), R(glMultiTexCoord3fARB), R(glMultiTexCoord4fARB),
    R(glActiveTextureARB), R(glClientActiveTextureARB), {nullptr, nullptr}};
static const GLFunctionEntry gl_table_occlusion_query[] = {
    R(glGenQueriesARB), R(glDeleteQueriesARB), R(glIsQueryARB), R(glBeginQueryARB), R(glEndQueryARB),
    R(glGetQueryivARB), R(glGetQueryObjectivARB), R(glGetQueryObjectuivARB), {nullptr, nullptr}};
static const GLFunctionEntry gl_table_shader_objects[] = {
    R(glDeleteObjectARB), R(glGetHandleARB), R(glDetachObjectARB), R(glCreateShaderObjectARB),
    R(glShaderSourceARB), R(glCompileShaderARB), R(glCreateProgramObjectARB), R(glAttachObjectARB),
    R(glLinkProgramARB), R(glUseProgramObjectARB), R(glValidateProgramARB), R(glUniform1fARB), R(glUniform2fARB),
    R(glUniform3fARB), R(glUniform4fARB), R(glUniform1iARB), R(glUniform2iARB), R(glUniform3iARB),
    R(glUniform4iARB), R(glUniform1fvARB), R(glUniform2fvARB), R(glUniform3fvARB), R(glUniform4fvARB),
    R(glUniform1ivARB), R(glUniform2ivARB), R(glUniform3ivARB), R(glUniform4ivARB), R(glUniformMatrix2fvARB),
    R(glUniformMatrix3fvARB), R(glUniformMatrix4fvARB), R(glGetObjectParameterfvARB),
    R(glGetObjectParameterivARB), R(glGetInfoLogARB), R(glGetAttachedObjectsARB), R(glGetUniformLocationARB),
    R(glGetActiveUniformARB), R(glGetUniformfvARB), R(glGetUniformivARB), R(glGetShaderSourceARB), {nullptr,
    nullptr}};
static const GLFunctionEntry gl_table_texture_compression[] = {
    R(glCompressedTexImage3DARB), R(glCompressedTexImage2DARB), R(glCompressedTexImage1DARB),
    R(glCompressedTexSubImage3DARB), R(glCompressedTexSubImage2DARB), R(glCompressedTexSubImage1DARB),
    R(glGetCompressedTexImageARB), {nullptr, nullptr}};
static const GLFunctionEntry gl_table_vertex_buffer_object[] = {
    R(glBindBufferARB), R(glDeleteBuffersARB), R(glGenBuffersARB), R(glIsBufferARB), R(glMapBufferARB),
    R(glUnmapBufferARB), R(glBufferDataARB), R(glBufferSubDataARB), {nullptr, nullptr}};
static const GLFunctionEntry gl_table_vertex_shader[] = {
    R(glVertexAttrib1fARB), R(glVertexAttrib1sARB), R(glVertexAttrib1dARB), R(glVertexAttrib2fARB),
    R(glVertexAttrib2sARB), R(glVertexAttrib2dARB), R(glVertexAttrib3fARB), R(glVertexAttrib3sARB),
    R(glVertexAttrib3dARB), R(glVertexAttrib4fARB), R(glVertexAttrib4sARB), R(glVertexAttrib4dARB),
    R(glVertexAttrib4NubARB), R(glVertexAttrib1fvARB), R(glVertexAttrib1svARB), R(glVertexAttrib1dvARB),
    R(glVertexAttrib2fvARB), R(glVertexAttrib2svARB), R(glVertexAttrib2dvARB), R(glVertexAttrib3fvARB),
    R(glVertexAttrib3svARB), R(glVertexAttrib3dvARB), R(glVertexAttrib4fvARB), R(glVertexAttrib4svARB),
    R(glVertexAttrib4dvARB), R(glVertexAttribPointerARB), R(glEnableVertexAttribArrayARB),
    R(glDisableVertexAttribArrayARB), R(glBindAttribLocationARB), R(glGetActiveAttribARB),
    R(glGetAttribLocationARB), R(glGetVertexAttribdvARB), R(glGetVertexAttribfvARB), R(glGetVertexAttribivARB),
    R(glGetVertexAttribPointervARB), {nullptr, nullptr}};
static const GLFunctionEntry gl_table_core20[] = {
    R(glStencilOpSeparate), R(glStencilFuncSeparate), {nullptr, nullptr}};
// Fills other variables than the 2.0 table. The probe tries it only when the 2.0 check returns 0,
// and c.separate_stencil does not tell which of the two succeeded.
static const GLFunctionEntry gl_table_ati_separate_stencil[] = {
    R(glStencilOpSeparateATI), R(glStencilFuncSeparateATI), {nullptr, nullptr}};
static const GLFunctionEntry gl_table_blend_equation[] = {
    R(glBlendEquationEXT), {nullptr, nullptr}};
static const GLFunctionEntry gl_table_core12[] = {
    R(glDrawRangeElements), {nullptr, nullptr}};
static const GLFunctionEntry gl_table_draw_range_elements[] = {
    R(glDrawRangeElementsEXT), {nullptr, nullptr}};
static const GLFunctionEntry gl_table_framebuffer_object[] = {
    R(glIsRenderbufferEXT), R(glBindRenderbufferEXT), R(glDeleteRenderbuffersEXT), R(glGenRenderbuffersEXT),
    R(glRenderbufferStorageEXT), R(glGetRenderbufferParameterivEXT), R(glIsFramebufferEXT),
    R(glBindFramebufferEXT), R(glDeleteFramebuffersEXT), R(glGenFramebuffersEXT), R(glCheckFramebufferStatusEXT),
    R(glFramebufferTexture2DEXT), R(glFramebufferTexture3DEXT), R(glFramebufferRenderbufferEXT),
    R(glGetFramebufferAttachmentParameterivEXT), R(glGenerateMipmapEXT), {nullptr, nullptr}};
static const GLFunctionEntry gl_table_stencil_two_side[] = {
    R(glActiveStencilFaceEXT), {nullptr, nullptr}};
static const GLFunctionEntry gl_table_texture3d[] = {
    R(glTexImage3DEXT), R(glTexSubImage3DEXT), R(glCopyTexSubImage3DEXT), {nullptr, nullptr}};
#undef R

// GL_EntryVariable and GL_ClearEntries see only the tables listed here. A new table has to be
// added, or its pointers would survive a clear and its names would not be found.
static const GLFunctionEntry* const gl_all_tables[] = {
    gl_table_core11, gl_table_draw_buffers, gl_table_multitexture, gl_table_occlusion_query,
    gl_table_shader_objects, gl_table_texture_compression, gl_table_vertex_buffer_object, gl_table_vertex_shader,
    gl_table_core20, gl_table_ati_separate_stencil, gl_table_blend_equation, gl_table_core12,
    gl_table_draw_range_elements, gl_table_framebuffer_object, gl_table_stencil_two_side, gl_table_texture3d};

// The names a fixed-function library is taken to lack. The MiniGL provider refuses whatever is
// listed here and offers the rest, so adding a table also withdraws its entries from that program.
static const GLFunctionEntry* const gl_programmable_tables[] = {
    gl_table_multitexture, gl_table_occlusion_query, gl_table_shader_objects, gl_table_texture_compression,
    gl_table_vertex_buffer_object, gl_table_vertex_shader, gl_table_framebuffer_object};

static bool GL_TableHas(const GLFunctionEntry* table, const char* name) {
  for (; table->name; table++)
    if (!strcmp(table->name, name)) return true;
  return false;
}

// A name found in none of the tables gives false, which GL_MiniGLOffers turns into an offer.
bool GL_IsProgrammableFamilyEntry(const char* name) {
  for (const GLFunctionEntry* table : gl_programmable_tables)
    if (GL_TableHas(table, name)) return true;
  return false;
}

// Returns the address of the pointer variable, not the GL function in it. A known name therefore
// gives a non-null result even while its entry is unresolved; nullptr means that no table has the
// name.
void** GL_EntryVariable(const char* name) {
  for (const GLFunctionEntry* table : gl_all_tables)
    for (const GLFunctionEntry* row = table; row->name; row++)
      if (!strcmp(row->name, name)) return row->variable;
  return nullptr;
}

// Afterwards no table entry may be called until a lookup has filled it again. GL_GetInteger copes
// with this state by returning its fallback.
void GL_ClearEntries() {
  for (const GLFunctionEntry* table : gl_all_tables)
    for (const GLFunctionEntry* row = table; row->name; row++) *row->variable = nullptr;
}

// The format must consume exactly one string, which is why fixed messages are passed as the
// argument of "%s".
static void GL_DevPrintf(const char* format, const char* a) {
  if (developer.integer) Con_DevPrintFormat(format, a);
}

// Succeeds only when the text starts with two numbers joined by a dot: "2.1.0 build" gives 2 and
// 1, while "GL_ARB_shadow" and null give false. GL_CheckFeature relies on this to tell a version
// from an extension name.
static bool GL_ParseVersion(const char* text, int* major, int* minor) {
  return text && sscanf(text, "%d.%d", major, minor) == 2;
}

// Returns 1 when the feature is present and its whole table resolved, otherwise 0. A name such as
// "2.0" is compared with the driver's version; other names are searched for in the extension
// strings. The table may be null for features without functions. With silent set, an extension's
// missing functions go unreported; core names ignore it.
int GL_CheckFeature(const char* name, const GLFunctionEntry* table, const char* disableswitch, int silent) {
  int major = 0, minor = 0;
  bool core = GL_ParseVersion(name, &major, &minor);
  GL_DevPrintf(core ? "checking for OpenGL %s core features...  " : "checking for %s...  ", name);
  // Clearing comes before the early returns, so a disabled or undetected feature leaves null
  // pointers instead of addresses from an earlier context.
  if (table)
    for (const GLFunctionEntry* row = table; row->name; row++) *row->variable = nullptr;
  // "-safe" turns off whatever has a switch of its own. The 1.1 check passes a null switch and so
  // cannot be disabled.
  if (disableswitch && (Args_FindParm(disableswitch) || Args_FindParm("-safe"))) {
    GL_DevPrintf("%s", "disabled by commandline\n");
    return 0;
  }
  if (core) {
    int have_major = 1, have_minor = 1;
    // A missing or unreadable version string counts as 1.1, which lets the mandatory check go on
    // to its lookups while "1.2" and "2.0" are refused.
    if (!GL_ParseVersion(gl_strings.version, &have_major, &have_minor)) have_major = 1, have_minor = 1;
    // The minor number matters only when the majors are equal: a 2.1 driver satisfies "1.2"
    // although 1 is less than 2, and a 1.5 driver fails "2.0".
    if (have_major < major || (have_major == major && have_minor < minor)) {
      if (developer.integer) Con_DevPrintFormat("not detected (OpenGL %d.%d loaded)\n", have_major, have_minor);
      return 0;
    }
  } else {
    bool present = (gl_strings.extensions && strstr(gl_strings.extensions, name)) ||
                   (gl_strings.platform_extensions && strstr(gl_strings.platform_extensions, name));
    if (!present) {
      GL_DevPrintf("%s", "not detected\n");
      return 0;
    }
  }
  bool failed = false;
  if (table) {
    // The loop goes on after a miss so that each missing function is reported. Rows that did
    // resolve keep their addresses even though the result is 0, so callers must go by the returned
    // flag and not by a single pointer.
    for (const GLFunctionEntry* row = table; row->name; row++) {
      *row->variable = GL_ProcLookup(row->name);
      if (*row->variable) continue;
      failed = true;
      if (core)
        Con_PrintFormat("OpenGL %s core features are missing function \"%s\" - broken driver!\n", name, row->name);
      else if (!silent && developer.integer)
        Con_DevPrintFormat("%s is missing function \"%s\" - broken driver!\n", name, row->name);
    }
  }
  if (failed) return 0;
  // The new list is built in a local buffer because the cvar's current string is one of its
  // inputs. Each success appends to it, so "1.1" followed by GL_ARB_shadow gives " 1.1
  // GL_ARB_shadow ".
  char text[16384];
  Text_Snprintf(text, sizeof(text), "%s %s ", gl_info_extensions.string, name);
  Cvar_SetQuick(&gl_info_extensions, text);
  GL_DevPrintf("%s", "enabled\n");
  return 1;
}

// The fallback comes back when the entry is unresolved, and also when GL rejects the enum, since a
// failed glGet leaves the output variable untouched.
static int GL_GetInteger(GLenum name, int fallback) {
  GLint value = fallback;
  if (glGetIntegerv) glGetIntegerv(name, &value);
  return value;
}

static int GL_Clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

// Rebuilds gl_caps from nothing for the current context: first the feature flags, then the limits
// that depend on them, then the render path. It reads gl_strings, so R_PrintGLInfo fills those
// first. Some flags are withdrawn again when a limit contradicts them; the name then still stands
// in gl_info_extensions.
void GL_ProbeExtensions() {
  GLCaps& c = gl_caps;
  c = GLCaps{};
  // GL_CheckFeature only appends, so without this reset the names of the previous probe would stay
  // in the list.
  Cvar_SetQuick(&gl_info_extensions, "");
  // Has to be the first check, because the glGetIntegerv and glGetFloatv used for the limits below
  // come from this table.
  if (!GL_CheckFeature("1.1", gl_table_core11, nullptr, 0)) Sys_FatalError("OpenGL 1.1.0 functions not found");
  if (developer.integer) Con_DevPrintText("Checking OpenGL extensions...\n");
  c.texture4 = GL_CheckFeature("GL_AMD_texture_texture4", nullptr, "-notexture4", 0);
  c.depth_texture = GL_CheckFeature("GL_ARB_depth_texture", nullptr, "-nodepthtexture", 0);
  c.draw_buffers = GL_CheckFeature("GL_ARB_draw_buffers", gl_table_draw_buffers, "-nodrawbuffers", 0);
  c.fragment_shader = GL_CheckFeature("GL_ARB_fragment_shader", nullptr, "-nofragmentshader", 0);
  c.multitexture = GL_CheckFeature("GL_ARB_multitexture", gl_table_multitexture, "-nomtex", 0);
  c.occlusion_query = GL_CheckFeature("GL_ARB_occlusion_query", gl_table_occlusion_query, "-noocclusionquery", 0);
  c.shader_objects = GL_CheckFeature("GL_ARB_shader_objects", gl_table_shader_objects, "-noshaderobjects", 0);
  c.shading_language_100 = GL_CheckFeature("GL_ARB_shading_language_100", nullptr, "-noshadinglanguage100", 0);
  c.shadow = GL_CheckFeature("GL_ARB_shadow", nullptr, "-noshadow", 0);
  c.texture_compression =
      GL_CheckFeature("GL_ARB_texture_compression", gl_table_texture_compression, "-notexturecompression", 0);
  c.cube_map = GL_CheckFeature("GL_ARB_texture_cube_map", nullptr, "-nocubemap", 0);
  // Either extension name will do and one switch covers both. The second is asked about only when
  // the first check returns 0.
  c.texture_combine = GL_CheckFeature("GL_ARB_texture_env_combine", nullptr, "-nocombine", 0) ||
                      GL_CheckFeature("GL_EXT_texture_env_combine", nullptr, "-nocombine", 0);
  c.texture_gather = GL_CheckFeature("GL_ARB_texture_gather", nullptr, "-notexturegather", 0);
  c.texture_npot = GL_CheckFeature("GL_ARB_texture_non_power_of_two", nullptr, "-notexturenonpoweroftwo", 0);
  c.texture_rectangle = GL_CheckFeature("GL_ARB_texture_rectangle", nullptr, "-norectangle", 0);
  c.vertex_buffer_object =
      GL_CheckFeature("GL_ARB_vertex_buffer_object", gl_table_vertex_buffer_object, "-novbo", 0);
  c.vertex_shader = GL_CheckFeature("GL_ARB_vertex_shader", gl_table_vertex_shader, "-novertexshader", 0);
  c.separate_stencil = GL_CheckFeature("2.0", gl_table_core20, "-noseparatestencil", 1) ||
                       GL_CheckFeature("GL_ATI_separate_stencil", gl_table_ati_separate_stencil,
                                       "-noseparatestencil", 0);
  c.blend_minmax = GL_CheckFeature("GL_EXT_blend_minmax", gl_table_blend_equation, "-noblendminmax", 0);
  c.blend_subtract = GL_CheckFeature("GL_EXT_blend_subtract", gl_table_blend_equation, "-noblendsubtract", 0);
  c.draw_range_elements = GL_CheckFeature("1.2", gl_table_core12, "-nodrawrangeelements", 1) ||
                          GL_CheckFeature("GL_EXT_draw_range_elements", gl_table_draw_range_elements,
                                          "-nodrawrangeelements", 0);
  c.framebuffer_object = GL_CheckFeature("GL_EXT_framebuffer_object", gl_table_framebuffer_object, "-nofbo", 0);
  c.stencil_two_side = GL_CheckFeature("GL_EXT_stencil_two_side", gl_table_stencil_two_side, "-nostenciltwoside", 0);
  c.texture_3d = GL_CheckFeature("GL_EXT_texture3D", gl_table_texture3d, "-notexture3d", 0);
  c.s3tc = GL_CheckFeature("GL_EXT_texture_compression_s3tc", nullptr, "-nos3tc", 0);
  c.edge_clamp = GL_CheckFeature("GL_EXT_texture_edge_clamp", nullptr, "-noedgeclamp", 0) ||
                 GL_CheckFeature("GL_SGIS_texture_edge_clamp", nullptr, "-noedgeclamp", 0);
  c.anisotropy = GL_CheckFeature("GL_EXT_texture_filter_anisotropic", nullptr, "-noanisotropy", 0);

  // One unit and no anisotropy are the values that hold when the matching feature is absent and
  // its query below is skipped.
  c.texture_units = c.texture_image_units = c.texture_coords = 1;
  c.max_anisotropy = 1;
  c.max_draw_buffers = 1;
  if (c.draw_buffers) c.max_draw_buffers = GL_GetInteger(GL_MAX_DRAW_BUFFERS, 1);
  // Listing the extension is not enough: the flag stays only with vertex shaders and at least one
  // vertex texture unit. The limit is queried only after the vertex shader flag has passed, so a
  // driver without them never sees the enum.
  if (c.texture_npot && !(c.vertex_shader && GL_GetInteger(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, 0) >= 1))
    c.texture_npot = 0;
  // Lets callers use the core name alone. It stays null when neither the 1.2 nor the EXT lookup
  // delivered an address.
  if (!glDrawRangeElements) glDrawRangeElements = glDrawRangeElementsEXT;
  c.max_texture_size_2d = GL_GetInteger(GL_MAX_TEXTURE_SIZE, 0);
  if (c.max_texture_size_2d > 0) max_texture_size_2d = c.max_texture_size_2d;
  if (c.anisotropy && glGetFloatv) glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &c.max_anisotropy);
  if (c.cube_map) c.max_texture_size_cube = GL_GetInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE, 0);
  if (c.texture_rectangle) c.max_texture_size_rectangle = GL_GetInteger(GL_MAX_RECTANGLE_TEXTURE_SIZE, 0);
  if (c.texture_3d) {
    c.max_texture_size_3d = GL_GetInteger(GL_MAX_3D_TEXTURE_SIZE, 0);
    // A failed query returns 0 and ends here too; 32 is the smallest size that keeps the feature.
    if (c.max_texture_size_3d <= 31) {
      c.texture_3d = 0;
      Con_PrintText("GL_EXT_texture3D reported bogus GL_MAX_3D_TEXTURE_SIZE, disabled\n");
    }
  }
  if (c.multitexture) c.texture_units = GL_GetInteger(GL_MAX_TEXTURE_UNITS, 1);

  // The shader path needs the cvar and all three extensions; missing any one falls through to the
  // older paths. GL_ARB_shading_language_100 is checked above but not required here.
  if (vid_gl20.integer && c.fragment_shader && c.vertex_shader && c.shader_objects) {
    R_RenderPath = RENDERPATH_SHADER;
    // Raises or cuts the driver's answer for the message only: 2 becomes 4 and 32 becomes 16.
    int units = GL_Clamp(GL_GetInteger(GL_MAX_TEXTURE_UNITS, 1), 4, 16);
    GL_GetInteger(GL_MAX_TEXTURE_IMAGE_UNITS, 16);
    int coords = GL_Clamp(GL_GetInteger(GL_MAX_TEXTURE_COORDS, 8), 8, 16);
    if (developer.integer)
      Con_DevPrintFormat("Using GL2.0 rendering path - %i texture matrix, %i texture images, %i texcoords%s\n", units,
                         16, coords, c.framebuffer_object ? ", shadowmapping supported" : "");
  } else if (c.texture_combine && c.texture_units > 1 && vid_gl13.integer) {
    // Needs texture combine, more than one unit and vid_gl13. A driver without multitexture still
    // has texture_units at 1 and so takes the fixed path.
    R_RenderPath = RENDERPATH_COMBINE;
    int units = GL_Clamp(GL_GetInteger(GL_MAX_TEXTURE_UNITS, 1), 1, 16);
    Con_PrintFormat("Using GL1.3 rendering path - %i texture units, single pass rendering\n", units);
  } else {
    R_RenderPath = RENDERPATH_FIXED;
    int units = GL_Clamp(c.texture_units, 1, 16);
    Con_PrintFormat("Using GL1.1 rendering path - %i texture units, two pass rendering\n", units);
  }
  // Replaces the queried unit count with fixed numbers on all three paths. This must come after
  // the path choice, which tests the queried value.
  c.texture_units = 4;
  c.texture_image_units = 16;
  c.texture_coords = 8;

  Cvar_SetQuick(&gl_info_vendor, gl_strings.vendor ? gl_strings.vendor : "");
  Cvar_SetQuick(&gl_info_renderer, gl_strings.renderer ? gl_strings.renderer : "");
  Cvar_SetQuick(&gl_info_version, gl_strings.version ? gl_strings.version : "");
  Cvar_SetQuick(&gl_info_platform, gl_strings.platform ? gl_strings.platform : "");
  Cvar_SetQuick(&gl_info_driver, gl_strings.driver ? gl_strings.driver : "");
}

// Reads the driver's strings, probes, and clears the colour buffer to opaque black. glGetString
// must already be resolved on entry, because it is called before the probe fills the tables. The
// pointers it returns belong to GL and are stored without copying, so they have to be read again
// for a new context.
void R_PrintGLInfo() {
  auto text = [](GLenum name) { return reinterpret_cast<const char*>(glGetString(name)); };
  gl_strings.renderer = text(GL_RENDERER);
  gl_strings.vendor = text(GL_VENDOR);
  gl_strings.version = text(GL_VERSION);
  gl_strings.extensions = text(GL_EXTENSIONS);
  if (!gl_strings.extensions) gl_strings.extensions = "";
  Con_PrintFormat("GL_VENDOR: %s\n", gl_strings.vendor ? gl_strings.vendor : "");
  Con_PrintFormat("GL_RENDERER: %s\n", gl_strings.renderer ? gl_strings.renderer : "");
  Con_PrintFormat("GL_VERSION: %s\n", gl_strings.version ? gl_strings.version : "");
  if (developer.integer) {
    Con_DevPrintFormat("GL_EXTENSIONS: %s\n", gl_strings.extensions);
    Con_DevPrintFormat("%s_EXTENSIONS: %s\n", gl_strings.platform, gl_strings.platform_extensions);
  }
  // The checks compare against gl_strings, so this call must stay below the assignments above.
  GL_ProbeExtensions();
  if (developer.integer)
    Con_DevPrintFormat("\nMorvoC extensions for server and client: %s\nMorvoC extensions for menu: %s\n",
                       vm_sv_extensions, vm_m_extensions);
  glClearColor(0, 0, 0, 1);
  CHECKGLERROR;
  glClear(GL_COLOR_BUFFER_BIT);
  CHECKGLERROR;
}

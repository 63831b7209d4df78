// The GLES2 driver's interface as the Ostrel layer sees it: the context calls
// of the driver, its own name look-up, and the 142 OpenGL ES 2.0 commands in
// the order of their names; the binding that opens the driver and answers
// the translation layer's name look-ups with one forwarder per command.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "ostrel/ostrel_platform.h"

using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLint = int;
using GLuint = unsigned int;
using GLsizei = int;
using GLfloat = float;
using GLubyte = unsigned char;
using GLchar = char;
using GLintptr = intptr_t;
using GLsizeiptr = intptr_t;

// X(result, name, parameter types), in the order of the interface's slots.
#define OGLES2_ENTRIES(X)                                                                                           \
  X(void, glActiveTexture, (GLenum))                                                                                \
  X(void, glAttachShader, (GLuint, GLuint))                                                                         \
  X(void, glBindAttribLocation, (GLuint, GLuint, const GLchar*))                                                    \
  X(void, glBindBuffer, (GLenum, GLuint))                                                                           \
  X(void, glBindFramebuffer, (GLenum, GLuint))                                                                      \
  X(void, glBindRenderbuffer, (GLenum, GLuint))                                                                     \
  X(void, glBindTexture, (GLenum, GLuint))                                                                          \
  X(void, glBlendColor, (GLfloat, GLfloat, GLfloat, GLfloat))                                                       \
  X(void, glBlendEquation, (GLenum))                                                                                \
  X(void, glBlendEquationSeparate, (GLenum, GLenum))                                                                \
  X(void, glBlendFunc, (GLenum, GLenum))                                                                            \
  X(void, glBlendFuncSeparate, (GLenum, GLenum, GLenum, GLenum))                                                    \
  X(void, glBufferData, (GLenum, GLsizeiptr, const void*, GLenum))                                                  \
  X(void, glBufferSubData, (GLenum, GLintptr, GLsizeiptr, const void*))                                             \
  X(GLenum, glCheckFramebufferStatus, (GLenum))                                                                     \
  X(void, glClear, (GLbitfield))                                                                                    \
  X(void, glClearColor, (GLfloat, GLfloat, GLfloat, GLfloat))                                                       \
  X(void, glClearDepthf, (GLfloat))                                                                                 \
  X(void, glClearStencil, (GLint))                                                                                  \
  X(void, glColorMask, (GLboolean, GLboolean, GLboolean, GLboolean))                                                \
  X(void, glCompileShader, (GLuint))                                                                                \
  X(void, glCompressedTexImage2D, (GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei, const void*))           \
  X(void, glCompressedTexSubImage2D, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLsizei, const void*)) \
  X(void, glCopyTexImage2D, (GLenum, GLint, GLenum, GLint, GLint, GLsizei, GLsizei, GLint))                         \
  X(void, glCopyTexSubImage2D, (GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei))                       \
  X(GLuint, glCreateProgram, ())                                                                                    \
  X(GLuint, glCreateShader, (GLenum))                                                                               \
  X(void, glCullFace, (GLenum))                                                                                     \
  X(void, glDeleteBuffers, (GLsizei, const GLuint*))                                                                \
  X(void, glDeleteFramebuffers, (GLsizei, const GLuint*))                                                           \
  X(void, glDeleteProgram, (GLuint))                                                                                \
  X(void, glDeleteRenderbuffers, (GLsizei, const GLuint*))                                                          \
  X(void, glDeleteShader, (GLuint))                                                                                 \
  X(void, glDeleteTextures, (GLsizei, const GLuint*))                                                               \
  X(void, glDepthFunc, (GLenum))                                                                                    \
  X(void, glDepthMask, (GLboolean))                                                                                 \
  X(void, glDepthRangef, (GLfloat, GLfloat))                                                                        \
  X(void, glDetachShader, (GLuint, GLuint))                                                                         \
  X(void, glDisable, (GLenum))                                                                                      \
  X(void, glDisableVertexAttribArray, (GLuint))                                                                     \
  X(void, glDrawArrays, (GLenum, GLint, GLsizei))                                                                   \
  X(void, glDrawElements, (GLenum, GLsizei, GLenum, const void*))                                                   \
  X(void, glEnable, (GLenum))                                                                                       \
  X(void, glEnableVertexAttribArray, (GLuint))                                                                      \
  X(void, glFinish, ())                                                                                             \
  X(void, glFlush, ())                                                                                              \
  X(void, glFramebufferRenderbuffer, (GLenum, GLenum, GLenum, GLuint))                                              \
  X(void, glFramebufferTexture2D, (GLenum, GLenum, GLenum, GLuint, GLint))                                          \
  X(void, glFrontFace, (GLenum))                                                                                    \
  X(void, glGenBuffers, (GLsizei, GLuint*))                                                                         \
  X(void, glGenerateMipmap, (GLenum))                                                                               \
  X(void, glGenFramebuffers, (GLsizei, GLuint*))                                                                    \
  X(void, glGenRenderbuffers, (GLsizei, GLuint*))                                                                   \
  X(void, glGenTextures, (GLsizei, GLuint*))                                                                        \
  X(void, glGetActiveAttrib, (GLuint, GLuint, GLsizei, GLsizei*, GLint*, GLenum*, GLchar*))                         \
  X(void, glGetActiveUniform, (GLuint, GLuint, GLsizei, GLsizei*, GLint*, GLenum*, GLchar*))                        \
  X(void, glGetAttachedShaders, (GLuint, GLsizei, GLsizei*, GLuint*))                                               \
  X(GLint, glGetAttribLocation, (GLuint, const GLchar*))                                                            \
  X(void, glGetBooleanv, (GLenum, GLboolean*))                                                                      \
  X(void, glGetBufferParameteriv, (GLenum, GLenum, GLint*))                                                         \
  X(GLenum, glGetError, ())                                                                                         \
  X(void, glGetFloatv, (GLenum, GLfloat*))                                                                          \
  X(void, glGetFramebufferAttachmentParameteriv, (GLenum, GLenum, GLenum, GLint*))                                  \
  X(void, glGetIntegerv, (GLenum, GLint*))                                                                          \
  X(void, glGetProgramiv, (GLuint, GLenum, GLint*))                                                                 \
  X(void, glGetProgramInfoLog, (GLuint, GLsizei, GLsizei*, GLchar*))                                                \
  X(void, glGetRenderbufferParameteriv, (GLenum, GLenum, GLint*))                                                   \
  X(void, glGetShaderiv, (GLuint, GLenum, GLint*))                                                                  \
  X(void, glGetShaderInfoLog, (GLuint, GLsizei, GLsizei*, GLchar*))                                                 \
  X(void, glGetShaderPrecisionFormat, (GLenum, GLenum, GLint*, GLint*))                                             \
  X(void, glGetShaderSource, (GLuint, GLsizei, GLsizei*, GLchar*))                                                  \
  X(const GLubyte*, glGetString, (GLenum))                                                                          \
  X(void, glGetTexParameterfv, (GLenum, GLenum, GLfloat*))                                                          \
  X(void, glGetTexParameteriv, (GLenum, GLenum, GLint*))                                                            \
  X(void, glGetUniformfv, (GLuint, GLint, GLfloat*))                                                                \
  X(void, glGetUniformiv, (GLuint, GLint, GLint*))                                                                  \
  X(GLint, glGetUniformLocation, (GLuint, const GLchar*))                                                           \
  X(void, glGetVertexAttribfv, (GLuint, GLenum, GLfloat*))                                                          \
  X(void, glGetVertexAttribiv, (GLuint, GLenum, GLint*))                                                            \
  X(void, glGetVertexAttribPointerv, (GLuint, GLenum, void**))                                                      \
  X(void, glHint, (GLenum, GLenum))                                                                                 \
  X(GLboolean, glIsBuffer, (GLuint))                                                                                \
  X(GLboolean, glIsEnabled, (GLenum))                                                                               \
  X(GLboolean, glIsFramebuffer, (GLuint))                                                                           \
  X(GLboolean, glIsProgram, (GLuint))                                                                               \
  X(GLboolean, glIsRenderbuffer, (GLuint))                                                                          \
  X(GLboolean, glIsShader, (GLuint))                                                                                \
  X(GLboolean, glIsTexture, (GLuint))                                                                               \
  X(void, glLineWidth, (GLfloat))                                                                                   \
  X(void, glLinkProgram, (GLuint))                                                                                  \
  X(void, glPixelStorei, (GLenum, GLint))                                                                           \
  X(void, glPolygonOffset, (GLfloat, GLfloat))                                                                      \
  X(void, glReadPixels, (GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*))                                    \
  X(void, glReleaseShaderCompiler, ())                                                                              \
  X(void, glRenderbufferStorage, (GLenum, GLenum, GLsizei, GLsizei))                                                \
  X(void, glSampleCoverage, (GLfloat, GLboolean))                                                                   \
  X(void, glScissor, (GLint, GLint, GLsizei, GLsizei))                                                              \
  X(void, glShaderBinary, (GLsizei, const GLuint*, GLenum, const void*, GLsizei))                                   \
  X(void, glShaderSource, (GLuint, GLsizei, const GLchar* const*, const GLint*))                                    \
  X(void, glStencilFunc, (GLenum, GLint, GLuint))                                                                   \
  X(void, glStencilFuncSeparate, (GLenum, GLenum, GLint, GLuint))                                                   \
  X(void, glStencilMask, (GLuint))                                                                                  \
  X(void, glStencilMaskSeparate, (GLenum, GLuint))                                                                  \
  X(void, glStencilOp, (GLenum, GLenum, GLenum))                                                                    \
  X(void, glStencilOpSeparate, (GLenum, GLenum, GLenum, GLenum))                                                    \
  X(void, glTexImage2D, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*))               \
  X(void, glTexParameterf, (GLenum, GLenum, GLfloat))                                                               \
  X(void, glTexParameterfv, (GLenum, GLenum, const GLfloat*))                                                       \
  X(void, glTexParameteri, (GLenum, GLenum, GLint))                                                                 \
  X(void, glTexParameteriv, (GLenum, GLenum, const GLint*))                                                         \
  X(void, glTexSubImage2D, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*))            \
  X(void, glUniform1f, (GLint, GLfloat))                                                                            \
  X(void, glUniform1fv, (GLint, GLsizei, const GLfloat*))                                                           \
  X(void, glUniform1i, (GLint, GLint))                                                                              \
  X(void, glUniform1iv, (GLint, GLsizei, const GLint*))                                                             \
  X(void, glUniform2f, (GLint, GLfloat, GLfloat))                                                                   \
  X(void, glUniform2fv, (GLint, GLsizei, const GLfloat*))                                                           \
  X(void, glUniform2i, (GLint, GLint, GLint))                                                                       \
  X(void, glUniform2iv, (GLint, GLsizei, const GLint*))                                                             \
  X(void, glUniform3f, (GLint, GLfloat, GLfloat, GLfloat))                                                          \
  X(void, glUniform3fv, (GLint, GLsizei, const GLfloat*))                                                           \
  X(void, glUniform3i, (GLint, GLint, GLint, GLint))                                                                \
  X(void, glUniform3iv, (GLint, GLsizei, const GLint*))                                                             \
  X(void, glUniform4f, (GLint, GLfloat, GLfloat, GLfloat, GLfloat))                                                 \
  X(void, glUniform4fv, (GLint, GLsizei, const GLfloat*))                                                           \
  X(void, glUniform4i, (GLint, GLint, GLint, GLint, GLint))                                                         \
  X(void, glUniform4iv, (GLint, GLsizei, const GLint*))                                                             \
  X(void, glUniformMatrix2fv, (GLint, GLsizei, GLboolean, const GLfloat*))                                          \
  X(void, glUniformMatrix3fv, (GLint, GLsizei, GLboolean, const GLfloat*))                                          \
  X(void, glUniformMatrix4fv, (GLint, GLsizei, GLboolean, const GLfloat*))                                          \
  X(void, glUseProgram, (GLuint))                                                                                   \
  X(void, glValidateProgram, (GLuint))                                                                              \
  X(void, glVertexAttrib1f, (GLuint, GLfloat))                                                                      \
  X(void, glVertexAttrib1fv, (GLuint, const GLfloat*))                                                              \
  X(void, glVertexAttrib2f, (GLuint, GLfloat, GLfloat))                                                             \
  X(void, glVertexAttrib2fv, (GLuint, const GLfloat*))                                                              \
  X(void, glVertexAttrib3f, (GLuint, GLfloat, GLfloat, GLfloat))                                                    \
  X(void, glVertexAttrib3fv, (GLuint, const GLfloat*))                                                              \
  X(void, glVertexAttrib4f, (GLuint, GLfloat, GLfloat, GLfloat, GLfloat))                                           \
  X(void, glVertexAttrib4fv, (GLuint, const GLfloat*))                                                              \
  X(void, glVertexAttribPointer, (GLuint, GLint, GLenum, GLboolean, GLsizei, const void*))                          \
  X(void, glViewport, (GLint, GLint, GLsizei, GLsizei))

// Context tags of the driver's context creation and set-parameters calls.
enum : uint32_t {
  // The tag's data is an OstrelWindow pointer. At creation it wins over OGLES2_CCT_BITMAP, and the
  // host driver fails the call when neither tag yields a window. In aglSetParams2 it names the
  // window the current context is to move to; when it is absent, or names the X window the context
  // already draws on, nothing moves and the call returns 0.
  OGLES2_CCT_WINDOW = 0x80000001,
  // The host driver takes 16 when the tag is absent and folds the value into one of two requests
  // for EGL's depth size: 24 or more becomes 24, anything lower becomes 16. So 32 asks for 24 and
  // 15 asks for 16. EGL treats the size as a minimum, so the chosen config may hold more. The
  // value does not matter for a window that already has a surface, since that surface keeps the
  // config it was made with.
  OGLES2_CCT_DEPTH = 0x80000003,  // render bits per pixel
  // Only the sign of the value counts in the host driver: 1 and 8 both ask EGL for at least one
  // stencil bit, while 0, the default, sets no minimum, so a config with stencil bits may still be
  // picked. A caller that needs a certain number of bits has to query what it got. Like the depth,
  // it is ignored when the window already has a surface.
  OGLES2_CCT_STENCIL = 0x80000004,
  // The host driver keeps the value in the context and applies it whenever that context is made
  // current: nonzero gives a swap interval of 1, zero or no tag gives 0. Setting it at creation
  // alone would not work, because EGL applies the interval to the surface bound to the current
  // context, and creation does not make the new context current.
  OGLES2_CCT_VSYNC = 0x80000005,
  // The tag's data is the address itself, carried as an integer. The host driver writes the
  // window's width there once, after the EGL context exists, and keeps no copy of the address, so
  // a local variable of the caller will do. On failure nothing is written, so the caller's earlier
  // value stays. Later changes of the window's size are not reported through it.
  OGLES2_CCT_WIDTH_REPORT = 0x80000007,   // address of an int32 the driver fills
  // Handled apart from the width: either report can be asked for without the other, and a tag that
  // is absent or holds 0 is skipped. The number is the height field of the OstrelWindow, not a
  // size queried from the EGL surface. For a bitmap context it is the height of the bitmap's
  // friend window.
  OGLES2_CCT_HEIGHT_REPORT = 0x80000008,  // address of an int32 the driver fills
  // Looked at only when OGLES2_CCT_WINDOW gives no window. The host driver does not draw into the
  // bitmap's own memory; it takes the bitmap's friend_window and goes on as if that window had
  // been passed. A bitmap whose friend_window is null therefore makes the creation fail, just as a
  // tag list without window and bitmap does.
  OGLES2_CCT_BITMAP = 0x80000009,         // an OstrelBitmap to render into
  OGLES2_CCT_RESIZE_VIEWPORT = 0x8000000C,
};

// The interface "main" of ogles2.library.
struct OGLES2IFace {
  // The result is an opaque handle that the other context calls take back, or null on failure. The
  // tag list ends with an item whose tag is 0. The host driver accepts a null errcode; otherwise
  // it stores 1 before the first step that can fail and 0 once the EGL context is made. The new
  // context is not current yet, so aglMakeCurrent must follow before any of the gl commands can
  // reach it.
  void* (*aglCreateContextTags)(uint32_t* errcode, const OstrelTagItem* tags);
  // Ends the handle's life: the host driver deletes the object behind it, so the pointer must not
  // be used again. If the context is the one the driver holds as current, it is released first.
  // Null is accepted and does nothing beyond the call record. The window's surface goes away only
  // with the last context that shares it.
  void (*aglDestroyContext)(void* context);
  // Null releases the current context. The call has no result, so a caller cannot learn here that
  // EGL refused the switch; in that case the host driver goes on treating the earlier context as
  // current, and swaps still go to that one's surface. Before the first context creation has
  // opened the display, the call only leaves its record.
  void (*aglMakeCurrent)(void* context);
  // Takes no context: it presents the surface of whichever context was last made current through
  // this interface. A context made current by calling EGL directly is unknown to the driver and is
  // not what gets swapped. With no current context the host driver does nothing. Whether the swap
  // waits for the display depends on the OGLES2_CCT_VSYNC value of the current context.
  void (*aglSwapBuffers)();
  // Works on the current context, not on one passed in, so aglMakeCurrent has to come first. The
  // host driver reads only OGLES2_CCT_WINDOW from the list. It returns 1 when the new window has
  // no surface and none can be made with the context's config; the context then stays on its old
  // window. A result of 0 covers both a move and a call with nothing to do, such as one with no
  // current context.
  uint32_t (*aglSetParams2)(const OstrelTagItem* tags);
  // In the host driver this leaves a record and nothing else, since a bitmap context already draws
  // on the surface of the bitmap's friend window and has no separate target to switch. The
  // argument is not read.
  void (*aglSetBitmap)(void* bitmap);
  // The host driver hands the name to eglGetProcAddress, whereas the gl slots below are filled
  // with dlsym from the GLES2 library. The two ways are separate, so names outside the command
  // list can be asked for here. EGL may return a non-null address even for a function the context
  // does not support, so a non-null result is no proof of support.
  void* (*aglGetProcAddress)(const char* name);  // the interface's own name look-up
// Turns one list line into one function pointer member. The first line, for example, becomes void
// (*glActiveTexture)(GLenum). The parameter types arrive as a single macro argument because their
// own parentheses shield the commas, which is why a command without parameters is written with an
// empty pair, as in glFinish.
#define OGLES2_SLOT(result, name, params) result(*name) params;
  // The members follow the seven agl calls in the order of the list, so a line's place in
  // OGLES2_ENTRIES decides the offset of its slot. Moving, adding or dropping a line shifts every
  // later slot, and code built against the earlier layout would then call the wrong command
  // through a pointer of the wrong type. The same list drives the host driver's look-ups, so the
  // struct and its filling cannot drift apart.
  OGLES2_ENTRIES(OGLES2_SLOT)
#undef OGLES2_SLOT
};

// Written by hand rather than counted from OGLES2_ENTRIES, so it has to change together with the
// list. It fixes the extent of the names array: an initialiser with more names than this does not
// compile, while one with fewer leaves null pointers at the tail, which a loop over all the names
// would then pass to a string comparison.
constexpr int OGLES2_ENTRY_COUNT = 142;
// The names of the 142 commands in slot order.
extern const char* const ogles2_entry_names[OGLES2_ENTRY_COUNT];

// The commands are called through the table's slots, as in ogles2_iface->glClear(mask). The host
// driver has a single static table and hands out its address on each request; dropping the
// interface clears that table in place. An interface pointer from that driver kept past the drop
// is therefore not dangling, but its slots are null and must not be called.
extern OGLES2IFace* ogles2_iface;
extern OstrelLibrary* ogles2_base;
extern int16_t ogles2_available;

void* openOGLES2(void** handle);
void* getOGLES2Proc(const char* name);
void closeOGLES2();
void* lookupGLProc(const char* name);

// The host's driver: Mesa's GLES2 library opened by dlopen, contexts by EGL
// on the window. Installs itself as the maker of ogles2.library's interface.
void OGLES2_InstallDriver();
// The EGL context behind one of the host driver's contexts (for the tests).
void* OGLES2_DriverEGLContext(void* context);
// The tag list of the host driver's last context creation, ending tag
// included.
extern std::vector<OstrelTagItem> ogles2_driver_tags;

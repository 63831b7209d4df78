// GL program objects for the shader module: compiling and linking with
// their logs, deleting, the cached program binding and the uniform setters.
// The entry points are read from the probe's variables at each call, so a
// new context (or a test's recording stand-in) is always the one used.
#include <cstring>
#include <initializer_list>
#include "core/console.h"
#include "core/cvar.h"
#include "render/gl_backend.h"
#include "render/r_shader.h"

namespace {
using GLhandle = unsigned int;
// Turns GLSL source strings into linked program objects and feeds them uniforms.
// GL_LinkShaderProgram drives the build: it creates a program, has GL_CompileShaderObject compile
// and attach each stage, links, and returns 0 after deleting the program if a step fails.
// GL_UseProgram then binds through gl_bound_program, which skips repeated binds and has to stay in
// step with the context. The uniform setters write to whichever program is bound, so a bind comes
// before them.
enum : GLenum { GL_OBJECT_COMPILE_STATUS = 0x8B81, GL_OBJECT_LINK_STATUS = 0x8B82 };
enum : int { SHADER_LOG_SIZE = 16384 };

// One program-object entry point by name, its probe variable found once.
template <typename Signature>
struct Entry {
  const char* name;
  void** variable;
  // Only the address of the probe's variable is cached. The pointer stored there is read afresh on
  // each call, and a failed lookup is tried again next time.
  Signature* get() {
    if (!variable) variable = GL_EntryVariable(name);
    return variable ? reinterpret_cast<Signature*>(*variable) : nullptr;
  }
};

Entry<GLhandle(GLenum)> gl_create_shader{"glCreateShaderObjectARB", nullptr};
Entry<void(GLhandle, GLsizei, const char* const*, const GLint*)> gl_shader_source{"glShaderSourceARB", nullptr};
Entry<void(GLhandle)> gl_compile_shader{"glCompileShaderARB", nullptr};
Entry<void(GLhandle, GLenum, GLint*)> gl_get_parameter{"glGetObjectParameterivARB", nullptr};
Entry<void(GLhandle, GLsizei, GLsizei*, char*)> gl_get_info_log{"glGetInfoLogARB", nullptr};
Entry<void(GLhandle, GLhandle)> gl_attach{"glAttachObjectARB", nullptr};
Entry<void(GLhandle)> gl_delete_object{"glDeleteObjectARB", nullptr};
Entry<GLhandle()> gl_create_program{"glCreateProgramObjectARB", nullptr};
Entry<void(GLhandle)> gl_link_program{"glLinkProgramARB", nullptr};
Entry<void(GLhandle)> gl_use_program{"glUseProgramObjectARB", nullptr};
Entry<GLint(GLhandle, const char*)> gl_get_uniform_location{"glGetUniformLocationARB", nullptr};
Entry<void(GLint, GLint)> gl_uniform1i{"glUniform1iARB", nullptr};
Entry<void(GLint, GLfloat)> gl_uniform1f{"glUniform1fARB", nullptr};
Entry<void(GLint, GLfloat, GLfloat)> gl_uniform2f{"glUniform2fARB", nullptr};
Entry<void(GLint, GLfloat, GLfloat, GLfloat)> gl_uniform3f{"glUniform3fARB", nullptr};
Entry<void(GLint, GLfloat, GLfloat, GLfloat, GLfloat)> gl_uniform4f{"glUniform4fARB", nullptr};
Entry<void(GLint, GLsizei, GLboolean, const GLfloat*)> gl_uniform_matrix4fv{"glUniformMatrix4fvARB", nullptr};

// GL_UseProgram trusts this value to skip binds, so a program bound by another route would leave
// it stale.
GLuint gl_bound_program;  // what the last glUseProgram bound

// Decides only whether a log is worth printing; the status query reports success. A harmless "0
// errors" matches too.
bool GL_LogHasProblem(const char* log) {
  if (!log[0]) return false;
  for (const char* word : {"error", "ERROR", "Error", "WARNING", "warning", "Warning"})
    if (strstr(log, word)) return true;
  return false;
}

// The buffer must hold SHADER_LOG_SIZE chars. It starts empty, so a missing entry point reads as
// an empty log, and the last byte is forced to zero to keep the string terminated.
void GL_ReadLog(GLhandle object, char* log) {
  log[0] = 0;
  if (auto* read = gl_get_info_log.get()) read(object, SHADER_LOG_SIZE, nullptr, log);
  log[SHADER_LOG_SIZE - 1] = 0;
  CHECKGLERROR;
}

GLint GL_ReadStatus(GLhandle object, GLenum which) {
  // Starting from 0 makes a missing entry point count as a failed compile or link.
  GLint status = 0;
  if (auto* read = gl_get_parameter.get()) read(object, which, &status);
  CHECKGLERROR;
  return status;
}
}  // namespace

bool GL_CompileShaderObject(GLuint program, GLenum type, const char* typename_, int count,
                            const char* const* strings) {
  auto* create = gl_create_shader.get();
  GLhandle shader = create ? create(type) : 0;
  CHECKGLERROR;
  if (!shader) return false;
  // Null lengths tell GL that each string ends at its zero byte.
  gl_shader_source.get()(shader, count, strings, nullptr);
  gl_compile_shader.get()(shader);
  CHECKGLERROR;
  GLint compiled = GL_ReadStatus(shader, GL_OBJECT_COMPILE_STATUS);
  static char log[SHADER_LOG_SIZE];
  GL_ReadLog(shader, log);
  if (GL_LogHasProblem(log)) {
    // The pretexts come first: a reported line minus this is a line of the text.
    int offset = 0;
    for (int i = 0; i < count - 1; i++)
      for (const char* c = strings[i]; *c; c++) offset += *c == '\n';
    Con_PrintFormat("%s shader compile log:\n%s\n(line offset for any above warnings/errors: %i)\n", typename_, log,
                    offset);
  }
  if (compiled) gl_attach.get()(program, shader);
  // GL keeps an attached shader alive until its program goes, so this drops only our own
  // reference. A shader that failed to compile was never attached and is freed at once.
  gl_delete_object.get()(shader);
  CHECKGLERROR;
  return compiled != 0;
}

// The caller owns the returned program, which is not yet bound. A stage with a count of 0 is
// skipped, and the unnamed third and fourth parameters are ignored.
GLuint GL_LinkShaderProgram(int vertexcount, const char* const* vertexstrings, int, const char* const*,
                            int fragmentcount, const char* const* fragmentstrings) {
  auto* create = gl_create_program.get();
  GLhandle program = create ? create() : 0;
  CHECKGLERROR;
  if (!program) return 0;
  if ((vertexcount && !GL_CompileShaderObject(program, 0x8B31, "vertex", vertexcount, vertexstrings)) ||
      (fragmentcount && !GL_CompileShaderObject(program, 0x8B30, "fragment", fragmentcount, fragmentstrings))) {
    GL_DeleteShaderProgram(program);
    return 0;
  }
  gl_link_program.get()(program);
  CHECKGLERROR;
  GLint linked = GL_ReadStatus(program, GL_OBJECT_LINK_STATUS);
  static char log[SHADER_LOG_SIZE];
  GL_ReadLog(program, log);
  if (GL_LogHasProblem(log)) {
    if (developer.integer) Con_DevPrintFormat("program link log:\n%s\n", log);
    // A driver that cannot run it in hardware is no better than a failure.
    if (strstr(log, "fragment shader will run in software")) linked = 0;
  }
  if (!linked) {
    GL_DeleteShaderProgram(program);
    return 0;
  }
  return program;
}

void GL_DeleteShaderProgram(GLuint program) {
  if (!program) return;
  // Unbind first, so the cache cannot keep a deleted name. GL may hand that name out again, and
  // GL_UseProgram would then take the new program as already bound.
  if (program == gl_bound_program) GL_UseProgram(0);
  if (auto* remove = gl_delete_object.get()) remove(program);
  CHECKGLERROR;
}

void GL_UseProgram(GLuint program) {
  if (program == gl_bound_program) return;
  auto* use = gl_use_program.get();
  // Leaves before the cache changes, so gl_bound_program never names a program that was not passed
  // to GL.
  if (!use) return;
  gl_bound_program = program;
  use(program);
  CHECKGLERROR;
}

// Resets the cache without calling GL, which suits a fresh context where no program is bound. With
// a program still bound, a later GL_UseProgram(0) would be skipped.
void GL_ForgetProgram() { gl_bound_program = 0; }

int GL_GetUniformLocation(GLuint program, const char* name) {
  auto* get = gl_get_uniform_location.get();
  // -1 is also GL's answer for a name the program does not use, and the setters below ignore it.
  int location = get ? get(program, name) : -1;
  CHECKGLERROR;
  return location;
}

void GL_Uniform1i(int location, int value) {
  // Location 0 is valid, so only negative values are skipped. This lets callers set uniforms that
  // the current variant lacks.
  if (location < 0) return;
  gl_uniform1i.get()(location, value);
  CHECKGLERROR;
}

void GL_Uniform1f(int location, float value) {
  if (location < 0) return;
  gl_uniform1f.get()(location, value);
  CHECKGLERROR;
}

void GL_Uniform2f(int location, float x, float y) {
  if (location < 0) return;
  gl_uniform2f.get()(location, x, y);
  CHECKGLERROR;
}

void GL_Uniform3f(int location, float x, float y, float z) {
  if (location < 0) return;
  gl_uniform3f.get()(location, x, y, z);
  CHECKGLERROR;
}

void GL_Uniform4f(int location, float x, float y, float z, float w) {
  if (location < 0) return;
  gl_uniform4f.get()(location, x, y, z, w);
  CHECKGLERROR;
}

void GL_UniformMatrix4f(int location, const float* columnmajor16) {
  if (location < 0) return;
  // One matrix, not transposed by GL: the 16 floats must already run column by column.
  gl_uniform_matrix4fv.get()(location, 1, 0, columnmajor16);
  CHECKGLERROR;
}

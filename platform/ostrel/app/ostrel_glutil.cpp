// GL utilities of the framework on the GLES2 driver's interface: shaders and
// programs from text or files with their logs, vertex buffers, GL error and
// driver reports, and the key-state table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include "ostrel/app/ostrel_app.h"

namespace ostrel {

namespace {
// Object types, status names and the buffer target as the GL standard numbers them; the trailing
// underscores keep some of them apart from the names a GL header may define as macros.
constexpr GLenum GL_VERTEX = 0x8B31;
constexpr GLenum GL_FRAGMENT = 0x8B30;
constexpr GLenum GL_COMPILE_STATUS_ = 0x8B81;
constexpr GLenum GL_LINK_STATUS_ = 0x8B82;
constexpr GLenum GL_INFO_LOG_LENGTH_ = 0x8B84;
constexpr GLenum GL_ARRAY_BUFFER_ = 0x8892;

// One byte per key code from 0 to 255, 1 while held and 0 otherwise. There is a single table for
// the whole program, whichever window the key came from.
uint8_t key_table[256];
// The last error checkGLError printed, paired with last_place, so that the same fault met again
// and again at one spot does not flood standard error.
GLenum last_error;
std::string last_place;

OGLES2IFace* GL() { return ogles2_iface; }

// The two debug switches are tested separately, so with both on the line is printed twice. The
// cast to long matches the %ld in the format.
void DebugStatus(const char* label, GLint status) {
  if (egl_debug) Ostrel_Print("%s%ld\n", label, long{status});
  if (glu_debug) Ostrel_Print("%s%ld\n", label, long{status});
}

// The info log of a shader or program, reported with the given format
// through logMessage, when it is longer than one character.
template <typename Query, typename Fetch>
void ReportLog(GLuint object, Query query, Fetch fetch, const char* format) {
  GLint length = 0;
  (GL()->*query)(object, GL_INFO_LOG_LENGTH_, &length);
  // GL counts the terminating zero in the length, so 1 means an empty log and 0 means no log.
  if (length <= 1) return;
  char* text = new (std::nothrow) char[static_cast<size_t>(length)];
  if (!text) return;
  text[0] = 0;
  (GL()->*fetch)(object, length, nullptr, text);
  // Ends the text at the end of the buffer whatever the driver wrote; together with the zero put
  // in text[0], it keeps the print below within the allocation.
  text[length - 1] = 0;
  logMessage(format, text);
  delete[] text;
}

// The log of a shader or program to standard error under its heading, when
// it is longer than 2 characters.
template <typename Query, typename Fetch>
void PrintLog(GLuint object, Query query, Fetch fetch, const std::string& heading) {
  if (!GL()) return;
  GLint length = 0;
  (GL()->*query)(object, GL_INFO_LOG_LENGTH_, &length);
  if (length < 3) return;
  fputs(heading.c_str(), stderr);
  char* text = new (std::nothrow) char[static_cast<size_t>(length)];
  if (!text) return;
  text[0] = 0;
  (GL()->*fetch)(object, length, nullptr, text);
  text[length - 1] = 0;
  fprintf(stderr, "%s\n", text);
  delete[] text;
}

// Builds the line above a log: "a.vert" and "b.frag" give "[From a.vert+b.frag:]". A null b drops
// the plus sign, while an empty b keeps it.
std::string Heading(const char* a, const char* b = nullptr) {
  return std::string("[From ") + (a ? a : "") + (b ? std::string("+") + b : "") + ":]\n";
}
}  // namespace

// Returns a compiled shader that the caller must delete, or 0 without a driver, without source or
// when compiling fails. The source must end with a zero, since no length is passed to
// glShaderSource.
GLuint loadShader(GLenum type, const char* source) {
  if (!GL() || !source) return 0;
  GLuint shader = GL()->glCreateShader(type);
  if (!shader) return 0;
  GL()->glShaderSource(shader, 1, &source, nullptr);
  GL()->glCompileShader(shader);
  GLint status = 0;
  GL()->glGetShaderiv(shader, GL_COMPILE_STATUS_, &status);
  if (!status) {
    // The log belongs to the shader object, so it has to be fetched before the delete.
    ReportLog(shader, &OGLES2IFace::glGetShaderiv, &OGLES2IFace::glGetShaderInfoLog, "Error compiling shader:\n%s\n");
    GL()->glDeleteShader(shader);
    return 0;
  }
  DebugStatus(" compiled=", status);
  return shader;
}

// Compiles both texts through loadShader and links them. Each failing step deletes what the
// earlier ones made, so a result of 0 leaves no GL object behind. The program is not made current.
GLuint loadShaderProgram(const char* vertex, const char* fragment) {
  // A missing driver is treated as fatal here, unlike in loadShader and buildProgram, which return
  // 0: both quit flags are raised and the wrapper closed before the exit call.
  if (!ogles2_available) {
    quit_egl = quit_glues = 1;
    closeWrapper();
    exitProgram(OSTREL_EXIT_FAILURE);
  }
  GLuint vertexshader = loadShader(GL_VERTEX, vertex);
  if (!vertexshader) return 0;
  GLuint fragmentshader = loadShader(GL_FRAGMENT, fragment);
  if (!fragmentshader) {
    GL()->glDeleteShader(vertexshader);
    return 0;
  }
  GLuint program = GL()->glCreateProgram();
  if (!program) {
    // Nothing left behind: the shaders go too.
    GL()->glDeleteShader(vertexshader);
    GL()->glDeleteShader(fragmentshader);
    return 0;
  }
  GL()->glAttachShader(program, vertexshader);
  GL()->glAttachShader(program, fragmentshader);
  GL()->glLinkProgram(program);
  GLint status = 0;
  GL()->glGetProgramiv(program, GL_LINK_STATUS_, &status);
  if (!status) {
    ReportLog(program, &OGLES2IFace::glGetProgramiv, &OGLES2IFace::glGetProgramInfoLog, "Error linking program:\n%s\n");
    GL()->glDeleteProgram(program);
    GL()->glDeleteShader(vertexshader);
    GL()->glDeleteShader(fragmentshader);
    logMessage("Shit linked shader error\n");
    return 0;
  }
  // GL only marks an attached shader for deletion, so the program keeps working and the shaders
  // disappear with it.
  GL()->glDeleteShader(vertexshader);
  GL()->glDeleteShader(fragmentshader);
  DebugStatus(" linked=", status);
  return program;
}

// Reads no compile or link status: the program id comes back whatever happened, and problems show
// up only in the logs on standard error. Unlike loadShaderProgram it also leaves the program
// current.
GLuint buildProgram(const char* vertex, const char* fragment, const char* vertexname, const char* fragmentname) {
  if (!GL() || !vertex || !fragment) return 0;
  GLuint vertexshader = GL()->glCreateShader(GL_VERTEX);
  GLuint fragmentshader = GL()->glCreateShader(GL_FRAGMENT);
  GL()->glShaderSource(vertexshader, 1, &vertex, nullptr);
  GL()->glShaderSource(fragmentshader, 1, &fragment, nullptr);
  GL()->glCompileShader(vertexshader);
  GL()->glCompileShader(fragmentshader);
  GLuint program = GL()->glCreateProgram();
  GL()->glAttachShader(program, vertexshader);
  GL()->glAttachShader(program, fragmentshader);
  GL()->glLinkProgram(program);
  GL()->glUseProgram(program);
  printShaderLog(vertexshader, vertexname);
  printShaderLog(fragmentshader, fragmentname);
  printProgramLog(program, vertexname, fragmentname);
  return program;
}

// Reads both files before deciding, so that two bad paths are both reported in one run. A file
// that cannot be read gives 0 without calling GL.
GLuint loadProgramFiles(const char* vertexpath, const char* fragmentpath) {
  char* vertex = readTextFile(vertexpath);
  if (!vertex) fprintf(stderr, "Failed to read %s from disk.\n", vertexpath ? vertexpath : "(null)");
  char* fragment = readTextFile(fragmentpath);
  if (!fragment) fprintf(stderr, "Failed to read %s from disk.\n", fragmentpath ? fragmentpath : "(null)");
  GLuint program = vertex && fragment ? buildProgram(vertex, fragment, vertexpath, fragmentpath) : 0;
  // readTextFile allocates with malloc, hence free; a null pointer is allowed here.
  free(vertex);
  free(fragment);
  return program;
}

GLuint loadProgramFilesAlt(const char* vertexpath, const char* fragmentpath) {
  return loadProgramFiles(vertexpath, fragmentpath);
}

void printShaderLog(GLuint shader, const char* name) {
  PrintLog(shader, &OGLES2IFace::glGetShaderiv, &OGLES2IFace::glGetShaderInfoLog, Heading(name));
}

// A null fragment name is passed on as an empty string, so the heading of a program log keeps its
// plus sign and differs from that of a shader log.
void printProgramLog(GLuint program, const char* vertexname, const char* fragmentname) {
  PrintLog(program, &OGLES2IFace::glGetProgramiv, &OGLES2IFace::glGetProgramInfoLog,
           Heading(vertexname, fragmentname ? fragmentname : ""));
}

// Returns the whole file with a zero added, in memory the caller must release with free, or null
// on failure. Binary mode keeps the size found by seeking equal to the bytes that can be read.
char* readTextFile(const char* path) {
  if (!path) return nullptr;
  FILE* file = fopen(path, "rb");
  if (!file) return nullptr;
  long size = -1;
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
    fclose(file);
    return nullptr;
  }
  auto* text = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
  if (!text) {
    fclose(file);
    return nullptr;
  }
  size_t got = fread(text, 1, static_cast<size_t>(size), file);
  fclose(file);
  // Terminates at the count really read, so a short read gives a shorter text and not
  // uninitialised bytes.
  text[got] = 0;
  return text;
}

// Null data gives 0, so this cannot reserve an empty buffer to be filled later.
GLuint createVertexBuffer(GLsizeiptr size, const void* data, GLenum usage) {
  if (!data || !GL()) return 0;
  GLuint buffer = 0;
  GL()->glGenBuffers(1, &buffer);
  if (!buffer) return 0;
  GL()->glBindBuffer(GL_ARRAY_BUFFER_, buffer);
  GL()->glBufferData(GL_ARRAY_BUFFER_, size, data, usage);
  // Leaves no array buffer bound: a binding the caller had before the call is lost and must be set
  // again.
  GL()->glBindBuffer(GL_ARRAY_BUFFER_, 0);
  return buffer;
}

// Empties GL's error flags and prints what it finds. Only a repeat of the last printed pair of
// error and place is dropped: an error in "draw" prints once however often it recurs, but prints
// again after a report from another place.
void checkGLError(const char* place) {
  if (!GL()) return;
  std::string where = std::string(place ? place : "").substr(0, 1023);
  while (GLenum error = GL()->glGetError()) {
    if (error == last_error && where == last_place) continue;
    fprintf(stderr, "GL error 0x%X detected in %s\n", error, where.c_str());
    last_error = error;
    last_place = where;
  }
}

// Needs a current context for real values; a string the driver does not give is shown as "(none)".
// Errors raised by the queries are collected by the closing checkGLError under this function's
// name.
void dumpInfo() {
  constexpr struct {
    const char* format;
    GLenum name;
  } strings[] = {
      {"Vendor: %s\n", 0x1F00}, {"Renderer: %s\n", 0x1F01}, {"Version: %s\n", 0x1F02}, {"GLSL: %s\n", 0x8B8C}};
  for (const auto& row : strings) {
    const GLubyte* text = GL() ? GL()->glGetString(row.name) : nullptr;
    Ostrel_Print(row.format, text ? reinterpret_cast<const char*>(text) : "(none)");
  }
  checkGLError("dumpInfo");
}

// Codes outside 0 to 255 read as not pressed; keyTableDown and keyTableUp ignore the same codes,
// so the table is never indexed out of range.
uint8_t getKeyState(int key) { return key >= 0 && key < 256 ? key_table[key] : 0; }

void initKeyTable() { memset(key_table, 0, sizeof(key_table)); }

// Only the key code counts; the context and the last two arguments are ignored. A repeated press
// leaves the entry at 1, so one release clears it.
void keyTableDown(RenderContext*, int key, int, int) {
  if (key >= 0 && key < 256) key_table[key] = 1;
}

void keyTableUp(RenderContext*, int key, int, int) {
  if (key >= 0 && key < 256) key_table[key] = 0;
}

}  // namespace ostrel

// The recording GL stand-in: one recorder per entry, made from the entry's
// own type, so a new entry needs no code here.
#include "support/gl_recorder.h"
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "render/vid.h"
#include "support/engine_harness.h"

unsigned char gl_recorder_isenabled = 1;
unsigned int gl_recorder_error;
static std::vector<GLCall> gl_recorder_calls;
// Neither installing, clearing nor stopping resets this, so names keep rising from test to test;
// read the name back rather than expect a fixed one.
static unsigned int gl_recorder_nextbuffer = 1;

namespace {
// Brings each argument to one type so that a single log can hold them all. A double keeps 32-bit
// integers exact, and addresses up to 2^53.
template <typename T>
double GLRecorder_Arg(T value) {
  if constexpr (std::is_pointer_v<T>)
    return static_cast<double>(reinterpret_cast<uintptr_t>(value));
  else
    return static_cast<double>(value);
}

// Left undefined, so an entry whose type is not a plain function pointer fails to compile. The
// name is part of the type: two entries with the same signature still get separate Call functions,
// each logging its own name.
template <const char* Name, typename F>
struct GLRecorderEntry;
template <const char* Name, typename R, typename... A>
struct GLRecorderEntry<Name, R (*)(A...)> {
  static R Call(A... args) {
    gl_recorder_calls.push_back({Name, {GLRecorder_Arg(args)...}});
    // R{} is zero or null for the entry's return type; a void entry has nothing to return.
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

// A string literal cannot be a template argument, so each name gets a constant array of its own:
// an entry glFoo yields glFoo_recorded holding "glFoo".
#define NF_GL_RECORDER_NAME(ret, name, params) constexpr char name##_recorded[] = #name;
NF_GL_TYPED_ENTRIES(NF_GL_RECORDER_NAME)
NF_GL_BACKEND_ENTRIES(NF_GL_RECORDER_NAME)
#undef NF_GL_RECORDER_NAME

GLenum RecordGetError() {
  gl_recorder_calls.push_back({"glGetError", {}});
  GLenum error = gl_recorder_error;
  // A queued error is reported once, as by a real driver, so a loop that reads errors until none
  // is left comes to an end.
  gl_recorder_error = 0;
  return error;
}
GLboolean RecordIsEnabled(GLenum cap) {
  gl_recorder_calls.push_back({"glIsEnabled", {static_cast<double>(cap)}});
  return gl_recorder_isenabled;
}
void RecordGenBuffers(GLsizei count, GLuint* names) {
  gl_recorder_calls.push_back({"glGenBuffersARB", {static_cast<double>(count)}});
  // With the counter at 5 and a count of 3, the caller gets 5, 6 and 7 and the counter ends at 8.
  for (GLsizei i = 0; i < count; i++) names[i] = gl_recorder_nextbuffer++;
}
// Framebuffer names count up with the buffer names, so none is 0.
void RecordGenFramebuffers(GLsizei count, GLuint* names) {
  gl_recorder_calls.push_back({"glGenFramebuffersEXT", {static_cast<double>(count)}});
  for (GLsizei i = 0; i < count; i++) names[i] = gl_recorder_nextbuffer++;
}
// Needs its own recorder because the answer goes through a pointer, which the generic one logs but
// does not write to.
void RecordGetIntegerv(GLenum name, GLint* value) {
  gl_recorder_calls.push_back({"glGetIntegerv", {static_cast<double>(name)}});
  *value = 0;
}
void RecordGetFloatv(GLenum name, GLfloat* value) {
  gl_recorder_calls.push_back({"glGetFloatv", {static_cast<double>(name)}});
  *value = 0;
}
}  // namespace

// The lists give each entry the generic recorder for its type; the hand-written ones are assigned
// after them so that they have the last word. The log is left as it was.
void GLRecorder_Install(int renderpath) {
#define NF_GL_RECORDER_SET(ret, name, params) name = &GLRecorderEntry<name##_recorded, decltype(name)>::Call;
  NF_GL_TYPED_ENTRIES(NF_GL_RECORDER_SET)
  NF_GL_BACKEND_ENTRIES(NF_GL_RECORDER_SET)
#undef NF_GL_RECORDER_SET
  glGetError = RecordGetError;
  glIsEnabled = RecordIsEnabled;
  glGenBuffersARB = RecordGenBuffers;
  glGenFramebuffersEXT = RecordGenFramebuffers;
  glGetIntegerv = RecordGetIntegerv;
  glGetFloatv = RecordGetFloatv;
  // Starts from nothing, so a capability that an earlier test switched on does not carry over.
  gl_caps = GLCaps{};
  gl_caps.multitexture = gl_caps.texture_combine = gl_caps.vertex_buffer_object = 1;
  gl_caps.framebuffer_object = gl_caps.cube_map = gl_caps.texture_3d = gl_caps.texture_rectangle = 1;
  gl_caps.draw_range_elements = 1;
  gl_caps.texture_units = 4;
  gl_caps.texture_image_units = 16;
  gl_caps.texture_coords = 8;
  R_RenderPath = static_cast<RenderPath>(renderpath);
  vid_glcontext = true;
  gl_recorder_isenabled = 1;
  gl_recorder_error = 0;
}

void GLRecorder_StartBackend(int renderpath) {
  static bool initialised = false;
  NfTest_StartCore();
  if (!initialised) GL_Backend_Init();
  if (!r_main_mempool) r_main_mempool = MEM_ALLOCPOOL("Renderer", 0, nullptr);
  initialised = true;
  // The recorders go in before the shutdown and the start, so the GL calls made by either land in
  // the log instead of in an empty entry. The clearing at the end then drops them, and the test
  // sees only its own calls.
  GLRecorder_Install(renderpath);
  if (gl_state.active) GL_Backend_Shutdown();
  GL_Backend_Start();
  GLRecorder_Clear();
}

void GLRecorder_Clear() { gl_recorder_calls.clear(); }

// This is the live log, which later calls extend and a clear empties; GLRecorder_Named returns
// copies that stay as they are.
const std::vector<GLCall>& GLRecorder_Calls() { return gl_recorder_calls; }

std::vector<GLCall> GLRecorder_Named(const std::string& name) {
  std::vector<GLCall> named;
  for (const GLCall& call : gl_recorder_calls)
    if (call.name == name) named.push_back(call);
  return named;
}

std::string GLRecorder_Text() {
  std::string text;
  for (const GLCall& call : gl_recorder_calls) {
    text += call.name;
    for (double arg : call.args) {
      char number[64];
      // %g keeps six significant digits, so 1234567 prints as 1.23457e+06; compare the recorded
      // arguments where exact values matter.
      snprintf(number, sizeof(number), " %g", arg);
      text += number;
    }
    text += "\n";
  }
  return text;
}

const GLBufferObjectInfo* GLRecorder_BufferInfo(int object) {
  uint32_t end = Mem_ExpandableArray_UsedSpan(&gl_state.bufferobjectinfoarray);
  for (uint32_t i = 0; i < end; i++) {
    auto* info =
        static_cast<const GLBufferObjectInfo*>(Mem_ExpandableArray_LookupIndex(&gl_state.bufferobjectinfoarray, i));
    // A slot in the used span can yield null, so that is tested before the object number.
    if (info && info->object == object) return info;
  }
  return nullptr;
}

void GLRecorder_Stop() {
  // The shutdown must come first, while the entries it may call still point at recorders.
  if (gl_state.active) GL_Backend_Shutdown();
  GL_ClearEntries();
#define NF_GL_RECORDER_CLEAR(ret, name, params) name = nullptr;
  NF_GL_TYPED_ENTRIES(NF_GL_RECORDER_CLEAR)
  NF_GL_BACKEND_ENTRIES(NF_GL_RECORDER_CLEAR)
#undef NF_GL_RECORDER_CLEAR
  gl_caps = GLCaps{};
  R_RenderPath = RENDERPATH_FIXED;
  vid_glcontext = false;
  GLRecorder_Clear();
}

// CPU time of the renderer's part of one frame on the sample start map: the
// per-frame values and one R_DrawView of the signed-on local game in a
// 640 x 480 window through Mesa (run under Xvfb with SDL_VIDEODRIVER=x11),
// then the same frame through a GL that does nothing, which leaves only the
// engine's own work (RenderFrame is the function to count, for example with
// valgrind --tool=callgrind --toggle-collect='RenderFrame*').
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include "client/client.h"
#include "output_hash.h"
#include "core/args.h"
#include "core/cmd.h"
#include "host/host.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "render/vid.h"

static void CopyFile(const std::string& from, const std::string& to) {
  FILE* in = fopen(from.c_str(), "rb");
  FILE* out = fopen(to.c_str(), "wb");
  if (!in || !out) abort();
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), in)) > 0;) fwrite(buffer, 1, n, out);
  fclose(in);
  fclose(out);
}

static void StartOnSampleMap() {
  static bool started = false;
  if (started) return;
  started = true;
  static char dir[] = "/tmp/nf-render-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  std::string game = std::string(dir) + "/kv1";
  mkdir(game.c_str(), 0777);
  mkdir((game + "/maps").c_str(), 0777);
  CopyFile(NF_BINARY_DIR "/data/sample/kv1/progs.dat", game + "/progs.dat");
  CopyFile(NF_BINARY_DIR "/data/sample/kv1/maps/start.bsp", game + "/maps/start.bsp");
  static const char* argv[] = {"render_frame_bench", "-window", "-width",   "640", "-height", "480",
                               "-nostdout",          "-nohome", "-basedir", dir};
  Args_Set(10, argv);
  Host_Init();
  Cbuf_AddText("cl_maxfps 100\nsys_ticrate 0.02\nmap start\n");
  vid_activewindow = true;
  Host_StartLoop();
  Cbuf_RunBuffer();
  double end = host_realtime + 20;
  while (cls.signon_stage != 4 && host_realtime < end) Host_RunPass();
  for (int i = 0; i < 10; i++) Host_RunPass();  // the view settles on the player
}

// The renderer's part of one frame.
__attribute__((noinline)) static void RenderFrame() {
  R_UpdateFrameVariables();
  R_DrawView();
}

static void BM_RendererFrameOnStartMap(benchmark::State& state) {
  StartOnSampleMap();
  if (cls.signon_stage != 4) {
    state.SkipWithError("the local game did not sign on");
    return;
  }
  for (auto _ : state) RenderFrame();
  state.SetLabel(vid_glcontext ? "window" : "no window");
  state.counters["entities"] = r_view.scene.entity_count;
}
BENCHMARK(BM_RendererFrameOnStartMap)->Unit(benchmark::kMicrosecond);

// Every typed entry returns at once (0, or names counting up for the
// entries that make objects); the context stays current for the rest. The
// calls of a frame are hashed (their order, numbers, matrices and whether
// pointers are null), so two builds can be compared for equal output.
namespace {
unsigned int null_gl_names = 1u << 20;  // above what the real context gave out
OutputHash null_gl_hash;
bool null_gl_hashing;  // only the frame that is hashed pays for it
template <typename T>
void NullValue(const T& value) {
  if (null_gl_hashing) null_gl_hash.Value(value);
}
void NullBytes(const void* data, size_t size) {
  if (null_gl_hashing) null_gl_hash.Bytes(data, size);
}

template <typename T>
void NullHashArg(T value) {
  if constexpr (std::is_pointer_v<T>)
    NullValue(value != nullptr);
  else
    NullValue(value);
}
template <const char* Name, typename F>
struct NullEntry;
template <const char* Name, typename R, typename... A>
struct NullEntry<Name, R (*)(A...)> {
  static R Call(A... args) {
    NullBytes(Name, sizeof(Name));
    (NullHashArg(args), ...);
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
#define NF_NULL_GL_NAME(ret, name, params) constexpr char name##_null[] = #name;
NF_GL_TYPED_ENTRIES(NF_NULL_GL_NAME)
NF_GL_BACKEND_ENTRIES(NF_NULL_GL_NAME)
#undef NF_NULL_GL_NAME

void NullNames(GLsizei count, GLuint* names) {
  for (GLsizei i = 0; i < count; i++) names[i] = null_gl_names++;
}
void NullGetIntegerv(GLenum, GLint* value) { *value = 0; }
void NullGetFloatv(GLenum, GLfloat* value) { *value = 0; }
GLenum NullFramebufferStatus(GLenum) { return 0x8CD5; }  // complete
void NullLoadMatrixf(const GLfloat* m) { NullBytes(m, 16 * sizeof(*m)); }
void NullBufferData(GLenum target, ptrdiff_t size, const void* data, GLenum usage) {
  NullValue(target);
  NullValue(size);
  NullValue(usage);
  if (data) NullBytes(data, static_cast<size_t>(size));
}

// The client arrays a draw reads: the words of every vertex it names are
// hashed, so vertices built on the CPU count too (those in buffer objects
// were uploaded before the stand-in, at load).
struct NullArray {
  GLint size;
  GLsizei stride;
  const float* pointer;  // null: off, or in a buffer object
  bool enabled;
};
struct {
  NullArray vertex, color, texcoord[8];
  int clientunit;
  GLuint arraybuffer, elementbuffer;
} null_arrays;

NullArray* NullArrayOf(GLenum cap) {
  if (cap == GL_VERTEX_ARRAY) return &null_arrays.vertex;
  if (cap == GL_COLOR_ARRAY) return &null_arrays.color;
  if (cap == GL_TEXTURE_COORD_ARRAY) return &null_arrays.texcoord[null_arrays.clientunit & 7];
  return nullptr;
}
template <bool On>
void NullClientState(GLenum cap) {
  NullValue(cap);
  NullValue(On);
  if (NullArray* a = NullArrayOf(cap)) a->enabled = On;
}
void NullSetArray(NullArray* a, GLint size, GLenum type, GLsizei stride, const void* pointer) {
  NullValue(size);
  NullValue(type);
  NullValue(stride);
  NullValue(null_arrays.arraybuffer ? reinterpret_cast<uintptr_t>(pointer) : 0);
  a->size = size;
  a->stride = stride ? stride : size * static_cast<GLsizei>(sizeof(float));
  a->pointer = null_arrays.arraybuffer ? nullptr : static_cast<const float*>(pointer);
}
void NullVertexPointer(GLint size, GLenum type, GLsizei stride, const void* p) {
  NullSetArray(&null_arrays.vertex, size, type, stride, p);
}
void NullColorPointer(GLint size, GLenum type, GLsizei stride, const void* p) {
  NullSetArray(&null_arrays.color, size, type, stride, p);
}
void NullTexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* p) {
  NullSetArray(&null_arrays.texcoord[null_arrays.clientunit & 7], size, type, stride, p);
}
void NullClientActiveTexture(GLenum unit) {
  NullValue(unit);
  null_arrays.clientunit = static_cast<int>(unit - GL_TEXTURE0);
}
void NullBindBuffer(GLenum target, GLuint name) {
  NullValue(target);
  NullValue(name);
  (target == GL_ELEMENT_ARRAY_BUFFER ? null_arrays.elementbuffer : null_arrays.arraybuffer) = name;
}
void NullHashVertex(unsigned int index) {
  if (!null_gl_hashing) return;
  null_gl_hash.Value(index);
  auto word = [&](const NullArray& a) {
    if (!a.enabled || !a.pointer) return;
    const char* at = reinterpret_cast<const char*>(a.pointer) + static_cast<size_t>(index) * a.stride;
    NullBytes(at, static_cast<size_t>(a.size) * sizeof(float));
  };
  word(null_arrays.vertex);
  word(null_arrays.color);
  for (const NullArray& a : null_arrays.texcoord) word(a);
}
void NullDraw(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const void* indices) {
  if (!null_gl_hashing) return;
  NullValue(mode);
  NullValue(count);
  NullValue(type);
  if (null_arrays.elementbuffer) {
    // The element list is in a buffer object: the range names the vertices.
    NullValue(reinterpret_cast<uintptr_t>(indices));
    for (GLuint i = start; i <= end && end != ~0u; i++) NullHashVertex(i);
    return;
  }
  for (GLsizei i = 0; i < count; i++)
    NullHashVertex(type == GL_UNSIGNED_SHORT ? static_cast<const unsigned short*>(indices)[i]
                                             : static_cast<const unsigned int*>(indices)[i]);
}
void NullDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
  NullDraw(mode, 0, ~0u, count, type, indices);
}
void NullDrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const void* indices) {
  NullValue(start);
  NullValue(end);
  NullDraw(mode, start, end, count, type, indices);
}

struct SavedEntries {
#define NF_NULL_GL_SLOT(ret, name, params) ret(*name) params;
  NF_GL_TYPED_ENTRIES(NF_NULL_GL_SLOT)
  NF_GL_BACKEND_ENTRIES(NF_NULL_GL_SLOT)
#undef NF_NULL_GL_SLOT
};

void SaveEntries(SavedEntries* saved) {
#define NF_NULL_GL_SAVE(ret, name, params) saved->name = name;
  NF_GL_TYPED_ENTRIES(NF_NULL_GL_SAVE)
  NF_GL_BACKEND_ENTRIES(NF_NULL_GL_SAVE)
#undef NF_NULL_GL_SAVE
}

void RestoreEntries(const SavedEntries& saved) {
#define NF_NULL_GL_RESTORE(ret, name, params) name = saved.name;
  NF_GL_TYPED_ENTRIES(NF_NULL_GL_RESTORE)
  NF_GL_BACKEND_ENTRIES(NF_NULL_GL_RESTORE)
#undef NF_NULL_GL_RESTORE
}

void InstallNullGL() {
  // What the real context had bound is not known: read no client memory
  // until the renderer binds the buffers again.
  null_arrays = {};
  null_arrays.arraybuffer = null_arrays.elementbuffer = ~0u;
#define NF_NULL_GL_SET(ret, name, params) \
  if (name) name = &NullEntry<name##_null, decltype(name)>::Call;
  NF_GL_TYPED_ENTRIES(NF_NULL_GL_SET)
  NF_GL_BACKEND_ENTRIES(NF_NULL_GL_SET)
#undef NF_NULL_GL_SET
  if (glGenTextures) glGenTextures = NullNames;
  if (glGenBuffersARB) glGenBuffersARB = NullNames;
  if (glGenFramebuffersEXT) glGenFramebuffersEXT = NullNames;
  if (glGenQueriesARB) glGenQueriesARB = NullNames;
  if (glGetIntegerv) glGetIntegerv = NullGetIntegerv;
  if (glGetFloatv) glGetFloatv = NullGetFloatv;
  if (glCheckFramebufferStatusEXT) glCheckFramebufferStatusEXT = NullFramebufferStatus;
  if (glLoadMatrixf) glLoadMatrixf = NullLoadMatrixf;
  if (glBufferDataARB) glBufferDataARB = NullBufferData;
  if (glEnableClientState) glEnableClientState = NullClientState<true>;
  if (glDisableClientState) glDisableClientState = NullClientState<false>;
  if (glVertexPointer) glVertexPointer = NullVertexPointer;
  if (glColorPointer) glColorPointer = NullColorPointer;
  if (glTexCoordPointer) glTexCoordPointer = NullTexCoordPointer;
  if (glClientActiveTextureARB) glClientActiveTextureARB = NullClientActiveTexture;
  if (glBindBufferARB) glBindBufferARB = NullBindBuffer;
  if (glDrawElements) glDrawElements = NullDrawElements;
  if (glDrawRangeElements) glDrawRangeElements = NullDrawRangeElements;
  if (glDrawRangeElementsEXT) glDrawRangeElementsEXT = NullDrawRangeElements;
}
}  // namespace

static void BM_RendererFrameOnStartMapNullGL(benchmark::State& state) {
  StartOnSampleMap();
  if (cls.signon_stage != 4) {
    state.SkipWithError("the local game did not sign on");
    return;
  }
  SavedEntries saved;
  SaveEntries(&saved);
  InstallNullGL();
  RenderFrame();  // what the first frame through the stand-in makes once
  null_gl_hash = OutputHash{};
  null_gl_hashing = true;
  RenderFrame();
  null_gl_hashing = false;
  static bool printed = false;
  if (!printed) null_gl_hash.Print("frame");
  printed = true;
  for (auto _ : state) RenderFrame();
  // The context missed what the stand-in took: this benchmark runs last.
  RestoreEntries(saved);
  state.counters["entities"] = r_view.scene.entity_count;
}
BENCHMARK(BM_RendererFrameOnStartMapNullGL)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

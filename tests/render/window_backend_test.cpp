// The back-end in a real window under Xvfb with Mesa: the projection and
// model-view matrices that R_View_Apply leaves in GL equal numpy's on the
// fixed-function paths, drawing leaves no GL error under gl_paranoid, and
// gl_vbostats on the sample start map counts the buffers its models made,
// sized as GL itself reports them.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include "core/args.h"
#include "core/python_oracle.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/vid.h"
#include "viewport_oracle.h"
#include "window_support.h"

namespace {
// The engine in a window on the built sample game, once per process.
void StartSampleEngine(const char* name, const std::vector<std::string>& options) {
  // These are static because the engine is handed bare pointers into them, which must outlive this
  // call.
  static ScratchDir dir(name);
  static std::vector<std::string> words;
  static std::vector<const char*> argv;
  // A filled argv marks a started engine. Later calls return here and their name and options are
  // ignored, so tests with different options each need their own process.
  if (!argv.empty()) return;
  words = {"nightforge-test", "-basedir", NF_BINARY_DIR "/data/sample", "-userdir", dir.Path(), "-nostdout", "-window",
           "-width",          "640"};
  words.insert(words.end(), options.begin(), options.end());
  // Pointers are taken only once words is complete, since growing the vector could move its
  // strings and leave them dangling.
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  // The count comes from words, so the closing null in argv is not included.
  Args_Set(static_cast<int>(words.size()), argv.data());
  Host_Init();
}

void ExpectGLMatricesMatchNumpy(int path) {
  // A failed ASSERT leaves this helper only, not the test that called it.
  ASSERT_TRUE(vid_glcontext);
  ASSERT_EQ(R_RenderPath, path);
  const std::vector<ViewCase>& cases = ViewCase_Table();
  // One Python run covers the whole table; each row holds 16 view numbers followed by 16
  // projection numbers.
  std::vector<std::vector<double>> want = ViewCase_Numpy(cases);
  ASSERT_EQ(want.size(), cases.size());
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  for (size_t i = 0; i < cases.size(); i++) {
    const ViewCase& c = cases[i];
    Matrix4 camera;
    float fx, fy;
    ViewCase_Camera(c, &camera, &fx, &fy);
    Viewport v;
    R_View_MakePerspective(&v, &camera, 0, 0, c.width, c.height, fx, fy, c.znear, c.zfar, nullptr);
    R_View_Apply(&v);
    // With an identity entity matrix GL's model-view is the view matrix alone, which is what numpy
    // computed.
    R_SetEntityMatrix(&identity);
    float projection[16], modelview[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    // GL returns its matrices column by column, so they are reordered to rows before comparing.
    ViewCase_ExpectNear(ViewCase_RowsOfColumnMajor(modelview), want[i].data(), 2e-5, "GL view " + std::to_string(i));
    ViewCase_ExpectNear(ViewCase_RowsOfColumnMajor(projection), want[i].data() + 16, 2e-5,
                        "GL projection " + std::to_string(i));
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], c.width);
    EXPECT_EQ(viewport[3], c.height);
  }
  // GL keeps an error flag until it is read, so one check after the loop covers every case.
  EXPECT_EQ(glGetError(), GL_NO_ERROR);
}
}  // namespace

TEST(WindowBackend, FixedFunctionMatricesEqualNumpyOnPathOne) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartSampleEngine("window_backend_path1", {});
  ExpectGLMatricesMatchNumpy(1);
}

TEST(WindowBackend, FixedFunctionMatricesEqualNumpyOnPathZero) {
  NF_SKIP_WITHOUT_DISPLAY();
  // The -safe switch is what brings the engine up on path 0; without it the test above gets path
  // 1.
  StartSampleEngine("window_backend_path0", {"-safe"});
  ExpectGLMatricesMatchNumpy(0);
}

TEST(WindowBackend, BufferStatsOnTheStartMapCountTheModelsBuffers) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartSampleEngine("window_backend_vbo", {"+gl_paranoid", "1"});
  // Taken before a map is loaded, so the whole output must be the summary with zero counts.
  std::string empty = Window_Console("gl_vbostats\n");
  EXPECT_EQ(empty,
            "vertex buffers: 0 element buffers totalling 0 bytes (0.000 MB), 0 vertex buffers totalling 0 bytes "
            "(0.000 MB), combined 0 bytes (0.000MB)\n");
  std::string loaded = Window_Console("map start\n");
  EXPECT_EQ(loaded.find("SpawnServer: no map"), std::string::npos) << loaded;
  EXPECT_EQ(loaded.find("GL_INVALID"), std::string::npos) << loaded;

  // The buffers the models hold, sized by GL itself.
  auto getsize = reinterpret_cast<void (*)(GLenum, GLenum, GLint*)>(VID_GetGLProcAddress("glGetBufferParameteriv"));
  ASSERT_NE(getsize, nullptr);
  const GLenum GL_BUFFER_SIZE = 0x8764;
  // Sets of buffer names, so a buffer that several models or both element fields refer to is
  // counted and sized once.
  std::set<int> vertexbuffers, elementbuffers;
  long long vertexbytes = 0, elementbytes = 0;
  bool world = false;
  for (uint32_t i = 0; i < Mod_ModelSpan(); i++) {
    // The span can contain empty slots, which give null.
    Model* model = Mod_ModelAt(i);
    if (!model || !model->memory_pool) continue;  // submodels share their map's buffers
    world = world || (model->is_loaded && !strcmp(model->name, "maps/start.bsp"));
    for (int buffer : {model->vertex_buffer}) {
      if (!buffer || !vertexbuffers.insert(buffer).second) continue;
      GLint size = 0;
      // The size query takes a target, not a buffer name, so the buffer has to be bound first.
      GL_BindVertexBuffer(buffer);
      getsize(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
      vertexbytes += size;
    }
    for (int buffer : {model->elements16_buffer, model->elements32_buffer}) {
      if (!buffer || !elementbuffers.insert(buffer).second) continue;
      GLint size = 0;
      GL_BindElementBuffer(buffer);
      getsize(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
      elementbytes += size;
    }
  }
  GL_BindVertexBuffer(0);
  GL_BindElementBuffer(0);
  // Without the world's own model in the totals, matching sums would prove little about the map.
  ASSERT_TRUE(world) << loaded;
  ASSERT_FALSE(vertexbuffers.empty()) << "the start map's world keeps its vertices in a buffer";
  char summary[512];
  // Rebuilds the expected summary from GL's sizes, with a MB as 1048576 bytes: 524288 bytes print
  // as 0.500.
  snprintf(summary, sizeof(summary),
           "vertex buffers: %zu element buffers totalling %lld bytes (%.3f MB), %zu vertex buffers totalling %lld "
           "bytes (%.3f MB), combined %lld bytes (%.3fMB)\n",
           elementbuffers.size(), elementbytes, elementbytes / 1048576.0, vertexbuffers.size(), vertexbytes,
           vertexbytes / 1048576.0, elementbytes + vertexbytes, (elementbytes + vertexbytes) / 1048576.0);
  std::string stats = Window_Console("gl_vbostats\n");
  // Searched for rather than compared whole, because the output now also has a line per buffer.
  EXPECT_NE(stats.find(summary), std::string::npos) << stats << "\nwanted: " << summary;
  // rfind with position 0 tests whether the line starts with the prefix; there must be one such
  // record per distinct buffer.
  size_t records = 0;
  for (const std::string& line : SplitLines(stats))
    if (line.rfind("VBO #", 0) == 0 || line.rfind("EBO #", 0) == 0) records++;
  EXPECT_EQ(records, vertexbuffers.size() + elementbuffers.size());
  EXPECT_EQ(stats.find("GL_INVALID"), std::string::npos) << stats;
}

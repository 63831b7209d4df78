// The frame in a real window under Xvfb: the scene stages run in their order
// for the client's scene on the sample start map and for the menu's scene,
// the 3D projection and view matrices equal numpy's, and a local game runs
// on every render path without a GL error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cmath>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cvar.h"
#include "core/python_oracle.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "hud/screen.h"
#include "render/gl_backend.h"
#include "render/render.h"
#include "render/vid.h"
#include "window_support.h"

extern void (*r_stage_hook)(const char* name);

namespace {

std::vector<std::string> marks;
void RecordMark(const char* name) { marks.push_back(name); }

std::string Joined(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : " ") + n;
  return s;
}

// The engine in this process with the sample game's program and start map,
// signed on to its own local game.
void StartOnSampleMap() {
  static bool started = false;
  if (started) return;
  started = true;
  const ScratchDir& dir = HostTest_StartEngine("window_frame", {"-window", "-width", "320", "-height", "240"});
  for (const char* file : {"progs.dat", "maps/start.bsp"})
    dir.WriteFile(std::string("kv1/") + file, ReadAll(std::string(NF_BINARY_DIR "/data/sample/kv1/") + file));
  Cbuf_AddText("cl_maxfps 100\nsys_ticrate 0.02\nmap start\n");
  vid_activewindow = true;
  Host_StartLoop();
  Cbuf_RunBuffer();
  double end = host_realtime + 20;
  while (cls.signon_stage != 4 && host_realtime < end) Host_RunPass();
}

std::vector<std::string> DrawOneFrame() {
  marks.clear();
  r_stage_hook = RecordMark;
  SCR_RefreshScreen();
  r_stage_hook = nullptr;
  return marks;
}

TEST(WindowFrame, ClientSceneRunsTheStagesInOrder) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartOnSampleMap();
  ASSERT_EQ(cls.signon_stage, 4);
  ASSERT_NE(r_view.scene.world_model, nullptr);
  // The start map's sky is in view: the sky is drawn after its surfaces.
  EXPECT_EQ(Joined(DrawOneFrame()),
            "start viewsetup visibility beginscene skystartframe worldsky bmodelsky sky animation preparelights world "
            "models "
            "rtlights decals particles explosions lightning drawtrans coronas blendview");
  // The stages that settings add, each in its place: r_depthfirst 1 the
  // world's depth pass, 2 the entities' too.
  Window_Console("r_depthfirst 1\n");
  EXPECT_NE(Joined(DrawOneFrame()).find("preparelights worlddepth world"), std::string::npos);
  Window_Console("r_depthfirst 2; r_speeds 0\n");
  EXPECT_EQ(Joined(DrawOneFrame()),
            "start viewsetup visibility beginscene skystartframe worldsky bmodelsky sky animation preparelights "
            "worlddepth "
            "modeldepth world models rtlights decals particles explosions lightning drawtrans coronas blendview");
  Window_Console("r_depthfirst 0; r_drawentities 0\n");
  r_view.stats = RenderStats{};
  DrawOneFrame();
  EXPECT_EQ(r_view.scene.entity_count, 0);
  EXPECT_EQ(r_view.stats.entities, 0);
  Window_Console("r_drawentities 1\n");
  // An overlay view reuses the visibility and clears only depth.
  r_view.view.overlay = true;
  marks.clear();
  r_stage_hook = RecordMark;
  R_DrawView();
  r_stage_hook = nullptr;
  r_view.view.overlay = false;
  EXPECT_EQ(Joined(marks),
            "start depthclear beginscene skystartframe worldsky sky animation preparelights world models rtlights "
            "decals particles explosions lightning drawtrans coronas");
  EXPECT_FALSE(r_view.view.show_debug);
}

TEST(WindowFrame, MenuSceneRunsTheStagesWithoutAWorld) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartOnSampleMap();
  static RenderEntity* menu_entities[16];
  RenderScene* menu = R_ScenePointer(RENDER_SCENE_MENU);
  ASSERT_NE(menu, &r_view.scene);
  menu->entities = menu_entities;
  menu->entity_capacity = 16;
  menu->entity_count = 0;
  menu->ambient = 32;
  Model* client_world = r_view.scene.world_model;
  R_SwitchScene(RENDER_SCENE_MENU);
  EXPECT_EQ(R_ScenePointer(RENDER_SCENE_MENU), &r_view.scene);
  EXPECT_EQ(r_view.scene.world_model, nullptr);
  marks.clear();
  r_stage_hook = RecordMark;
  R_DrawView();
  r_stage_hook = nullptr;
  EXPECT_EQ(Joined(marks),
            "start viewsetup viewclear visibility beginscene skystartframe animation preparelights models rtlights "
            "decals particles explosions lightning drawtrans coronas blendview");
  R_SwitchScene(RENDER_SCENE_MENU);  // the same type twice copies nothing
  EXPECT_EQ(r_view.scene.ambient, 32);
  R_SwitchScene(RENDER_SCENE_CLIENT);
  EXPECT_EQ(r_view.scene.world_model, client_world);
  EXPECT_EQ(R_ScenePointer(RENDER_SCENE_MENU)->ambient, 32);
}

// The 3D viewport of a view with a given origin, angles, field of view and
// window, read back from GL, against numpy's projection and view matrices.
TEST(WindowFrame, PerspectiveMatricesEqualNumpy) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartOnSampleMap();
  ViewDef& v = r_view.view;
  Matrix4_CreateFromOriginAnglesScale(&v.matrix, 120, -40, 56, 15, 230, 5, 1);
  v.x = 20, v.y = 10, v.width = 200, v.height = 150;
  v.perspective = true;
  v.frustum_x = std::tan(100 * M_PI / 360);
  v.frustum_y = v.frustum_x * 150 / 200;
  v.use_clip_plane = false;
  r_view.near_clip = 2;
  r_view.far_clip = 3000;
  const bool stencil = vid_stencil;
  for (const char* infinite : {"0", "1"}) {
    Cvar_Set("r_useinfinitefarclip", infinite);
    R_View_SetupPerspective(1);
    Matrix4 identity;
    Matrix4_CreateIdentity(&identity);
    R_SetEntityMatrix(&identity);
    float projection[16], modelview[16];
    int viewport[4];
    glGetFloatv(0x0BA7, projection);  // GL_PROJECTION_MATRIX
    glGetFloatv(0x0BA6, modelview);   // GL_MODELVIEW_MATRIX
    glGetIntegerv(0x0BA2, viewport);  // GL_VIEWPORT
    EXPECT_EQ(viewport[0], 20);
    EXPECT_EQ(viewport[1], 240 - 150 - 10);
    EXPECT_EQ(viewport[2], 200);
    EXPECT_EQ(viewport[3], 150);
    bool ok = false;
    std::string script = std::string("import numpy as np\n") + kPythonNumpyFrame + R"PY(
R = frame(15, 230, 5)
o = np.array([120.0, -40, 56])
fwd, left, up = R[:, 0], R[:, 1], R[:, 2]
# World to GL eye space: x right (-left), y up, looking down -z (-forward).
E = np.array([-left, up, -fwd])
V = np.eye(4)
V[:3, :3] = E
V[:3, 3] = -E @ o
fx = np.tan(np.radians(50)); fy = fx * 150 / 200
n, f, infinite = 2.0, 3000.0, INFINITE
P = np.zeros((4, 4))
P[0, 0] = 1 / fx; P[1, 1] = 1 / fy; P[3, 2] = -1
if infinite:
    e = 1 - 2.0 ** -23
    P[2, 2] = -e; P[2, 3] = -2 * n * e
else:
    P[2, 2] = -(f + n) / (f - n); P[2, 3] = -2 * n * f / (f - n)
# Column-major, as glGetFloatv returns them.
print(" ".join("%.9g" % x for x in P.T.flatten()))
print(" ".join("%.9g" % x for x in V.T.flatten()))
)PY";
    script.replace(script.find("INFINITE"), 8, 1, infinite[0] == '1' && stencil ? '1' : '0');
    std::string out = RunPython(script, &ok);
    ASSERT_TRUE(ok) << out;
    std::vector<std::string> lines = SplitLines(out);
    ASSERT_EQ(lines.size(), 2u);
    std::vector<double> p = ParseNumbers(lines[0]), m = ParseNumbers(lines[1]);
    for (int i = 0; i < 16; i++) {
      EXPECT_NEAR(projection[i], p[i], 1e-5 * (1 + std::fabs(p[i]))) << "projection " << i << " infinite " << infinite;
      EXPECT_NEAR(modelview[i], m[i], 1e-3) << "view " << i;
    }
  }
  Cvar_Set("r_useinfinitefarclip", "1");
}

// A local game on the sample start map, run by the program for about 100
// frames after it signed on, with GL errors checked after every call; its
// settings are written into the scratch directory, not the sample game.
std::string RunLocalGame(const char* name, const std::vector<std::string>& options) {
  ScratchDir dir(name);
  std::string command = "cd '" + dir.Path() +
                        "' && timeout 120 '" NF_GLES_PROGRAM "' -basedir '" NF_BINARY_DIR
                        "/data/sample' -userdir user -window -width 320 -height 240";
  for (const std::string& o : options) command += " " + o;
  // One wait is one frame; the chain starts once the map command has run.
  std::string waits;
  for (int i = 0; i < 10; i++) waits += "wait;";
  command += " +gl_paranoid 1 +'alias w10 \"" + waits +
             "\"' +'alias w100 \"w10;w10;w10;w10;w10;w10;w10;w10;w10;w10\"'"
             " +map start +w100 +w10 +w10 +'echo frames done' +gl_combine +r_glsl +quit > out.txt 2>&1";
  int status = system(command.c_str());
  std::string output = dir.ReadFile("out.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  return output;
}

TEST(WindowFrame, LocalGameRunsWithoutGLErrorsOnEveryRenderPath) {
  NF_SKIP_WITHOUT_DISPLAY();
  struct Path {
    const char* name;
    std::vector<std::string> options;
    const char* line;
    const char* combine;  // the main module's reports of the path
    const char* glsl;
  } paths[] = {{"window_frame_path0", {"-safe"}, "Using GL1.1 rendering path", "0", "0"},
               {"window_frame_path1", {}, "Using GL1.3 rendering path", "1", "0"},
               {"window_frame_path2", {"+developer 1", "+vid_gl20 1"}, "Using GL2.0 rendering path", "1", "1"}};
  for (const Path& path : paths) {
    std::string output = RunLocalGame(path.name, path.options);
    Window_ExpectInOrder(output, {path.line, "Nightforge sample: start", "frames done",
                                  std::string("\"gl_combine\" is \"") + path.combine + "\"",
                                  std::string("\"r_glsl\" is \"") + path.glsl + "\""});
    // The scripting extensions are developer text after the GL lines.
    EXPECT_EQ(output.find("\nMorvoC extensions for menu: ") != std::string::npos, path.glsl[0] == '1') << path.name;
    EXPECT_EQ(output.find("GL_INVALID_"), std::string::npos) << path.name << "\n" << output;
    EXPECT_EQ(output.find("GL UNKNOWN"), std::string::npos) << path.name << "\n" << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << path.name << "\n" << output;
  }
}

}  // namespace

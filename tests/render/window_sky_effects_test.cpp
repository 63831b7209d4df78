// The sky and the renderer's effects in a real window under Xvfb, in a local
// game on a builder map whose walls and ceiling are sky: a six-image sky box
// made by Pillow and the map's own sky dome, sprites of Python-written sprite
// files checked against numpy's projection of their corners, a lightning beam
// along its projected line, and explosion shells that grow and fade.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "client/cl_parse_local.h"
#include "client/client.h"
#include "core/cvar.h"
#include "core/python_oracle.h"
#include "effects/effects.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "host/palette.h"
#include "hud/screen.h"
#include "model/model.h"
#include "nfmap.h"
#include "render/r_effects.h"
#include "render/render.h"
#include "window_support.h"

// Photographs one running engine and lets numpy judge the pixels. StartOnSkyMap boots the game
// once, Look turns the camera, Shot stores a frame and Python checks it with the camera constants
// printed by ViewPython. Shot has to come before ViewPython, since the stage hook declared here
// fills world_view only during Shot's refresh. Console variables, static entity 0, the beams and
// the explosion slots carry over from test to test, so the later tests end by resetting what they
// changed.
extern void (*r_stage_hook)(const char* name);

namespace {

// Sky walls and ceiling (palette index 79 in both sky layers) over a dark floor.
const char* const kSkyRoom = R"(texture skyw 128 64 flat 79
texture floorf 64 64 flat 2
room 0 0 0 512 512 256 wall skyw floor floorf ceiling skyw
entity info_player_start 64 256 24 angle 0
)";

// Bob, roll, sway and kick are off so that the camera moves by its view angles alone, and the
// crosshair is off because it would cover the centre pixel that the sky tests sample. JPEG and PNG
// are off because Shot and the numpy code expect .tga files.
const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 100; crosshair 0; "
    "con_notifytime 0; r_fullbright 1; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1\n";

// Runs a script inside the scratch game directory, so paths such as kv1/screenshots are relative.
// The prefix also imports os, which kFixtures relies on. A failing script is reported but its
// output is still returned, for the caller to parse or compare.
std::string Python(const ScratchDir& dir, const std::string& script) {
  bool ok = false;
  std::string out = RunPython("import os\nos.chdir('" + dir.Path() + "')\n" + script, &ok);
  EXPECT_TRUE(ok) << out;
  return out;
}

// Runs until the client's clock has moved on that far (it follows the
// server, which a loaded machine slows down).
void RunClientTime(double seconds) {
  // Two clocks: cl.time sets the goal and host_realtime is the way out. If the server stalls, the
  // loop gives up after 20 seconds instead of hanging, and the caller's own checks then decide.
  double end = cl.time + seconds, limit = host_realtime + 20;
  while (cl.time < end && host_realtime < limit) Host_RunPass();
  Window_RunFor(0.05);  // and a frame drawn since
}

// Six sky sides of one colour each, and sprite files of each type: 32 x 32
// pixels, left half red and right half blue, centred on the origin.
const char* const kFixtures = R"PY(
from PIL import Image
import struct
sides = {'rt': (200, 30, 40), 'lf': (30, 200, 40), 'bk': (40, 30, 200),
         'ft': (200, 200, 40), 'up': (40, 200, 200), 'dn': (200, 40, 200)}
for suffix, colour in sides.items():
    Image.new('RGB', (16, 16), colour).save('kv1/sky_%s.png' % suffix)
os.makedirs('kv1/progs', exist_ok=True)
pixels = b''.join((b'\xff\x00\x00\xff' if x < 16 else b'\x00\x00\xff\xff') for y in range(32) for x in range(32))
for kind in (0, 1, 2, 3, 4, 5, 7, 99):
    head = b'KVSP' + struct.pack('<iifiiifi', 32, kind, 23.0, 32, 32, 1, 0.0, 0)
    frame = struct.pack('<iiiii', 0, -16, 16, 32, 32) + pixels
    open('kv1/progs/s%d.spr' % kind, 'wb').write(head + frame)
print('ok')
)PY";

// The static pointer makes later calls return at once with the same directory, whatever state
// earlier tests left behind. It is set before the map is built, so a failed start is not tried
// again; that is why callers assert signon_stage themselves.
const ScratchDir& StartOnSkyMap() {
  static const ScratchDir* dir = nullptr;
  if (dir) return *dir;
  dir = &HostTest_StartEngine("window_sky", {"-window", "-width", "320", "-height", "240"});
  dir->WriteFile("kv1/progs.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat"));
  NfMapOutput out;
  std::string error;
  // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and this
  // function has to return a directory.
  EXPECT_TRUE(NfMap_Build(kSkyRoom, "sky.map.txt", NfMapOptions{}, &out, &error)) << error;
  dir->WriteFile("kv1/maps/sky.bsp", std::string(out.bsp.begin(), out.bsp.end()));
  EXPECT_EQ(Python(*dir, kFixtures), "ok\n");
  // These two texts are only queued. They run at Cbuf_RunBuffer below, after the map, the game
  // program and the fixtures have been written, and with the still-view settings ahead of the map
  // command.
  Cbuf_AddText(kStillView);
  Cbuf_AddText("map sky\n");
  Window_StartLoop();
  Cbuf_RunBuffer();
  // Waits at most 20 seconds for the last sign-on stage and reports nothing on a timeout. The
  // extra second after it gives the joined game time to settle before the first shot.
  double end = host_realtime + 20;
  while (cls.signon_stage != 4 && host_realtime < end) Host_RunPass();
  Window_RunFor(1.0);
  return *dir;
}

// A copy taken in mid-frame, so whatever happens to r_view after the world stage cannot disturb
// the numbers ViewPython prints.
ViewDef world_view;
// Other stage names are ignored. Should the world stage be reported more than once in a refresh,
// the last view wins.
void KeepWorldView(const char* mark) {
  if (!strcmp(mark, "world")) world_view = r_view.view;
}

// The hook is in place for exactly one explicit refresh and cleared again, which ties world_view
// to the picture being saved. The result is false when the console does not confirm the file, so
// callers assert it before opening the image.
bool Shot(const std::string& name) {
  r_stage_hook = KeepWorldView;
  SCR_RefreshScreen();
  r_stage_hook = nullptr;
  std::string text = Window_Console(("screenshot screenshots/" + name + ".tga\n").c_str());
  return text.find("Wrote screenshots/" + name + ".tga") != std::string::npos;
}

// Python source of the last world view, for numpy's projection.
std::string ViewPython() {
  // The script defines o, fw, lf, up, fx, fy, W, H, proj and shot for the code appended to it.
  // proj divides by the depth f along the view, so it suits only points in front of the camera.
  // With W 320 and fx 1, a point 100 ahead and 50 to the left lands at 160 * (1 - 0.5) = column
  // 80; rows grow downwards in the same way.
  const ViewDef& v = world_view;
  // Has to hold the whole script with its numbers filled in: snprintf cuts a longer text off in
  // the middle, which leaves broken Python. The doubled %% in the format leaves a single % for
  // Python's own formatting.
  char text[768];
  snprintf(text, sizeof(text),
           "import numpy as np\nfrom PIL import Image\n"
           "o = np.array([%.6f, %.6f, %.6f]); fw = np.array([%.6f, %.6f, %.6f])\n"
           "lf = np.array([%.6f, %.6f, %.6f]); up = np.array([%.6f, %.6f, %.6f])\n"
           "fx, fy, W, H = %.6f, %.6f, %d, %d\n"
           "def proj(p):\n"
           "    d = np.asarray(p, float) - o\n"
           "    f = d @ fw\n"
           "    return np.array([W / 2 * (1 - (d @ lf) / (f * fx)), H / 2 * (1 - (d @ up) / (f * fy))])\n"
           "def shot(name):\n"
           "    return np.asarray(Image.open('kv1/screenshots/%%s.tga' %% name).convert('RGB')).astype(int)\n",
           v.origin[0], v.origin[1], v.origin[2], v.forward[0], v.forward[1], v.forward[2], v.left[0], v.left[1],
           v.left[2], v.up[0], v.up[1], v.up[2], v.frustum_x, v.frustum_y, v.width, v.height);
  return text;
}

// Negative pitch looks up, and yaw turns left from +x towards +y. The 0.2 seconds let frames run
// with the new angles before a shot is taken.
void Look(float pitch, float yaw) {
  cl.view_angles[0] = pitch;
  cl.view_angles[1] = yaw;
  cl.view_angles[2] = 0;
  Window_RunFor(0.2);
}

TEST(WindowSkyEffects, LoadSkyCommandAndSkyBoxSides) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartOnSkyMap();
  ASSERT_EQ(cls.signon_stage, 4);
  EXPECT_EQ(Window_Console("loadsky\n"), "no skybox has been set\n");
  EXPECT_EQ(Window_Console("loadsky sky_\n"), "skybox set to sky_\n");
  EXPECT_EQ(Window_Console("loadsky\n"), "current sky: sky_\n");
  // Selecting the sky that is already current has to answer like a fresh success.
  EXPECT_EQ(Window_Console("loadsky sky_\n"), "skybox set to sky_\n");
  EXPECT_EQ(Window_Console("loadsky a b\n"), "usage: loadsky skyname\n");
  const std::string longname(1001, 'x');
  // 1001 is one character past the limit. A name refused for its length leaves the old one in
  // force, hence sky_ in the last line, whereas the 200-character name below is accepted, cut and
  // made current although no images exist for it.
  EXPECT_EQ(Window_Console(("loadsky " + longname + "\n").c_str()),
            "sky name too long (1001, max is 1000)\nfailed to load skybox " + longname + "\nskybox set to sky_\n");
  EXPECT_EQ(R_SelectSkyBox(longname.c_str()), 0);
  // A 200-character name is kept as its first 127 characters.
  const std::string name200(200, 'y');
  EXPECT_EQ(Window_Console(("loadsky " + name200 + "\n").c_str()),
            "failed to load skybox " + name200 + "\nskybox set to " + name200.substr(0, 127) + "\n");
  EXPECT_EQ(R_SelectSkyBox("sky_"), 1);
  // A name that leaves the game directory is refused before any file is tried.
  std::string unsafe = Window_Console("loadsky ../sky_\n");
  EXPECT_NE(unsafe.find("not a safe path"), std::string::npos) << unsafe;
  EXPECT_NE(unsafe.find("failed to load skybox ../sky_"), std::string::npos) << unsafe;
  // A sky whose images are missing still becomes the current name, so sky_ has to be selected
  // again before any pixels are compared.
  EXPECT_EQ(Window_Console("loadsky nosuchsky\n"), "failed to load skybox nosuchsky\nskybox set to nosuchsky\n");
  ASSERT_EQ(R_SelectSkyBox("sky_"), 1);

  // Colours repeat those of kFixtures. A pitch of -80 is enough for the upper side, because the
  // centre ray is then far beyond the 45 degree edge where the sides meet.
  struct Side {
    float pitch, yaw;
    const char* name;
    int r, g, b;
  } sides[] = {{0, 0, "rt", 200, 30, 40}, {0, 90, "bk", 40, 30, 200}, {0, 180, "lf", 30, 200, 40},
               {-80, 0, "up", 40, 200, 200}};
  for (const Side& s : sides) {
    Look(s.pitch, s.yaw);
    ASSERT_TRUE(Shot(std::string("box_") + s.name));
    // Numpy indexes row first, so [120, 160] is the centre of the 320 x 240 window.
    std::string out = Python(dir, ViewPython() + "a = shot('box_" + s.name + "')\nprint(*a[120, 160])\n");
    int r = 0, g = 0, b = 0;
    ASSERT_EQ(sscanf(out.c_str(), "%d %d %d", &r, &g, &b), 3) << out;
    EXPECT_NEAR(r, s.r, 6) << s.name;
    EXPECT_NEAR(g, s.g, 6) << s.name;
    EXPECT_NEAR(b, s.b, 6) << s.name;
  }
  // Every render path draws the box.
  for (const char* path : {"vid_gl13 0; vid_gl20 0", "vid_gl13 1; vid_gl20 1", "vid_gl13 1; vid_gl20 0"}) {
    // The path variables take effect through the restart. The last entry of the list, vid_gl13 1
    // with vid_gl20 0, is what the following tests run on.
    Window_Console((std::string(path) + "; vid_restart\n").c_str());
    // Sent again so that the shot does not depend on which settings survive a restart.
    Window_Console(kStillView);
    Look(0, 0);
    ASSERT_TRUE(Shot("box_path"));
    EXPECT_EQ(Python(dir, ViewPython() + "print(*shot('box_path')[120, 160])\n"), "200 30 40\n") << path;
  }
}

TEST(WindowSkyEffects, SkyDomeDrawsTheMapSkyWithoutABox) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartOnSkyMap();
  ASSERT_EQ(cls.signon_stage, 4);
  ASSERT_NE(r_view.scene.world_model, nullptr);
  ASSERT_NE(r_view.scene.world_model->sky_solid_skin, nullptr);
  // The previous test leaves a box selected, and it would be drawn in place of the dome.
  EXPECT_EQ(Window_Console("loadsky \"\"\n"), "skybox disabled\n");
  Look(0, 0);
  ASSERT_TRUE(Shot("dome"));
  Window_Console("r_sky 0\n");
  ASSERT_TRUE(Shot("nosky"));
  Window_Console("r_sky 1\n");
  std::string out = Python(dir, ViewPython() + "print(*shot('dome')[120, 160], *shot('nosky')[120, 160])\n");
  int c[6] = {};
  ASSERT_EQ(sscanf(out.c_str(), "%d %d %d %d %d %d", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]), 6) << out;
  // Both sky layers are filled with index 79, so the expected colour holds however far the layers
  // have scrolled. The palette has three bytes an index, so this entry starts at byte 237.
  for (int k = 0; k < 3; k++) EXPECT_NEAR(c[k], Palette_RGB[79 * 3 + k], 8) << out;
  EXPECT_LT(c[3] + c[4] + c[5], 30) << "r_sky 0 leaves the sky black: " << out;
}

// Adds (or replaces) one static entity drawing the model at that place.
ClientEntity* PlaceStatic(Model* model, const float origin[3], float yaw, float scale = 1) {
  // A table slot borrowed for the test model. A later call overwrites it together with static
  // entity 0, so there is one test sprite at a time.
  constexpr int kIndex = 250;
  cl.model_table[kIndex] = model;
  if (cl.static_entity_count == 0) cl.static_entity_count = 1;
  ClientEntity* e = &cl.static_entities[0];
  // Clearing the whole entity drops what the previous case left. Alpha and the first blend weight
  // then have to be set to 1, as zero would leave the sprite invisible.
  memset(e, 0, sizeof(*e));
  e->baseline.modelindex = kIndex;
  RenderEntity* r = &e->render;
  Matrix4_CreateFromOriginAnglesScale(&r->matrix, origin[0], origin[1], origin[2], 0, yaw, 0, scale);
  r->alpha = 1;
  r->frame_groups[0].frame = 0;
  r->frame_groups[0].lerp = 1;
  return e;
}

// Numpy's corners of a 32 x 32 sprite (extents left -16, right 16, up 16,
// down -16) by type, as the view and the entity's axes give them.
const char* const kSpriteCorners = R"PY(
def sprite_corners(kind, origin, yaw, cw, ch, perspective, pushback, scale=1.0):
    origin = np.asarray(origin, float) - fw
    a = np.radians(yaw)
    eleft, eup = np.array([-np.sin(a), np.cos(a), 0.0]), np.array([0.0, 0.0, 1.0])
    def unit(v):
        n = np.linalg.norm(v)
        return v / n if n > 0 else v
    if kind == 0:
        left, upv = unit(np.array([-fw[1], fw[0], 0.0])), np.array([0.0, 0.0, 1.0])
    elif kind == 1:
        left, upv = unit(np.array([origin[1] - o[1], -(origin[0] - o[0]), 0.0])), np.array([0.0, 0.0, 1.0])
    elif kind == 3:
        left, upv = eleft, eup
    elif kind == 4:
        left = eleft[0] * fw + eleft[1] * lf + eleft[2] * up
        upv = eup[0] * fw + eup[1] * lf + eup[2] * up
    elif kind == 5:
        d = 2 * (fw @ origin - fw @ o)
        r = max(cw / W, ch / H)
        p = 1 if 0.6 < r <= 1.41 else 2 if 1.41 < r <= 3.33 else 0
        if p:
            left, upv = lf * d * fx / (W * p), up * d * fy / (H * p)
        else:
            left, upv = lf * d * fx / cw, up * d * fy / ch
    elif kind == 7:
        left = lf.copy()
        upv = unit(up + np.array([0, 0, perspective]))
        upv[2] += perspective
        origin = origin + unit(o - origin) * pushback
    else:
        left, upv = lf, up
    if kind not in (3, 4, 5):
        left, upv = left * scale, upv * scale
    return [proj(origin + upv * v + left * h) for v, h in ((-16, 16), (16, 16), (16, -16), (-16, -16))]
def sprite_pixels(name):
    a = shot(name)
    red = (a[:, :, 0] > 200) & (a[:, :, 1] < 60) & (a[:, :, 2] < 60)
    blue = (a[:, :, 2] > 200) & (a[:, :, 0] < 60) & (a[:, :, 1] < 60)
    return red, blue
def check(name, corners):
    red, blue = sprite_pixels(name)
    ys, xs = np.nonzero(red | blue)
    if len(xs) == 0:
        return 'none'
    c = np.array(corners)
    got = (xs.min(), ys.min(), xs.max() + 1, ys.max() + 1)
    want = (c[:, 0].min(), c[:, 1].min(), c[:, 0].max(), c[:, 1].max())
    err = max(abs(g - w) for g, w in zip(got, want))
    # Red (image column 0) lies on the viewer's left of blue.
    rx, bx = np.nonzero(red)[1].mean(), np.nonzero(blue)[1].mean()
    return 'err %.2f order %d' % (err, rx < bx)
)PY";

TEST(WindowSkyEffects, SpritesFaceTheViewAndEachTypeMatchesItsProjectedCorners) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartOnSkyMap();
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("r_sky 0\n");
  // The type 5 corners depend on the ratio of console size to window size, so numpy needs the
  // console size the engine is really using.
  const float cw = Cvar_ValueOf("vid_conwidth"), ch = Cvar_ValueOf("vid_conheight");
  const float perspective = Cvar_ValueOf("r_overheadsprites_perspective");
  const float pushback = Cvar_ValueOf("r_overheadsprites_pushback");
  // entity_yaw changes the expected corners of types 3 and 4 only, and scale is ignored for 3, 4
  // and 5. As an example, type 2 at x 200 seen from x 64 is 136 away, less the one unit that
  // sprite_corners pulls it nearer: 160 * 32 / 135 gives about 38 columns when fx is 1.
  struct Case {
    int kind;
    float pitch, yaw;  // the view
    float origin[3];
    float entity_yaw;
    float scale = 1;
  } cases[] = {
      {2, 0, 0, {300, 256, 46}, 0, 2},
      {2, 0, 0, {200, 256, 46}, 0},   {2, 0, 25, {220, 300, 46}, 0},  {0, 0, 15, {200, 280, 46}, 0},
      {1, 0, 0, {200, 220, 46}, 0},   {3, 0, 0, {200, 256, 46}, 30},  {4, 0, 10, {200, 256, 46}, 30},
      {5, 0, 0, {200, 256, 46}, 0},   {7, 0, 0, {220, 256, 46}, 0},   {99, 0, 0, {200, 256, 46}, 0},
  };
  for (const Case& c : cases) {
    const std::string file = "progs/s" + std::to_string(c.kind) + ".spr";
    Model* model = Mod_LoadModel(file.c_str(), 0, 0, nullptr);
    ASSERT_NE(model, nullptr) << file;
    ASSERT_EQ(model->type, MODEL_SPRITE) << file;
    ASSERT_EQ(model->sprite_type, c.kind) << file;
    // Kind, yaw and scale together keep the shots apart: the three type 2 cases become
    // sprite2_0_2, sprite2_0_1 and sprite2_25_1.
    const std::string name = "sprite" + std::to_string(c.kind) + "_" + std::to_string(static_cast<int>(c.yaw)) + "_" +
                             std::to_string(static_cast<int>(c.scale));
    std::string printed;
    {
      // The capture has to span Look, because the complaint about type 99 comes from drawing the
      // sprite and not from loading it. It closes before Shot reads console output of its own.
      ConsoleCapture console;
      PlaceStatic(model, c.origin, c.entity_yaw, c.scale);
      Look(c.pitch, c.yaw);
      printed = console.Text();
    }
    ASSERT_TRUE(Shot(name));
    if (c.kind == 99) {
      EXPECT_NE(printed.find("R_SpriteSetup: unknown sprite type 99"), std::string::npos) << printed;
    }
    char call[256];
    // The unknown type is expected to be drawn like type 2, so numpy is given that kind.
    snprintf(call, sizeof(call), "print(check('%s', sprite_corners(%d, [%f, %f, %f], %f, %f, %f, %f, %f, %f)))\n",
             name.c_str(), c.kind == 99 ? 2 : c.kind, c.origin[0], c.origin[1], c.origin[2], c.entity_yaw, cw, ch,
             perspective, pushback, c.scale);
    std::string out = Python(dir, ViewPython() + kSpriteCorners + call);
    double err = 99;
    int order = 0;
    // When no sprite pixel is found, check prints "none" and the parse fails here, so an invisible
    // sprite cannot pass.
    ASSERT_EQ(sscanf(out.c_str(), "err %lf order %d", &err, &order), 2) << name << ": " << out;
    // err is the largest gap, in pixels, between the four sides of the drawn bounding box and
    // those of the projected one.
    EXPECT_LE(err, 2.0) << name << ": " << out;
    // The facing-upright type's left vector, as given, points to the viewer's right.
    EXPECT_EQ(order, c.kind == 1 ? 0 : 1) << name << ": " << out;
  }
  // A label directly behind the viewer is pinned to the screen border.
  {
    Model* label = Mod_LoadModel("progs/s5.spr", 0, 0, nullptr);
    // 40 units behind the start point at x 64, with the view along +x. proj cannot handle this, so
    // the script measures the smallest distance from the drawn pixels to a window border instead.
    const float behind[3] = {24, 256, 46};
    PlaceStatic(label, behind, 0);
    Look(0, 0);
    ASSERT_TRUE(Shot("sprite_behind"));
    std::string out = Python(dir, ViewPython() + kSpriteCorners + R"PY(
red, blue = sprite_pixels('sprite_behind')
ys, xs = np.nonzero(red | blue)
print(len(xs), int(min(xs.min(), ys.min(), W - 1 - xs.max(), H - 1 - ys.max())) if len(xs) else -1)
)PY");
    int count = 0, margin = -1;
    ASSERT_EQ(sscanf(out.c_str(), "%d %d", &count, &margin), 2) << out;
    EXPECT_GT(count, 20) << out;
    EXPECT_GE(margin, 0) << out;
    EXPECT_LE(margin, 2) << "touches an edge: " << out;
    Window_Console("r_track_sprites 0\n");
    Look(0, 0);
    ASSERT_TRUE(Shot("sprite_behind_untracked"));
    // The empty corner list is fine only because check returns "none" before it looks at the
    // corners.
    EXPECT_EQ(Python(dir, ViewPython() + kSpriteCorners + "print(check('sprite_behind_untracked', []))\n"), "none\n");
    Window_Console("r_track_sprites 1\n");
  }
  // A first blend entry with a negative frame is never drawn.
  Model* model = Mod_LoadModel("progs/s2.spr", 0, 0, nullptr);
  const float origin[3] = {200, 256, 46};
  PlaceStatic(model, origin, 0)->render.frame_groups[0].frame = -1;
  Look(0, 0);
  ASSERT_TRUE(Shot("sprite_none"));
  EXPECT_EQ(Python(dir, ViewPython() + kSpriteCorners + "print(check('sprite_none', []))\n"), "none\n");
  // Takes the test sprite out of the scene before the next tests compare their pictures.
  cl.static_entity_count = 0;
  Window_Console("r_sky 1\n");
}

TEST(WindowSkyEffects, LightningBeamCoversItsProjectedLine) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartOnSkyMap();
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("r_sky 0; r_lightningbeam_thickness 6; cl_beams_polygons 1\n");
  Look(0, 0);
  // Reference picture from the same view. With the sky black, the brightness added in the second
  // shot is the beam.
  ASSERT_TRUE(Shot("beam_before"));
  const float start[3] = {260, 180, 60}, end[3] = {260, 330, 30};
  // The world model serves as a non-null model: the loops below treat a beam slot with a null
  // model as free.
  CL_NewBeam(0, start, end, cl.world_model, true);
  // Pushes the expiry far away so that the beam cannot run out while frames are drawn and shots
  // are saved.
  for (int i = 0; i < cl.beam_count; i++)
    if (cl.beams[i].model) cl.beams[i].expire_time = 1e9f;
  Window_RunFor(0.1);
  ASSERT_TRUE(Shot("beam"));
  char line[256];
  snprintf(line, sizeof(line), "s, e = proj([%f, %f, %f]), proj([%f, %f, %f])\n", start[0], start[1], start[2], end[0],
           end[1], end[2]);
  // For each column between the projected ends, less a small margin, the script looks for added
  // light within 3 rows of the line. It then blanks a band of 12 rows to either side and counts
  // the bright pixels left over.
  std::string out = Python(dir, ViewPython() + line + R"PY(
diff = shot('beam').sum(axis=2) - shot('beam_before').sum(axis=2)
x0, x1 = sorted((s[0], e[0]))
cols = range(int(np.ceil(x0)) + 2, int(x1) - 2)
hit = 0
for x in cols:
    y = s[1] + (e[1] - s[1]) * (x - s[0]) / (e[0] - s[0])
    y = int(round(y))
    near = diff[max(y - 3, 0):y + 4, x]
    hit += near.max() > 30
far = np.abs(diff).copy()
ys = np.arange(H)[:, None]; xs = np.arange(W)[None, :]
liney = s[1] + (e[1] - s[1]) * (xs - s[0]) / (e[0] - s[0])
far[np.abs(ys - liney) < 12] = 0
far[:16] = 0  # console lines at the top
print('cols %d hit %d far %d' % (len(cols), hit, (far > 30).sum()))
)PY");
  int cols = 0, hit = 0, far = 0;
  ASSERT_EQ(sscanf(out.c_str(), "cols %d hit %d far %d", &cols, &hit, &far), 3) << out;
  // Seen from (64, 256) with fx 1, the ends are 196 ahead and project to about columns 99.6 and
  // 222, which leaves 118 columns to test. At least 106 of them must be hit.
  EXPECT_GT(cols, 100) << out;
  EXPECT_GE(hit, cols * 9 / 10) << out;
  EXPECT_LT(far, 20) << "the beam stays on its line: " << out;
  // Asked for the beam image, which is missing: the first draw falls back to the generated texture.
  Window_Console("r_lightningbeam_zvbtexture 1\n");
  // The fallback happens while drawing, so a frame has to run before the variable can be seen back
  // at 0.
  Window_RunFor(0.1);
  EXPECT_EQ(Cvar_ValueOf("r_lightningbeam_zvbtexture"), 0);
  // Polygon beams off: nothing is queued (and the beam's model is the world, drawn as nothing).
  for (int i = 0; i < cl.beam_count; i++) cl.beams[i].model = nullptr;
  Window_Console("r_sky 1; r_lightningbeam_thickness 4\n");
}

// An average over the vertices, since they do not all start at the same distance from the centre.
float ShellRadius(const ExplosionShell& e) {
  double sum = 0;
  for (const auto& v : e.vert)
    sum += std::sqrt((v[0] - e.origin[0]) * (v[0] - e.origin[0]) + (v[1] - e.origin[1]) * (v[1] - e.origin[1]) +
                     (v[2] - e.origin[2]) * (v[2] - e.origin[2]));
  return static_cast<float>(sum / double{EXPLOSION_VERTICES});
}

TEST(WindowSkyEffects, ExplosionShellsGrowFadeAndALowerLiveShellOutlastsAFadedHigherOne) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartOnSkyMap();
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("r_sky 0; r_explosionclip 0; cl_explosions_lifetime 3\n");
  Look(0, 0);
  ASSERT_TRUE(Shot("shell_before"));
  const float low[3] = {250, 256, 48}, high[3] = {250, 200, 120};
  R_SpawnExplosionShell(low);
  // The lifetime is read when a shell is spawned, so this changes the second shell and not the
  // first. By the same formula the second fades at 1.5 / 0.2 = 7.5 a second.
  Window_Console("cl_explosions_lifetime 0.2\n");
  R_SpawnExplosionShell(high);
  ASSERT_EQ(r_explosion_count, 2);
  // A reference to the live slot, so later reads see the shell as it is then. radius0, radius1 and
  // alpha1 are copies to compare it with.
  const ExplosionShell& a = r_explosions[0];
  EXPECT_FLOAT_EQ(a.alpha, 1.5f);
  EXPECT_FLOAT_EQ(a.fade, 0.5f);  // (1.5 - 0) / 3 a second
  const float radius0 = ShellRadius(a);
  EXPECT_GT(radius0, 16 * 0.5f);
  EXPECT_LT(radius0, 16 * 1.5f);
  RunClientTime(0.5);  // the higher shell's 0.2 s are over
  EXPECT_EQ(r_explosions[1].alpha, 0);
  ASSERT_GT(a.alpha, 0);
  EXPECT_LT(a.alpha, 1.5f);
  // Dropping the faded slot 1 lowers the count to 1, which must still cover slot 0. After half a
  // second that shell should be near 1.5 - 0.5 * 0.5 = 1.25 alpha.
  EXPECT_EQ(r_explosion_count, 1);
  const float radius1 = ShellRadius(a);
  const float alpha1 = a.alpha;
  EXPECT_GT(radius1, radius0);
  RunClientTime(0.3);
  EXPECT_GT(ShellRadius(a), radius1) << "the live lower shell still moves";
  EXPECT_LT(a.alpha, alpha1) << "and fades";
  ASSERT_TRUE(Shot("shell"));
  // Takes the largest gain in brightness inside a 17 x 17 pixel square around the projected
  // centre, so a few lit pixels of the shell are enough.
  std::string out = Python(dir, ViewPython() +
                                    "c = proj([250, 256, 48]).astype(int)\n"
                                    "d = shot('shell').sum(axis=2) - shot('shell_before').sum(axis=2)\n"
                                    "print(int(d[c[1] - 8:c[1] + 9, c[0] - 8:c[0] + 9].max()))\n");
  EXPECT_GT(atoi(out.c_str()), 20) << "the lower shell is drawn: " << out;
  // A new map clears the slots; a 65th shell finds no room.
  Window_Console("cl_explosions_lifetime 100\n");
  // One spawn more than there are slots: the surplus has to be dropped without pushing the count
  // past the array.
  for (int i = 0; i < EXPLOSION_SHELLS + 1; i++) R_SpawnExplosionShell(low);
  EXPECT_EQ(r_explosion_count, EXPLOSION_SHELLS);
  for (const ExplosionShell& e : r_explosions) EXPECT_GT(e.alpha, 0);
  // Called directly, which tests the clearing without loading another map.
  R_NewMapModules();
  EXPECT_EQ(r_explosion_count, 0);
  // A lifetime of 0 gives a shell of one frame, not endless speeds.
  Window_Console("cl_explosions_lifetime 0\n");
  R_SpawnExplosionShell(low);
  ASSERT_EQ(r_explosion_count, 1);
  EXPECT_TRUE(std::isfinite(r_explosions[0].fade));
  // Adding the three components tests them together: an infinity or NaN in one of them leaves the
  // sum infinite or NaN.
  for (const auto& v : r_explosions[0].vertvel) EXPECT_TRUE(std::isfinite(v[0] + v[1] + v[2]));
  RunClientTime(0.1);
  EXPECT_EQ(r_explosion_count, 0);
  Window_Console("r_sky 1; r_explosionclip 1; cl_explosions_lifetime 0.5\n");
}

}  // namespace

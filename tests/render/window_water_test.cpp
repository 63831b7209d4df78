// Water views and cube maps in a real window under Xvfb on render path 2.
// A builder room with a red ceiling, a green floor under a pool whose shader
// asks for the water views: the screenshot changes with r_water, the
// reflection view sees the ceiling and not the floor, the refraction view the
// floor and not the ceiling, and a camera screen's view the room. The map's
// visibility rows are a few bytes long, so the sanitizers catch any copy of
// a plane's 8192 bytes into the view's row.
// Cube maps from Pillow-made sides: loaded once per name, read back side by
// side against numpy, with the missing, not-square and refused cases.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "host/host.h"
#include "hud/screen.h"
#include "model/model_texture.h"
#include "render/gl_entry.h"
#include "render/r_cubemap.h"
#include "render/r_textures.h"
#include "render/r_water.h"
#include "render/render.h"
#include "render/render_local.h"
#include "render/vid.h"
#include "window_support.h"

extern void (*r_stage_hook)(const char* name);

namespace {

// Palette 79 red, 63 green, 8 grey, 208 blue (the built-in palette's ramps).
const char* const kPoolRoom = R"(texture wallg 64 64 flat 8
texture ceilr 64 64 flat 79
texture floorg 64 64 flat 63
texture ledge 64 64 flat 208
texture *pool 64 64 flat 15
texture screen 64 64 flat 15
room 0 0 0 512 512 256 wall wallg floor floorg ceiling ceilr
box 0 0 0 64 512 160 ledge
box 496 128 96 512 384 224 screen
water 64 0 0 512 512 64 *pool
entity info_player_start 32 256 184 angle 0
)";

const char* const kPoolShader =
    "*pool\n{\n nfwater 0.2 0.8 1 1 1 1 1 1 1 1 0.5\n {\n  map textures/poolwater\n }\n}\n"
    "screen\n{\n nfcamera\n {\n  map textures/screen\n  blendfunc blend\n }\n}\n";

const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 120; crosshair 0; "
    "con_notifytime 0; r_fullbright 1; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1\n";

// The engine on path 2 in the pool room, looking down over the water.
const ScratchDir& StartInPoolRoom() {
  static const ScratchDir& dir =
      Window_StartEngine({.name = "window_water",
                          .files = {{"kv1/maps/pool.bsp", Window_BuildMap(kPoolRoom, "pool.map.txt")},
                                    {"kv1/scripts/pool.shader", kPoolShader}},
                          .settings = std::string("vid_gl20 1\nvid_restart\n") + kStillView,
                          .map = "pool",
                          .args = {"-window", "-width", "320", "-height", "240", "+developer", "1"}});
  return dir;
}

void LookDownOverTheWater() {
  cl.view_angles[0] = 35;
  cl.view_angles[1] = 0;
  cl.view_angles[2] = 0;
  Window_RunFor(0.2);
}

// The water planes as they were collected for the main view.
int snapshot_count = -1;
WaterPlane snapshot[WATER_MAX_PLANES];
void KeepPlanes(const char* mark) {
  if (strcmp(mark, "watermodels") != 0) return;
  snapshot_count = r_water_state.plane_count;
  memcpy(snapshot, r_water_state.planes, sizeof(snapshot));
}

// The drawn corner (width x height) of a view texture as RGB rows, written
// to a raw file for numpy.
bool SaveViewTexture(const RenderTexture* texture, int width, int height, const std::string& path) {
  if (!texture || !texture->texnum) return false;
  const int tw = R_GetTextureWidth(texture), th = R_GetTextureHeight(texture);
  std::vector<unsigned char> texels(static_cast<size_t>(tw) * th * 4);
  unsigned int previous = R_BindForUpdate(GL_TEXTURE_2D, texture->texnum);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  R_RestoreBinding(GL_TEXTURE_2D, previous);
  std::string rgb;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      rgb.append(reinterpret_cast<const char*>(&texels[(static_cast<size_t>(y) * tw + x) * 4]), 3);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  return fclose(f) == 0 && ok;
}

TEST(WindowWater, WaterViewsChangeThePictureAndSeeTheirSideOfThePlane) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartInPoolRoom();
  ASSERT_EQ(cls.signon_stage, 4);
  ASSERT_EQ(R_RenderPath, RENDERPATH_SHADER);
  LookDownOverTheWater();

  Window_Console("r_water 0\n");
  ASSERT_TRUE(Window_Shot("water0"));
  ConsoleCapture console;
  Window_Console("r_water 1\n");
  r_stage_hook = KeepPlanes;
  ASSERT_TRUE(Window_Shot("water1"));
  r_stage_hook = nullptr;
  Window_RunFor(0.2);
  EXPECT_EQ(console.Text().find("texture creation failed"), std::string::npos) << console.Text();
  EXPECT_EQ(Cvar_ValueOf("r_water"), 1);

  // All faces of the pool's top are one plane facing the eye; the screen is another.
  ASSERT_EQ(snapshot_count, 2);
  const int pool = (snapshot[0].materialflags & MF_WATERSHADER) ? 0 : 1;
  const WaterPlane& top = snapshot[pool];
  const WaterPlane& screen = snapshot[1 - pool];
  EXPECT_TRUE(top.materialflags & MF_WATERSHADER);
  EXPECT_TRUE(top.pvsvalid);
  EXPECT_NEAR(top.plane.normal[2], 1, 1e-5);
  EXPECT_NEAR(top.plane.dist, 64, 1e-3);
  EXPECT_TRUE(screen.materialflags & MF_CAMERA);
  EXPECT_FALSE(screen.pvsvalid) << "camera planes merge no visibility";
  EXPECT_NEAR(screen.plane.normal[0], -1, 1e-5);
  EXPECT_NEAR(screen.plane.dist, -496, 1e-3);
  EXPECT_TRUE(r_water_state.enabled);
  EXPECT_FALSE(r_water_state.rendering_scene);
  EXPECT_FALSE(r_water_state.rendering_refraction);
  // Water planes get a reflection and a refraction view, camera planes one camera view.
  const WaterPlane& drawn_top = r_water_state.planes[pool];
  const WaterPlane& drawn_screen = r_water_state.planes[1 - pool];
  EXPECT_NE(drawn_top.texture_reflection, nullptr);
  EXPECT_NE(drawn_top.texture_refraction, nullptr);
  EXPECT_EQ(drawn_top.texture_camera, nullptr);
  ASSERT_NE(drawn_screen.texture_camera, nullptr);
  EXPECT_EQ(drawn_screen.texture_reflection, nullptr);
  EXPECT_EQ(drawn_screen.texture_refraction, nullptr);
  EXPECT_EQ(R_GetTextureWidth(drawn_screen.texture_camera), r_water_state.camera_width);
  EXPECT_EQ(R_GetTextureWidth(drawn_top.texture_reflection), r_water_state.texture_width);
  std::string stats = Window_Console("r_texturestats\n");
  for (const std::string& name :
       {"waterplane" + std::to_string(pool) + "_reflection", "waterplane" + std::to_string(pool) + "_refraction",
        "waterplane" + std::to_string(1 - pool) + "_camera"})
    EXPECT_NE(stats.find(name), std::string::npos) << name;

  std::string changed = Window_Numpy(dir,
                                     "a = np.asarray(Image.open('kv1/screenshots/water0.tga').convert('RGB'), float)\n"
                                     "b = np.asarray(Image.open('kv1/screenshots/water1.tga').convert('RGB'), float)\n"
                                     "print('%.2f' % np.abs(a - b).mean())\n");
  EXPECT_GT(atof(changed.c_str()), 5) << "r_water 1 changes the picture";

  const WaterPlane& plane = r_water_state.planes[pool];
  const int ww = r_water_state.water_width, wh = r_water_state.water_height;
  const int cw = r_water_state.camera_width, ch = r_water_state.camera_height;
  ASSERT_TRUE(SaveViewTexture(plane.texture_reflection, ww, wh, dir.Path() + "/reflection.raw"));
  ASSERT_TRUE(SaveViewTexture(plane.texture_refraction, ww, wh, dir.Path() + "/refraction.raw"));
  ASSERT_TRUE(SaveViewTexture(drawn_screen.texture_camera, cw, ch, dir.Path() + "/camera.raw"));
  char shape[96];
  snprintf(shape, sizeof(shape), "size = {'reflection': (%d, %d), 'refraction': (%d, %d), 'camera': (%d, %d)}\n", wh,
           ww, wh, ww, ch, cw);
  std::string shares =
      Window_Numpy(dir, std::string(shape) +
                            "def shares(name):\n"
                            "    p = np.fromfile(name + '.raw', np.uint8).reshape(size[name] + (3,)).astype(int)\n"
                            "    red = (p[..., 0] > p[..., 1] + 60) & (p[..., 0] > p[..., 2] + 60)\n"
                            "    green = (p[..., 1] > p[..., 0] + 60) & (p[..., 1] > p[..., 2] + 60)\n"
                            "    return red.mean(), green.mean()\n"
                            "print('%.3f %.3f %.3f %.3f %.3f %.3f' % (shares('reflection') + shares('refraction') + "
                            "shares('camera')))\n");
  double reflect_red = 0, reflect_green = 0, refract_red = 0, refract_green = 0, camera_red = 0, camera_green = 0;
  ASSERT_EQ(sscanf(shares.c_str(), "%lf %lf %lf %lf %lf %lf", &reflect_red, &reflect_green, &refract_red,
                   &refract_green, &camera_red, &camera_green),
            6)
      << shares;
  EXPECT_GT(reflect_red, 0.2) << "the mirrored camera sees the ceiling";
  EXPECT_LT(reflect_green, 0.01) << "the floor is under the water: clipped away";
  EXPECT_GT(refract_green, 0.2) << "the refraction sees the floor";
  EXPECT_LT(refract_red, 0.01) << "the ceiling is above the water: clipped away";
  // The camera view has no clip plane and leaves the water out: the floor shows.
  EXPECT_GT(camera_green, 0.2) << shares;

  // Off again: the textures go with the sizes.
  Window_Console("r_water 0\n");
  Window_RunFor(0.2);
  EXPECT_FALSE(r_water_state.enabled);
  EXPECT_EQ(r_water_state.texture_width, 0);
}

// Six sides of the cube set 1, a set 3 (sky-box names), a px-only set, a
// px/nx pair of different sizes.
const char* const kCubeSides = R"PY(
os.makedirs('kv1/env', exist_ok=True)
rng = np.random.default_rng(7)
for name, suffixes in (('cube', ('px', 'nx', 'py', 'ny', 'pz', 'nz')),
                       ('sky', ('rt', 'lf', 'ft', 'bk', 'up', 'dn'))):
    for s in suffixes:
        a = rng.integers(0, 256, (4, 4, 3), dtype=np.uint8)
        Image.fromarray(a, 'RGB').save('kv1/env/%s%s.png' % (name, s))
Image.fromarray(np.full((8, 8, 3), 200, np.uint8), 'RGB').save('kv1/env/lonepx.png')
Image.fromarray(np.full((8, 8, 3), 100, np.uint8), 'RGB').save('kv1/env/mixedpx.png')
Image.fromarray(np.full((4, 4, 3), 50, np.uint8), 'RGB').save('kv1/env/mixednx.png')
print('ok')
)PY";

// The cube map's sides as RGB bytes, +x to -z.
std::string CubeSides(const RenderTexture* texture, int size) {
  std::string rgb;
  unsigned int previous = R_BindForUpdate(GL_TEXTURE_CUBE_MAP, texture->texnum);
  std::vector<unsigned char> texels(static_cast<size_t>(size) * size * 4);
  for (int k = 0; k < 6; k++) {
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + k, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    for (size_t i = 0; i < texels.size(); i += 4) rgb.append(reinterpret_cast<const char*>(&texels[i]), 3);
  }
  R_RestoreBinding(GL_TEXTURE_CUBE_MAP, previous);
  return rgb;
}

int TextureStatLines(const std::string& name) {
  std::string stats = Window_Console("r_texturestats\n");
  int lines = 0;
  for (size_t at = 0; (at = stats.find(name, at)) != std::string::npos; at += name.size()) lines++;
  return lines;
}

TEST(WindowWater, CubeMapsLoadOncePerNameFromThePillowSides) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartInPoolRoom();
  ASSERT_EQ(Window_Numpy(dir, kCubeSides), "ok\n");
  Window_Console("gl_texturecompression_lightcubemaps 0; developer_loading 1\n");

  RenderTexture* cube = nullptr;
  {
    ConsoleCapture console;
    cube = R_CubeMap_Get("env/cube");
    EXPECT_NE(console.Text().find("loading cubemap \"env/cube\""), std::string::npos) << console.Text();
  }
  ASSERT_NE(cube, nullptr);
  EXPECT_NE(cube, r_texture_whitecube);
  {
    ConsoleCapture console;
    EXPECT_EQ(R_CubeMap_Get("env/cube"), cube);
    EXPECT_EQ(R_CubeMap_Get("ENV/Cube"), cube) << "names are compared case-blind";
    EXPECT_EQ(console.Text(), "") << "a cached name loads nothing";
  }
  EXPECT_EQ(TextureStatLines("env/cube"), 1);
  EXPECT_EQ(R_GetTextureWidth(cube), 4);

  RenderTexture* sky = R_CubeMap_Get("env/sky");
  ASSERT_NE(sky, r_texture_whitecube);
  FILE* f = fopen((dir.Path() + "/cube.raw").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string sides = CubeSides(cube, 4) + CubeSides(sky, 4);
  fwrite(sides.data(), 1, sides.size(), f);
  fclose(f);
  // Set 1 unchanged; set 3: rt flipped in x and transposed (a quarter turn
  // anticlockwise), lf flipped in y and transposed (a quarter turn
  // clockwise), ft a half turn, bk unchanged, up and dn like rt.
  std::string matches =
      Window_Numpy(dir,
                   "got = np.fromfile('cube.raw', np.uint8).reshape(12, 4, 4, 3)\n"
                   "load = lambda n: np.asarray(Image.open('kv1/env/%s.png' % n).convert('RGB'))\n"
                   "want = [load('cube' + s) for s in ('px', 'nx', 'py', 'ny', 'pz', 'nz')]\n"
                   "rt, lf, ft, bk, up, dn = (load('sky' + s) for s in ('rt', 'lf', 'ft', 'bk', 'up', 'dn'))\n"
                   "want += [np.rot90(rt), np.rot90(lf, -1), np.rot90(ft, 2), bk, np.rot90(up), np.rot90(dn)]\n"
                   "print(' '.join(str(int((g == w).all())) for g, w in zip(got, want)))\n");
  EXPECT_EQ(matches, "1 1 1 1 1 1 1 1 1 1 1 1\n");

  struct Case {
    const char* name;
    bool white;           // the white cube stands in
    const char* message;  // printed by the first request
  } cases[] = {
      {"env/lone", false, "loading cubemap \"env/lone\""},
      {"env/mixed", false, "Cubemap image \"env/mixednx\" (4x4) is not square, OpenGL requires square cubemaps."},
      {"env/absent", true, "failed to load cubemap \"env/absent\""},
      {"../outside/cube", true, "cubemap name \"../outside/cube\" refused"},
      {"/etc/cube", true, "cubemap name \"/etc/cube\" refused"},
  };
  for (const Case& c : cases) {
    ConsoleCapture first;
    RenderTexture* t = R_CubeMap_Get(c.name);
    EXPECT_EQ(t == r_texture_whitecube, c.white) << c.name;
    EXPECT_NE(first.Text().find(c.message), std::string::npos) << c.name << "\n" << first.Text();
    ConsoleCapture again;
    EXPECT_EQ(R_CubeMap_Get(c.name), t) << c.name;
    EXPECT_EQ(again.Text(), "") << c.name << ": tried once";
  }
  // Only px loaded: the other five sides stay black.
  const std::string lone = CubeSides(R_CubeMap_Get("env/lone"), 8);
  const size_t side = 8 * 8 * 3;
  EXPECT_EQ(lone.substr(0, side), std::string(side, static_cast<char>(200)));
  EXPECT_EQ(lone.substr(side), std::string(5 * side, '\0'));
  Window_Console("developer_loading 0\n");
}

}  // namespace

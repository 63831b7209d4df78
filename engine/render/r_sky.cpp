// The sky: a six-sided box of images around the viewer, or the world's two
// scrolling sky layers on a dome when no box is set; the `loadsky` command
// and the renderer module "R_Sky".
#include <cmath>
#include <cstring>
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/matrix.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "host/image.h"
#include "model/model.h"
#include "render/r_effects.h"
#include "render/r_skin.h"
#include "render/r_surface.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/render_local.h"

Cvar r_sky = {CVAR_SAVE, "r_sky", "1", "enables sky rendering (black otherwise)"};
Cvar r_skyscroll1 = {CVAR_SAVE, "r_skyscroll1", "1", "speed at which the lower sky layer scrolls"};
Cvar r_skyscroll2 = {CVAR_SAVE, "r_skyscroll2", "2", "speed at which the upper sky layer scrolls"};

// R_Sky_StartFrame clears both each frame. R_Sky_WantsSkyBox needs both to be set, so r_sky_needed
// has to be raised after the frame start to count.
int r_sky_needed, r_sky_masked;

namespace {
enum : int { SKY_NAME_SIZE = 128, SKY_NAME_LIMIT = 1000, SKY_PATH_SIZE = 16384 };

// How one side's file is named, and how its pixels must be flipped or transposed to fit the
// texture coordinates in kBoxVertices.
struct SideName {
  const char* suffix;
  bool flipx, flipy, transpose;
};
// The sets are tried from top to bottom. The position within a set is the side index, which also
// selects vertices side * 4 onward in kBoxVertices, so both tables must keep the same side order.
constexpr SideName kSideSets[3][6] = {
    {{"px", 0, 0, 0}, {"nx", 0, 0, 0}, {"py", 0, 0, 0}, {"ny", 0, 0, 0}, {"pz", 0, 0, 0}, {"nz", 0, 0, 0}},
    {{"posx", 0, 0, 0}, {"negx", 0, 0, 0}, {"posy", 0, 0, 0}, {"negy", 0, 0, 0}, {"posz", 0, 0, 0}, {"negz", 0, 0, 0}},
    {{"rt", 0, 0, 1}, {"lf", 1, 1, 1}, {"bk", 0, 1, 0}, {"ft", 1, 0, 0}, {"up", 0, 0, 1}, {"dn", 0, 0, 1}},
};
// Tried in order for each side. The name "mtnsun_" with suffix "rt" gives mtnsun__rt, mtnsun_rt,
// env/mtnsun_rt and gfx/env/mtnsun_rt.
constexpr const char* kPatterns[4] = {"%s_%s", "%s%s", "env/%s%s", "gfx/env/%s%s"};

// Four vertices a side: position, then texture coordinate.
constexpr float kBoxVertices[24][5] = {
    {16, -16, 16, 0, 1},   {16, -16, -16, 1, 1},   {16, 16, -16, 1, 0},   {16, 16, 16, 0, 0},
    {-16, 16, 16, 1, 0},   {-16, 16, -16, 0, 0},   {-16, -16, -16, 0, 1}, {-16, -16, 16, 1, 1},
    {16, 16, 16, 1, 1},    {16, 16, -16, 1, 0},    {-16, 16, -16, 0, 0},  {-16, 16, 16, 0, 1},
    {-16, -16, 16, 0, 0},  {-16, -16, -16, 0, 1},  {16, -16, -16, 1, 1},  {16, -16, 16, 1, 0},
    {-16, -16, 16, 0, 1},  {16, -16, 16, 1, 1},    {16, 16, 16, 1, 0},    {-16, 16, 16, 0, 0},
    {16, -16, -16, 0, 1},  {-16, -16, -16, 1, 1},  {-16, 16, -16, 1, 0},  {16, 16, -16, 0, 0},
};

// 32 steps each way need 33 vertices, because the seam column is stored twice. That makes 1089
// vertices and 2048 triangles, so the indices still fit 16 bits.
enum : int { DOME_GRID = 32, DOME_SIDE = DOME_GRID + 1, DOME_VERTICES = DOME_SIDE * DOME_SIDE,
             DOME_TRIANGLES = DOME_GRID * DOME_GRID * 2 };

// The sides point to frames that belong to the skin store. All six null means that there is no
// box. The box arrays are filled at registration, the dome arrays when a dome is first drawn.
struct SkyState {
  SkinFrame* sides[6];
  char name[SKY_NAME_SIZE];
  TexturePool* pool;
  bool draw_box, draw_dome;
  float box_positions[24 * 3], box_texcoords[24 * 2];
  int32_t box_elements[36];
  uint16_t box_elements16[36];
  bool dome_built;
  float dome_positions[DOME_VERTICES * 3], dome_texcoords[DOME_VERTICES * 2];
  int32_t dome_elements[DOME_TRIANGLES * 3];
  uint16_t dome_elements16[DOME_TRIANGLES * 3];
};
SkyState sky;

// Drops the pointers only. The textures remain with the skin store, and the name stays so that the
// same sky can be loaded again.
void R_Sky_ForgetSides() {
  bool any = false;
  for (SkinFrame*& side : sky.sides) {
    any = any || side;
    side = nullptr;
  }
  if (any && developer_loading.integer) Con_PrintText("unloading skybox\n");
}

// Path check first: the name comes from the map or the server.
bool R_Sky_NameIsSafe(const char* name) {
  // An empty name passes before the path check, because it is the way to ask for no box.
  if (!name[0] || FS_ClassifyPath(name, false) == 0) return true;
  Con_PrintFormat("refusing sky name \"%s\": not a safe path\n", name);
  return false;
}

// The old sides go first, so a failed load leaves no box at all. An empty name counts as success.
// Otherwise the first naming set with at least one usable side wins, and the sets are not mixed:
// if only "px" is found, the other five sides stay null even when "rt" or "lf" files exist.
bool R_Sky_LoadSkyBox() {
  R_Sky_ForgetSides();
  if (!sky.name[0]) return true;
  static char path[SKY_PATH_SIZE];
  static const int keep_order[4] = {0, 1, 2, 3};
  for (const auto& set : kSideSets) {
    bool found = false;
    for (int side = 0; side < 6; side++) {
      unsigned char* pixels = nullptr;
      for (const char* pattern : kPatterns) {
        Text_Snprintf(path, sizeof(path), pattern, sky.name, set[side].suffix);
        pixels = Image_LoadPixels(path, false, false, Cvar_ValueOf("r_texture_convertsRGB_skybox") != 0);
        if (pixels) break;
      }
      // A missing side does not fail the box; its pointer stays null.
      if (!pixels) continue;
      // The size is returned in globals, so it is copied right after the load.
      const int w = Image_Width, h = Image_Height;
      // Widened before multiplying, since four bytes per pixel can exceed an int: 32768 by 32768
      // pixels need 4 GiB.
      size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
      unsigned char* remixed = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, bytes));
      if (remixed) {
        Image_RemixChannels(remixed, pixels, w, h, set[side].flipx, set[side].flipy, set[side].transpose, 4, 4,
                            keep_order);
        // The frame name is the same for every sky, for example "skyboxside0". The store tells
        // different images apart by their size and pixel checksum.
        char framename[32];
        Text_Snprintf(framename, sizeof(framename), "skyboxside%d", side);
        const bool t = set[side].transpose;
        uint32_t flags = TEXFLAG_CLAMP | (gl_texturecompression_sky.integer ? uint32_t{TEXFLAG_COMPRESS} : 0u);
        // Transposing swaps the dimensions: a 256 by 128 image is passed on as 128 by 256.
        sky.sides[side] = R_Skin_LoadRGBA(framename, flags, remixed, t ? h : w, t ? w : h);
        found = true;
        MEM_FREE(remixed);
      }
      MEM_FREE(pixels);
    }
    if (found) {
      if (developer_loading.integer) Con_PrintFormat("loading skybox \"%s\"\n", path);
      return true;
    }
  }
  return false;
}

// Stores a name already checked for length; false when it is refused or nothing loads.
bool R_Sky_SetName(const char* name) {
  // A refused name leaves the current sky untouched, while an accepted one replaces it even if no
  // image loads afterwards.
  if (!R_Sky_NameIsSafe(name)) return false;
  Text_Snprintf(sky.name, sizeof(sky.name), "%s", name);
  return R_Sky_LoadSkyBox();
}

void R_LoadSkyCommand() {
  if (Cmd_ArgCount() == 1) {
    if (sky.name[0])
      Con_PrintFormat("current sky: %s\n", sky.name);
    else
      Con_PrintText("no skybox has been set\n");
    return;
  }
  // The count includes the command itself, so 2 means exactly one name. An empty quoted name is
  // valid and turns the box off.
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("usage: loadsky skyname\n");
    return;
  }
  const char* name = Cmd_ArgAt(1);
  // Naming the current sky again skips the load and only reports it.
  if (strcmp(name, sky.name) != 0) {
    size_t length = strlen(name);
    if (length > SKY_NAME_LIMIT) {
      Con_PrintFormat("sky name too long (%i, max is %i)\n", static_cast<int>(length), SKY_NAME_LIMIT);
      Con_PrintFormat("failed to load skybox %s\n", name);
    } else if (!R_Sky_SetName(name)) {
      Con_PrintFormat("failed to load skybox %s\n", name);
    }
  }
  if (sky.name[0])
    Con_PrintFormat("skybox set to %s\n", sky.name);
  else
    Con_PrintText("skybox disabled\n");
}

void R_Sky_BuildBox() {
  for (int v = 0; v < 24; v++) {
    for (int c = 0; c < 3; c++) sky.box_positions[v * 3 + c] = kBoxVertices[v][c];
    sky.box_texcoords[v * 2] = kBoxVertices[v][3];
    sky.box_texcoords[v * 2 + 1] = kBoxVertices[v][4];
  }
  for (int side = 0; side < 6; side++) {
    static const int quad[6] = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < 6; k++) {
      // Each side has its own four vertices, as its texture coordinates differ from its
      // neighbours'. Side 2 gets 8, 9, 10 and 8, 10, 11, which lets R_RenderSkyBox draw it as
      // vertices from 8 and triangles from 4.
      sky.box_elements[side * 6 + k] = side * 4 + quad[k];
      sky.box_elements16[side * 6 + k] = static_cast<uint16_t>(side * 4 + quad[k]);
    }
  }
}

// Builds a closed, flattened sphere with radius 16 and pole height 16/3. j runs around it and i
// runs from the bottom pole to the top.
void R_Sky_BuildDome() {
  constexpr double kPi = 3.14159265358979323846;
  for (int j = 0; j <= DOME_GRID; j++) {
    double a = j / double(DOME_GRID), ax = std::cos(a * 2 * kPi), ay = -std::sin(a * 2 * kPi);
    for (int i = 0; i <= DOME_GRID; i++) {
      // i = 0 gives radius 0 at height -5.33, i = 16 the full radius at height 0, and i = 32
      // radius 0 at height +5.33.
      double b = i / double(DOME_GRID), x = std::cos((b + 0.5) * kPi);
      double v[3] = {ax * x * 16, ay * x * 16, -std::sin((b + 0.5) * kPi) * (16.0 / 3.0)};
      int n = j * DOME_SIDE + i;
      for (int c = 0; c < 3; c++) sky.dome_positions[n * 3 + c] = static_cast<float>(v[c]);
      // The factor 9 undoes the flattening of the height, so the length is 16 everywhere and k is
      // 3/16. Texture coordinates therefore run from 0 at the poles to 3 at the widest ring.
      double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + 9 * v[2] * v[2]);
      double k = length > 0 ? 3 / length : 0;
      sky.dome_texcoords[n * 2] = static_cast<float>(v[0] * k);
      sky.dome_texcoords[n * 2 + 1] = static_cast<float>(v[1] * k);
    }
  }
  int* e = sky.dome_elements;
  for (int j = 0; j < DOME_GRID; j++)
    for (int i = 0; i < DOME_GRID; i++) {
      int a = j * DOME_SIDE + i;
      // Two triangles per grid cell. Cell 0 gives 0, 1, 33 and 1, 34, 33.
      const int tri[6] = {a, a + 1, a + DOME_SIDE, a + 1, a + DOME_SIDE + 1, a + DOME_SIDE};
      for (int k = 0; k < 6; k++) *e++ = tri[k];
    }
  for (int k = 0; k < DOME_TRIANGLES * 3; k++) sky.dome_elements16[k] = static_cast<uint16_t>(sky.dome_elements[k]);
  sky.dome_built = true;
}

// The name survives a renderer restart, so the box is loaded again here without a new command.
void R_Sky_Start() {
  sky.pool = R_NewTexturePool();
  R_Sky_LoadSkyBox();
}

void R_Sky_Shutdown() {
  R_Sky_ForgetSides();
  R_FreeTexturePool(&sky.pool);
}

void R_Sky_NewMap() {}

// At speed 1 the layer moves one texture repeat in 16 seconds. Only the fraction is kept, which
// looks the same on a repeating texture and avoids large offsets: speed 2 at time 20 gives 2.5,
// stored as 0.5. With floor, a negative speed also lands in 0..1.
void R_Sky_ScrollMatrix(Matrix4* out, float speed) {
  double s = speed * r_view.scene.time * 8 / 128;
  s -= std::floor(s);
  Matrix4_CreateTranslate(out, s, s, 0);
}
}  // namespace

void R_Sky_Register() {
  Cmd_AddCommand("loadsky", R_LoadSkyCommand,
                 "load a skybox by basename (for example loadsky mtnsun_ loads mtnsun_ft.tga and so on)");
  Cvar_RegisterVariable(&r_sky);
  Cvar_RegisterVariable(&r_skyscroll1);
  Cvar_RegisterVariable(&r_skyscroll2);
  memset(sky.sides, 0, sizeof(sky.sides));
  sky.name[0] = 0;
  R_Sky_BuildBox();
  R_RegisterModule("R_Sky", R_Sky_Start, R_Sky_Shutdown, R_Sky_NewMap);
}

// A null name means the same as an empty one: no box. Returns 1 without loading when the name is
// already set, and 0 with the current sky kept when the name is too long or refused.
int R_SelectSkyBox(const char* name) {
  if (!name) name = "";
  if (!strcmp(name, sky.name)) return 1;
  size_t length = strlen(name);
  if (length > SKY_NAME_LIMIT) {
    Con_PrintFormat("sky name too long (%i, max is %i)\n", static_cast<int>(length), SKY_NAME_LIMIT);
    return 0;
  }
  return R_Sky_SetName(name) ? 1 : 0;
}

// Clears the name too, so a later R_Sky_Start has nothing to reload.
void R_FreeSkyBox() {
  R_Sky_ForgetSides();
  sky.name[0] = 0;
}

// Must run before R_RenderSkyBox in each frame, because it picks the box or the dome. With r_sky
// off neither is chosen and r_sky_masked stays 0.
void R_Sky_StartFrame() {
  sky.draw_box = sky.draw_dome = false;
  r_sky_masked = r_sky_needed = 0;
  if (!r_sky.integer) return;
  r_sky_masked = 1;
  // One loaded side is enough to choose the box over the dome.
  for (SkinFrame* side : sky.sides) sky.draw_box = sky.draw_box || side;
  const Model* world = r_view.scene.world_model;
  if (!sky.draw_box) sky.draw_dome = world && world->sky_solid_skin;
}

bool R_Sky_WantsSkyBox() { return r_sky_masked && r_sky_needed; }

void R_RenderSkyBox() {
  // The box reaches 16 units from its centre, so this scale puts its faces at half the far clip
  // distance and its corners at about 0.87 of it. With far_clip 8192 the scale is 256 and the
  // faces are 4096 away.
  const double scale = r_view.far_clip * 0.03125;
  Matrix4 matrix, inverse;
  const float* o = r_view.view.origin;
  // Centred on the viewer, so moving never brings the sky closer. The zero angles keep it fixed in
  // world directions while the view turns.
  Matrix4_CreateFromOriginAnglesScale(&matrix, o[0], o[1], o[2], 0, 0, 0, scale);
  Matrix4_Invert_Simple(&inverse, &matrix);
  const double time = r_view.scene.time;
  if (sky.draw_dome) {
    if (!sky.dome_built) R_Sky_BuildDome();
    // Not checked for null here: draw_dome is set only when the world has a solid sky skin.
    const Model* world = r_view.scene.world_model;
    Matrix4 scroll1, scroll2;
    R_Sky_ScrollMatrix(&scroll1, r_skyscroll1.value);
    R_Sky_ScrollMatrix(&scroll2, r_skyscroll2.value);
    RSurf_UseCustomEntity(&matrix, &inverse, 0, static_cast<float>(time), 1, 1, 1, 1, DOME_VERTICES,
                          sky.dome_positions, sky.dome_texcoords, nullptr, nullptr, nullptr, nullptr, DOME_TRIANGLES,
                          sky.dome_elements, sky.dome_elements16, false, false);
    // The solid layer goes first, because the optional alpha layer is drawn over it with its own
    // scroll speed.
    R_DrawUserSurface(world->sky_solid_skin, &scroll1, 0x100A8, 0, DOME_VERTICES, 0, DOME_TRIANGLES, false, false);
    if (world->sky_alpha_skin)
      R_DrawUserSurface(world->sky_alpha_skin, &scroll2, 0x110AA, 0, DOME_VERTICES, 0, DOME_TRIANGLES, false, false);
  } else if (sky.draw_box) {
    Matrix4 identity;
    Matrix4_CreateIdentity(&identity);
    RSurf_UseCustomEntity(&matrix, &inverse, 0, static_cast<float>(time), 1, 1, 1, 1, 24, sky.box_positions,
                          sky.box_texcoords, nullptr, nullptr, nullptr, nullptr, 12, sky.box_elements,
                          sky.box_elements16, false, false);
    // A missing side draws with the missing-texture image.
    for (int side = 0; side < 6; side++)
      R_DrawUserSurface(sky.sides[side], &identity, 0x100A8, side * 4, 4, side * 2, 2, false, false);
  }
}

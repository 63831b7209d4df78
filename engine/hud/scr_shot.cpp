// Screenshots and cube-map capture: pixels read back from the back buffer,
// gamma-corrected and flipped, then written as TGA, JPEG or PNG below the
// game directory. Names come from command words and variables a server may
// set, so every final name must pass the file layer's path check before any
// operating-system path is built from it.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/image.h"
#include "host/palette.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "render/vid.h"

// Turns the picture in the back buffer into an image file, for single screenshots and for sets of
// cube faces. Both commands settle and check their file names first, then allocate one ShotBuffers
// and pass its three buffers to SCR_SaveScreenImage, which reads, corrects, flips and encodes. The
// screenshot command keeps its last prefix and next number between calls, so numbering resumes
// where it stopped. The cube-map command instead redraws the scene through the shared r_view once
// per face, and saves each face before the next one is drawn over it.
extern Cvar scr_screenshot_gammaboost;
extern Cvar scr_screenshot_hwgamma;
extern Cvar scr_screenshot_name_in_mapdir;

namespace {
struct CubeFace {
  float angles[3];
  const char* suffix;
  bool flipx, flipy, flipdiagonal;
};
// The same six directions appear twice, under two naming schemes that differ in order and flips.
// Yaw 270, for instance, is "ft" saved as drawn and also "ny" mirrored in x. SCR_EnvMapCommand
// pairs row i with names[i], so the row count must match the 12 in its loops.
constexpr CubeFace scr_cube_faces[12] = {
    {{0, 0, 0}, "rt", false, false, false},   {{0, 270, 0}, "ft", false, false, false},
    {{0, 180, 0}, "lf", false, false, false}, {{0, 90, 0}, "bk", false, false, false},
    {{-90, 180, 0}, "up", true, true, false}, {{90, 180, 0}, "dn", true, true, false},
    {{0, 0, 0}, "px", true, true, true},      {{0, 90, 0}, "py", false, true, false},
    {{0, 180, 0}, "nx", false, false, true},  {{0, 270, 0}, "ny", true, false, false},
    {{-90, 180, 0}, "pz", false, false, true}, {{90, 180, 0}, "nz", false, false, true},
};

char scr_shot_prefix[128];  // the last name prefix
int scr_shot_number;        // the next number to try

// Three work buffers from the temporary pool for a width x height picture.
struct ShotBuffers {
  unsigned char* b[3] = {};
  ShotBuffers(int width, int height) {
    // The cast comes first so that the whole product is computed in size_t rather than int.
    size_t bytes = static_cast<size_t>(width) * height * 3;
    b[0] = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, bytes));
    b[1] = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, bytes));
    // The extra 18 bytes are the size of a TGA header; this buffer is handed only to the TGA
    // writer, as its work space.
    b[2] = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, bytes + 18));
  }
  ~ShotBuffers() {
    for (unsigned char* p : b) MEM_FREE(p);
  }
  // Must be tested before the buffers are used, since the constructor does not report a failed
  // allocation.
  bool ok() const { return b[0] && b[1] && b[2]; }
};

// On render path 2 the shader's ramps take the hardware's place: the picture
// read back already has them.
bool SCR_HardwareGammaInUse() {
  return scr_screenshot_hwgamma.integer && vid_hardwaregammasupported.integer && v_hwgamma.integer &&
         !(R_RenderPath == RENDERPATH_SHADER && v_glslgamma.integer);
}
}  // namespace

// Fills 768 entries, laid out as three runs of 256, so channel c starts at 256 * c. The caller's
// array must be that large.
void SCR_BuildCaptureGammaRamp(uint16_t* ramp) {
  if (SCR_HardwareGammaInUse())
    VID_BuildGammaRamp(ramp, 256);
  else
    for (int c = 0; c < 3; c++) Palette_MakeGammaRamp16(1, 1, 1, 0, 1, ramp + 256 * c, 256);
  if (scr_screenshot_gammaboost.value == 1) return;
  // Works on top of whichever base ramp was built above. With a boost of 2 the exponent is 0.5: an
  // entry at 0.502 of full scale, the identity value for byte 128, rises to about 0.708, which the
  // save step turns into byte 181.
  double exponent = 1 / scr_screenshot_gammaboost.value;
  for (int i = 0; i < 3 * 256; i++)
    ramp[i] = static_cast<uint16_t>(std::clamp(Math_TruncToInt(std::pow(ramp[i] / 65535.0, exponent) * 65535 + 0.5), 0, 65535));
}

bool SCR_CheckOutputName(const char* name) {
  if (FS_ClassifyPath(name, false) == 0) return true;
  Con_PrintFormat("Refusing to write \"%s\": not a plain relative file name\n", name);
  return false;
}

// The caller supplies all the memory: buffer1 takes the raw read-back and is corrected in place,
// buffer2 takes the flipped copy that is encoded, and buffer3 serves only TGA. Returns false
// without touching GL when there is no context or the size is empty; otherwise the result is the
// encoder's. If both jpeg and png are set, jpeg wins.
bool SCR_SaveScreenImage(const char* filename, unsigned char* buffer1, unsigned char* buffer2,
                         unsigned char* buffer3, int x, int y, int width, int height, bool flipx, bool flipy,
                         bool flipdiagonal, bool jpeg, bool png, bool gammacorrect) {
  if (!vid_glcontext || width < 1 || height < 1) return false;
  // Rows must be packed tightly. At GL's default alignment of 4, a row 1366 pixels wide would take
  // 4100 bytes instead of 4098, and the read would run past the end of buffer1.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The JPEG path is fed RGB, the PNG and TGA paths BGR, so pixels read for one cannot be reused
  // for the other.
  glReadPixels(x, y, width, height, jpeg ? GL_RGB : GL_BGR, GL_UNSIGNED_BYTE, buffer1);
  CHECKGLERROR;
  size_t pixels = static_cast<size_t>(width) * height;
  if (gammacorrect) {
    static unsigned short ramp[3 * 256];
    // Nothing to correct with an unboosted identity ramp.
    bool apply = scr_screenshot_gammaboost.value != 1 || SCR_HardwareGammaInUse();
    if (apply) SCR_BuildCaptureGammaRamp(ramp);
    if (apply) {
      for (size_t i = 0; i < pixels; i++)
        for (int c = 0; c < 3; c++)
          buffer1[i * 3 + c] = static_cast<unsigned char>(static_cast<int>(ramp[256 * c + buffer1[i * 3 + c]] * 255.0 / 65535 + 0.5));
    }
  }
  static const int identity[3] = {0, 1, 2};
  Image_RemixChannels(buffer2, buffer1, width, height, flipx, flipy, flipdiagonal, 3, 3, identity);
  if (jpeg) return JPEG_SaveImage(filename, width, height, buffer2);
  if (png) return PNG_SaveImage(filename, width, height, false, buffer2);
  return Image_WriteTGA_RGB(filename, width, height, buffer2, buffer3);
}

// The prefix from scr_screenshot_name (and the map's name); false when it
// cannot make a safe name.
static bool SCR_ScreenshotPrefix(char* out, size_t size) {
  const char* expanded = Sys_FormatLocalTime(scr_screenshot_name.string);
  // Tested after the time expansion, so a colon produced by the time format is caught too. Other
  // path rules are left to the caller's check of the complete name.
  if (strchr(expanded, ':') || strchr(expanded, '\\')) {
    Con_PrintFormat("Refusing screenshot name prefix \"%s\"\n", expanded);
    return false;
  }
  // Without a loaded map the prefix stays plain. With maps/e1m1.bsp loaded, a prefix "shot"
  // becomes "e1m1/shot".
  if (scr_screenshot_name_in_mapdir.integer && cl.world_model) {
    char map[128];
    FS_CopyWithoutExtension(FS_BaseNameOf(cl.world_model->name), map, sizeof(map));
    Text_Snprintf(out, size, "%s/%s", map, expanded);
  } else {
    Text_Snprintf(out, size, "%s", expanded);
  }
  return true;
}

// The operating-system path of a name below the game directory.
static bool SCR_OsPath(char* out, size_t size, const char* name) {
  size_t wlen = strlen(fs_writedir);
  // Adds a slash only when the directory is non-empty and lacks one, so an empty fs_writedir
  // leaves the name relative.
  const char* sep = wlen && fs_writedir[wlen - 1] != '/' ? "/" : "";
  return Text_Snprintf(out, size, "%s%s%s", fs_writedir, sep, name) >= 0;
}

void SCR_ScreenshotCommand() {
  bool jpeg = scr_screenshot_jpeg.integer != 0;
  bool png = !jpeg && scr_screenshot_png.integer;
  char filename[128];
  // The count includes the command word, so 2 means one supplied name. Its extension, compared
  // case-sensitively, overrides the format variables.
  if (Cmd_ArgCount() == 2) {
    Text_Snprintf(filename, sizeof(filename), "%s", Cmd_ArgAt(1));
    if (!SCR_CheckOutputName(filename)) return;
    const char* ext = FS_ExtensionOf(filename);
    if (!strcmp(ext, "jpg")) {
      jpeg = true, png = false;
    } else if (!strcmp(ext, "tga")) {
      jpeg = png = false;
    } else if (!strcmp(ext, "png")) {
      jpeg = false, png = true;
    } else {
      Con_PrintText("screenshot: supplied filename must end in .jpg or .tga or .png\n");
      return;
    }
  } else {
    char prefix[128];
    if (!SCR_ScreenshotPrefix(prefix, sizeof(prefix))) return;
    // A new prefix, such as after a map change or when it contains the time, starts again at 0; an
    // unchanged one continues from the stored number.
    if (strcmp(prefix, scr_shot_prefix)) scr_shot_number = 0;
    Text_Snprintf(scr_shot_prefix, sizeof(scr_shot_prefix), "%s", prefix);
    // The whole numbered name is checked before any OS path is made of it.
    Text_Snprintf(filename, sizeof(filename), "screenshots/%s000000.tga", prefix);
    if (!SCR_CheckOutputName(filename)) return;
    for (;; scr_shot_number++) {
      if (scr_shot_number > 999999) {
        Con_PrintText("Couldn't create the image file\n");
        return;
      }
      bool taken = false;
      // A number counts as taken if it exists in any of the three formats. With shot000000.jpg on
      // disk, a TGA screenshot moves on to 000001, and the TGA retry below cannot land on an
      // existing numbered file.
      for (const char* e : {"tga", "jpg", "png"}) {
        char name[128], path[FS_PATH_SIZE];
        Text_Snprintf(name, sizeof(name), "screenshots/%s%06d.%s", prefix, scr_shot_number, e);
        if (SCR_OsPath(path, sizeof(path), name) && FS_OsHasFile(path)) taken = true;
      }
      if (!taken) break;
    }
    Text_Snprintf(filename, sizeof(filename), "screenshots/%s%06d.%s", prefix, scr_shot_number,
                  jpeg ? "jpg" : png ? "png" : "tga");
  }
  ShotBuffers buffers(vid_pixel_width, vid_pixel_height);
  bool written = buffers.ok() && SCR_SaveScreenImage(filename, buffers.b[0], buffers.b[1], buffers.b[2], 0, 0,
                                                     vid_pixel_width, vid_pixel_height, false, false, false,
                                                     jpeg, png, true);
  if (!written) {
    Con_PrintFormat("Unable to write %s\n", filename);
    if ((jpeg || png) && buffers.ok()) {
      // The retry writes a TGA, so the name it reports must say so.
      size_t len = strlen(filename);
      if (len >= 3) memcpy(filename + len - 3, "tga", 3);
      // Runs the whole save again, including the read-back, because a JPEG attempt left buffer1 in
      // RGB order.
      written = SCR_SaveScreenImage(filename, buffers.b[0], buffers.b[1], buffers.b[2], 0, 0, vid_pixel_width,
                                    vid_pixel_height, false, false, false, false, false, true);
    }
  }
  if (written) Con_PrintFormat("Wrote %s\n", filename);
  scr_shot_number++;
}

void SCR_EnvMapCommand() {
  if (Cmd_ArgCount() != 3) {
    Con_PrintText("envmap <basename> <size>: save out 6 cubic environment map images, usable with loadsky, note that size must one of 128, 256, 512, or 1024 and can't be bigger than your current resolution\n");
    return;
  }
  const char* basename = Cmd_ArgAt(1);
  // Text that is not a number becomes 0 and is refused by the size list below.
  int size = atoi(Cmd_ArgAt(2));
  if (size != 128 && size != 256 && size != 512 && size != 1024) {
    Con_PrintText("envmap: size must be one of 128, 256, 512, or 1024\n");
    return;
  }
  // Faces are drawn into the window's back buffer, so a square of this size has to fit inside it.
  if (size > vid_pixel_width || size > vid_pixel_height) {
    Con_PrintText("envmap: your resolution is not big enough to render that size\n");
    return;
  }
  char names[12][128];
  for (int i = 0; i < 12; i++) {
    Text_Snprintf(names[i], sizeof(names[i]), "env/%s%s.tga", basename, scr_cube_faces[i].suffix);
    // All twelve names are checked before r_view is touched, so a refused name returns with the
    // view unchanged and no face written.
    if (!SCR_CheckOutputName(names[i])) return;
  }
  r_view.envmap = true;
  R_UpdateFrameVariables();
  r_view.view.x = r_view.view.y = r_view.view.z = 0;
  r_view.view.width = r_view.view.height = size;
  r_view.view.depth = 1;
  r_view.view.perspective = true;
  r_view.view.frustum_x = r_view.view.frustum_y = 1;
  r_view.view.overlay = false;
  float origin[3];
  // Saved before the loop because each face overwrites the view matrix; all faces must be drawn
  // from this one point.
  Matrix4_OriginFromMatrix(&r_view.view.matrix, origin);
  ShotBuffers buffers(size, size);
  // A failed allocation skips the loop rather than returning, so that the envmap flag is still
  // cleared at the end.
  for (int i = 0; buffers.ok() && i < 12; i++) {
    const CubeFace& face = scr_cube_faces[i];
    Matrix4_CreateFromOriginAnglesScale(&r_view.view.matrix, origin[0], origin[1], origin[2], face.angles[0],
                                        face.angles[1], face.angles[2], 1);
    r_view.view.quality = 1;
    r_view.view.clear = true;
    GL_Backend_BeginFrame();
    R_DrawView();
    GL_Backend_EndFrame();
    // The view's y counts from the top while glReadPixels counts from the bottom. On a 1080-line
    // screen a 512 face at y 0 is read from row 568. Faces are saved without gamma correction.
    SCR_SaveScreenImage(names[i], buffers.b[0], buffers.b[1], buffers.b[2], 0,
                        vid_pixel_height - (r_view.view.y + r_view.view.height), size, size, face.flipx, face.flipy,
                        face.flipdiagonal, false, false, false);
  }
  r_view.envmap = false;
}

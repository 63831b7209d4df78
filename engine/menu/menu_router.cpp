// The menu router: picks the built-in menu or the menu program, installs its
// four hooks as one set, owns togglemenu and menu_restart, and builds the
// video-mode list both menus offer. Exactly one set is installed after
// Menu_Init; before it every hook is empty.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/mem.h"
#include "fs/fs.h"
#include "host/host.h"
#include "csprogs/csprogs.h"
#include "menu/menu.h"
#include "render/vid.h"

// Connects the engine to one of two menus through the function pointers in core_asks_menu, and
// turns the display's modes into rows that a menu can list. Menu_InitCommands registers the
// variables and commands; Menu_Init builds the detected list, then looks up the row nearest the
// running mode, which needs the finished list, and routes the hooks last. From then on key, draw
// and toggle calls go through the hooks to the installed menu, and menu_restart shuts that menu
// down and routes again. The state shared with the video screen is menu_video, whose list, row and
// fullscreen flag both sides change.
static Cvar forcemmenu = {0, "forcemmenu", "0", "enables the morvo menu instead of the morvoc menu.dat (if present)"};
// Registered here but read by M_ColorControl_Draw, which uses it as the intensity of the flat
// colour patches around the dither squares.
static Cvar menu_options_colorcontrol_correctionvalue = {
    0, "menu_options_colorcontrol_correctionvalue", "0.5",
    "intensity value that matches up to white/black dither pattern, should be 0.5 for linear color"};

// Outlives menu_restart: nothing clears builtin_initialised, so a restart that lands on the
// built-in menu again does not run M_Init a second time.
struct MenuRouterState {
  bool builtin_initialised;  // M_Init ran
  bool program_started;      // MP_Start ran once
};
static MenuRouterState menu_router;

// Console sizes follow the arrow in each row's comment.
const MenuVideoMode menu_builtin_video_modes[MENU_BUILTIN_VIDEO_MODES + 1] = {
    {"Standard 4x3", 320, 240, 320, 240, 1.0},
    {"Standard 4x3", 400, 300, 400, 300, 1.0},
    {"Standard 4x3", 512, 384, 512, 384, 1.0},
    {"Standard 4x3", 640, 480, 640, 480, 1.0},
    {"Standard 4x3", 800, 600, 640, 480, 1.0},
    {"Standard 4x3", 1024, 768, 640, 480, 1.0},
    {"Standard 4x3", 1152, 864, 640, 480, 1.0},
    {"Standard 4x3", 1280, 960, 640, 480, 1.0},
    {"Standard 4x3", 1400, 1050, 640, 480, 1.0},
    {"Standard 4x3", 1600, 1200, 640, 480, 1.0},
    {"Standard 4x3", 1792, 1344, 640, 480, 1.0},
    {"Standard 4x3", 1856, 1392, 640, 480, 1.0},
    {"Standard 4x3", 1920, 1440, 640, 480, 1.0},
    {"Standard 4x3", 2048, 1536, 640, 480, 1.0},
    {"Short Pixel (CRT) 5x4", 320, 256, 320, 256, 0.9375},
    {"Short Pixel (CRT) 5x4", 640, 512, 640, 512, 0.9375},
    {"Short Pixel (CRT) 5x4", 1280, 1024, 640, 512, 0.9375},
    {"Tall Pixel (CRT) 8x5", 320, 200, 320, 200, 1.2},
    {"Tall Pixel (CRT) 8x5", 640, 400, 640, 400, 1.2},
    {"Tall Pixel (CRT) 8x5", 840, 525, 640, 400, 1.2},
    {"Tall Pixel (CRT) 8x5", 960, 600, 640, 400, 1.2},
    {"Tall Pixel (CRT) 8x5", 1680, 1050, 640, 400, 1.2},
    {"Tall Pixel (CRT) 8x5", 1920, 1200, 640, 400, 1.2},
    {"Square Pixel (LCD) 5x4", 320, 256, 320, 256, 1.0},
    {"Square Pixel (LCD) 5x4", 640, 512, 640, 512, 1.0},
    {"Square Pixel (LCD) 5x4", 1280, 1024, 640, 512, 1.0},
    {"WideScreen 5x3", 640, 384, 640, 384, 1.0},
    {"WideScreen 5x3", 1280, 768, 640, 384, 1.0},
    {"WideScreen 8x5", 320, 200, 320, 200, 1.0},
    {"WideScreen 8x5", 640, 400, 640, 400, 1.0},
    {"WideScreen 8x5", 720, 450, 720, 450, 1.0},
    {"WideScreen 8x5", 840, 525, 640, 400, 1.0},
    {"WideScreen 8x5", 960, 600, 640, 400, 1.0},
    {"WideScreen 8x5", 1280, 800, 640, 400, 1.0},
    {"WideScreen 8x5", 1440, 900, 720, 450, 1.0},
    {"WideScreen 8x5", 1680, 1050, 640, 400, 1.0},
    {"WideScreen 8x5", 1920, 1200, 640, 400, 1.0},
    {"WideScreen 8x5", 2560, 1600, 640, 400, 1.0},
    {"WideScreen 8x5", 3840, 2400, 640, 400, 1.0},
    {"WideScreen 14x9", 840, 540, 640, 400, 1.0},
    {"WideScreen 14x9", 1680, 1080, 640, 400, 1.0},
    {"WideScreen 16x9", 640, 360, 640, 360, 1.0},
    {"WideScreen 16x9", 683, 384, 683, 384, 1.0},
    {"WideScreen 16x9", 960, 540, 640, 360, 1.0},
    {"WideScreen 16x9", 1280, 720, 640, 360, 1.0},
    {"WideScreen 16x9", 1360, 768, 680, 384, 1.0},
    {"WideScreen 16x9", 1366, 768, 683, 384, 1.0},
    {"WideScreen 16x9", 1920, 1080, 640, 360, 1.0},
    {"WideScreen 16x9", 2560, 1440, 640, 360, 1.0},
    {"WideScreen 16x9", 3840, 2160, 640, 360, 1.0},
    {"NTSC 3x2", 360, 240, 360, 240, 1.125},
    {"NTSC 3x2", 720, 480, 720, 480, 1.125},
    {"PAL 14x11", 360, 283, 360, 283, 0.9545},
    {"PAL 14x11", 720, 566, 720, 566, 0.9545},
    {"NES 8x7", 256, 224, 256, 224, 1.1667},
    {"SNES 8x7", 512, 448, 512, 448, 1.1667},
    {nullptr, 0, 0, 0, 0, 0.0},
};
static_assert(sizeof(menu_builtin_video_modes) / sizeof(menu_builtin_video_modes[0]) == MENU_BUILTIN_VIDEO_MODES + 1);

// Points at the built-in table until Menu_BuildVideoModeList finds real modes, so readers have a
// valid list and count at any time. Pointer and count must change together.
const MenuVideoMode* menu_detected_video_modes = menu_builtin_video_modes;
int menu_detected_video_mode_count = MENU_BUILTIN_VIDEO_MODES;
// Starts on the first built-in row in windowed state; Menu_Init sets the real fullscreen flag
// before its first search.
MenuVideoList menu_video = {menu_builtin_video_modes, MENU_BUILTIN_VIDEO_MODES, 0, false};

// Assigns all four hooks, because one left over from the other set would send, say, keys to one
// menu while the other draws.
static void Menu_InstallBuiltin() {
  core_asks_menu.key = M_HandleKey;
  core_asks_menu.draw = M_DrawCurrentScreen;
  core_asks_menu.toggle = M_ToggleBuiltin;
  core_asks_menu.shutdown = M_ShutdownBuiltin;
}

// Must cover the same four hooks as Menu_InstallBuiltin; a hook added to one set has to be added
// to the other.
static void Menu_InstallProgram() {
  core_asks_menu.key = MP_SendKey;
  core_asks_menu.draw = MP_DrawFrame;
  core_asks_menu.toggle = MP_Toggle;
  core_asks_menu.shutdown = MP_Stop;
}

// The menu program is chosen only when menu.dat exists, forcemmenu is zero and the caller does not
// force the built-in menu; any one of the three failing gives the built-in menu. In both cases the
// hooks are in place before the start routine runs. M_Init runs once per process, while MP_Start
// runs on each routing to the program.
void Menu_SetRouting(bool forcebuiltin) {
  bool haveprogram = FS_HasFile("menu.dat");
  if (!haveprogram || forcemmenu.integer || forcebuiltin) {
    Menu_InstallBuiltin();
    if (!menu_router.builtin_initialised) {
      menu_router.builtin_initialised = true;
      M_Init();
    }
    return;
  }
  Menu_InstallProgram();
  MP_Start();
  menu_router.program_started = true;
}

static void M_ToggleMenuCommand() {
  // Without an argument the mode is -1, which tells an explicit number from a plain toggle. atoi
  // gives 0 for text that is not a number, so such an argument acts like "togglemenu 0".
  int mode = Cmd_ArgCount() < 2 ? -1 : atoi(Cmd_ArgAt(1));
  // Video has to be up before the hook runs, since the toggle may open a menu that needs a screen
  // to draw on.
  Host_EnsureVideoStarted();
  if (core_asks_menu.toggle) core_asks_menu.toggle(mode);
}

// The order matters: Menu_SetRouting may overwrite the shutdown hook, after which the old menu
// could no longer be reached to stop it. Passing false lets menu.dat and forcemmenu alone decide,
// so changing forcemmenu and restarting switches menus.
static void Menu_Restart_f() {
  if (core_asks_menu.shutdown) core_asks_menu.shutdown();
  Menu_SetRouting(false);
}

// Draws nothing while no set is installed, so it may be called before Menu_Init.
void MR_Draw() {
  if (core_asks_menu.draw) core_asks_menu.draw();
}

void Menu_InitCommands() {
  // This hook belongs to neither menu set, so it is set once here and routing leaves it alone.
  core_asks_menu.offer_command = CL_VM_OfferCommand;
  Cvar_RegisterVariable(&forcemmenu);
  Cvar_RegisterVariable(&menu_options_colorcontrol_correctionvalue);
  Cmd_AddCommand("menu_restart", Menu_Restart_f, "restart menu system (reloads menu.dat)");
  Cmd_AddCommand("togglemenu", M_ToggleMenuCommand, "opens or closes menu");
}

// Euclid; gcd(a, 0) is a.
static int64_t Menu_Gcd(int64_t a, int64_t b) {
  // For 1680 and 1050 the pairs run (1050, 630), (630, 420), (420, 210), (210, 0), giving 210. Two
  // zeros give 0, which the caller must not divide by.
  while (b) {
    int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Names a mode by the shape of the picture, not of the pixel grid: the ratio is width * denom to
// height * num, reduced to lowest terms. A square-pixel 1680x1050 divides by 210 to 8:5 and gets a
// 640x400 console. A zero denom counts as pixel height 1.0, but makes the wide side 0 and so ends
// in the last branch.
void Menu_ClassifyVideoMode(int width, int height, int num, int denom, MenuVideoMode* out) {
  out->width = width;
  out->height = height;
  out->pixelheight = denom ? static_cast<double>(num) / denom : 1.0;
  // Widened to 64 bits before multiplying, as a mode size times a fraction term could overflow an
  // int.
  int64_t wide = static_cast<int64_t>(width) * denom, high = static_cast<int64_t>(height) * num;
  int64_t divisor = Menu_Gcd(wide, high);
  if (divisor) {
    wide /= divisor;
    high /= divisor;
  }
  const bool square = num == denom;
  struct Ratio {
    int w, h;
    const char* description;
    int conwidth, conheight;
  };
  // Each pair must be in lowest terms, because it is compared with the reduced ratio; an entry
  // such as 8:6 would never match.
  static constexpr Ratio ratios[] = {
      {3, 2, "NTSC 3x2", 720, 480},         {4, 3, "Standard 4x3", 640, 480}, {5, 3, "Widescreen 5x3", 640, 384},
      {14, 9, "Widescreen 14x9", 640, 400}, {14, 11, "PAL 14x11", 720, 566},  {16, 9, "Widescreen 16x9", 640, 480},
  };
  out->description = nullptr;
  for (const Ratio& r : ratios)
    if (wide == r.w && high == r.h) {
      out->description = r.description;
      out->conwidth = r.conwidth;
      out->conheight = r.conheight;
    }
  // The empty branch keeps what the table filled in. The branches after it handle ratios whose
  // name depends on pixel shape or on width as well.
  if (out->description) {
  } else if (wide == 5 && high == 4) {
    out->description = square ? "Square Pixel (LCD) 5x4" : "Short Pixel (CRT) 5x4";
    out->conwidth = 640;
    out->conheight = 512;
  } else if (wide == 8 && high == 5) {
    out->description = square ? "Widescreen 8x5" : "Tall Pixel (CRT) 8x5";
    out->conwidth = 640;
    out->conheight = 400;
  } else if (wide == 8 && high == 7) {
    out->description = width < 512 ? "NES 8x7" : "SNES 8x7";
    out->conwidth = width < 512 ? 256 : 512;
    out->conheight = width < 512 ? 224 : 448;
  } else {
    out->description = "Detected mode";
    out->conwidth = 640;
    // Keeps the picture's shape at 640 across: 1366x768 reduces to 683:384, and 384 * 640 / 683
    // truncates to 359. The test for zero avoids a division by zero and falls back to 480.
    out->conheight = wide ? static_cast<int32_t>(high * 640 / wide) : 480;
  }
  if (out->conwidth > width && out->conheight <= height)
    out->conwidth = width;
  else if (out->conheight > height)
    out->conheight = height;
}

// Picks the row nearest in width, then height, then pixel height. The next measure counts only
// when both rows match the previous one exactly; otherwise an equal distance goes to the later
// row. Asking the built-in list for 320x200 at 1.0 passes 320x240, takes the 1.2 row of 320x200,
// then moves to the 1.0 row of that size.
void M_Video_FindCurrentMode(int width, int height, float pixelheight) {
  menu_video.modes = menu_video.fullscreen ? menu_detected_video_modes : menu_builtin_video_modes;
  menu_video.count = menu_video.fullscreen ? menu_detected_video_mode_count : MENU_BUILTIN_VIDEO_MODES;
  menu_video.current = 0;
  if (menu_video.count <= 1) return;
  const MenuVideoMode* modes = menu_video.modes;
  const double p = pixelheight;
  int best = 0;
  for (int i = 1; i < menu_video.count; i++) {
    const MenuVideoMode& row = modes[i];
    const MenuVideoMode& b = modes[best];
    if (abs(row.width - width) > abs(b.width - width)) continue;
    if (!(row.width == width && b.width == width)) {
      best = i;
      continue;
    }
    if (abs(row.height - height) > abs(b.height - height)) continue;
    if (!(row.height == height && b.height == height)) {
      best = i;
      continue;
    }
    if (std::fabs(row.pixelheight - p) > std::fabs(b.pixelheight - p)) continue;
    // Of two rows that match in all three measures, the earlier one stays.
    if (row.pixelheight == p && b.pixelheight == p) continue;
    best = i;
  }
  menu_video.current = best;
}

// Fills the detected list from the display, or points it back at the built-in table if enumeration
// or sorting leaves nothing. The found array is scratch and is freed on both paths, while rows
// stays allocated because menu_detected_video_modes keeps pointing at it.
static void Menu_BuildVideoModeList() {
  enum : int { MAX_DETECTED = 1024 };
  VideoModeEntry* found =
      static_cast<VideoModeEntry*>(MEM_ALLOC(cls.permanent_pool, sizeof(VideoModeEntry) * MAX_DETECTED));
  int count = VID_EnumerateModes(found, MAX_DETECTED);
  count = count > 0 ? VID_SortModeList(found, count, false, false, true) : 0;
  if (count <= 0) {
    menu_detected_video_modes = menu_builtin_video_modes;
    menu_detected_video_mode_count = MENU_BUILTIN_VIDEO_MODES;
  } else {
    MenuVideoMode* rows = static_cast<MenuVideoMode*>(
        MEM_ALLOC(cls.permanent_pool, sizeof(MenuVideoMode) * (static_cast<size_t>(count) + 1)));
    // Ends the list with a zeroed row, as in the built-in table; the count leaves that row out.
    memset(&rows[count], 0, sizeof(rows[count]));
    for (int i = 0; i < count; i++)
      Menu_ClassifyVideoMode(found[i].width, found[i].height, found[i].pixelheight_num, found[i].pixelheight_denom,
                             &rows[i]);
    menu_detected_video_modes = rows;
    menu_detected_video_mode_count = count;
  }
  MEM_FREE(found);
}

void Menu_Init() {
  Menu_BuildVideoModeList();
  menu_video.fullscreen = vid_fullscreen.integer != 0;
  M_Video_FindCurrentMode(vid_mode.width, vid_mode.height, Cvar_ValueOf("vid_pixelheight"));
  // Has to come before Menu_SetRouting, which reads forcemmenu. Unlike -usemmenu, which counts for
  // this one routing, the variable also holds for a later menu_restart.
  if (Args_FindParm("-forcemmenu")) Cvar_SetQuickFloat(&forcemmenu, 1);
  Menu_SetRouting(Args_FindParm("-usemmenu") != 0);
}

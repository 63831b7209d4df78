// The screen update: validates the screen settings, prepares and clears the
// GL frame, draws one or two eyes in the fixed order of SCR_DrawScreen,
// hands the frame to video capture, sets the mouse grab and swaps. Every
// layer drawn here is another module's; this file only fixes their order.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/mathlib.h"
#include "core/matrix.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "host/palette.h"
#include "hud/con_draw.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/scr_info.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"
#include "menu/menu.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "render/vid.h"

// Runs one screen refresh from settings to swap. SCR_RefreshScreen clamps the screen variables,
// resets the GL state, clears, and lets SCR_DrawEyes call SCR_DrawScreen once, or twice with
// shifted view matrices for stereo. SCR_DrawScreen draws the 3D views first and the 2D layers over
// them. The time this takes feeds a running average, from which the quality of the next frame is
// derived. scr_state carries that average, the quality and the console measures between the steps;
// nothing is drawn until SCR_InitScreen has marked it ready.
ScreenState scr_state = {0, 1.0, 0, 0, 0, 0, 0, 0, 0};

Cvar fov = {CVAR_SAVE, "fov", "90", "field of vision, 1-170 degrees, default 90, some players use 110-130"};
Cvar viewsize = {CVAR_SAVE, "viewsize", "100", "how large the view should be, 110 disables inventory bar, 120 disables status bar"};
Cvar scr_conalpha = {CVAR_SAVE, "scr_conalpha", "1", "opacity of console background"};
Cvar scr_conbrightness = {CVAR_SAVE, "scr_conbrightness", "1", "brightness of console background (0 = black, 1 = image)"};
static Cvar scr_conforcewhiledisconnected = {0, "scr_conforcewhiledisconnected", "1", "forces fullscreen console while disconnected"};
static Cvar scr_menuforcewhiledisconnected = {0, "scr_menuforcewhiledisconnected", "0", "forces menu while disconnected"};
// At 0, SCR_DrawLoadingScreen clears the screen whatever its caller asks; only a nonzero value
// lets a call without clearing keep a copy of the last frame behind the picture.
Cvar scr_loadingscreen_background = {0, "scr_loadingscreen_background", "0", "show the last visible background during loading screen (costs one screenful of video memory)"};
// The loading screen takes rand() modulo this count: 3 picks among gfx/loading, gfx/loading2 and
// gfx/loading3, and a count below 1 gives the first.
Cvar scr_loadingscreen_count = {0, "scr_loadingscreen_count", "1", "number of loading screen files to use randomly (named loading.tga, loading2.tga, loading3.tga, ...)"};
static Cvar showram = {CVAR_SAVE, "showram", "1", "show ram icon if low on surface cache memory (not used)"};
Cvar showturtle = {CVAR_SAVE, "showturtle", "0", "show turtle icon when framerate is too low"};
Cvar showpause = {CVAR_SAVE, "showpause", "1", "show pause icon when game is paused"};
Cvar showbrand = {0, "showbrand", "0", "shows gfx/brand.tga in a corner of the screen (different values select different positions, including centered)"};
Cvar scr_centertime = {0, "scr_centertime", "2", "how long centerprint messages show"};
// Only values above 0 and below 1000000 slow the text down, and only during an intermission;
// otherwise up to 9999 characters are drawn at once.
Cvar scr_printspeed = {0, "scr_printspeed", "0", "speed of intermission printing (episode end texts), 0 shows the text instantly"};
Cvar vid_conwidth = {CVAR_SAVE, "vid_conwidth", "640", "virtual width of 2D graphics system"};
Cvar vid_conheight = {CVAR_SAVE, "vid_conheight", "480", "virtual height of 2D graphics system"};
Cvar vid_pixelheight = {CVAR_SAVE, "vid_pixelheight", "1", "adjusts vertical field of vision to account for non-square pixels (1280x1024 on a CRT monitor for example)"};
Cvar scr_screenshot_jpeg = {CVAR_SAVE, "scr_screenshot_jpeg", "1", "save jpeg instead of targa"};
static Cvar scr_screenshot_jpeg_quality = {CVAR_SAVE, "scr_screenshot_jpeg_quality", "0.9", "image quality of saved jpeg"};
Cvar scr_screenshot_png = {CVAR_SAVE, "scr_screenshot_png", "0", "save png instead of targa"};
Cvar scr_screenshot_gammaboost = {CVAR_SAVE, "scr_screenshot_gammaboost", "1", "gamma correction on saved screenshots and videos, 1.0 saves unmodified images"};
Cvar scr_screenshot_hwgamma = {CVAR_SAVE, "scr_screenshot_hwgamma", "1", "apply the video gamma ramp to saved screenshots and videos"};
Cvar scr_screenshot_name_in_mapdir = {CVAR_SAVE, "scr_screenshot_name_in_mapdir", "0", "if set to 1, screenshots are placed in a subdirectory named like the map they are from"};
static Cvar r_letterbox = {0, "r_letterbox", "0", "reduces vertical height of view to simulate a letterboxed movie effect (can be used by mods for cutscenes)"};
static Cvar r_stereo_separation = {0, "r_stereo_separation", "4", "separation distance of eyes in the world (negative values are only useful for cross-eyed viewing)"};
static Cvar r_stereo_sidebyside = {0, "r_stereo_sidebyside", "0", "side by side views for those who can't afford glasses but can afford eye strain (note: use a negative r_stereo_separation if you want cross-eyed viewing)"};
static Cvar r_stereo_redblue = {0, "r_stereo_redblue", "0", "red/blue anaglyph stereo glasses (note: most of these glasses are actually red/cyan, try that one too)"};
static Cvar r_stereo_redcyan = {0, "r_stereo_redcyan", "0", "red/cyan anaglyph stereo glasses, the kind given away at drive-in movies like Creature From The Black Lagoon In 3D"};
static Cvar r_stereo_redgreen = {0, "r_stereo_redgreen", "0", "red/green anaglyph stereo glasses (for those who don't mind yellow)"};
static Cvar r_stereo_angle = {0, "r_stereo_angle", "0", "separation angle of eyes (makes the views look different directions, as an example, 90 gives a 90 degree separation where the views are 45 degrees left and 45 degrees right)"};
static Cvar scr_zoomwindow = {CVAR_SAVE, "scr_zoomwindow", "0", "displays a zoomed in overlay window"};
static Cvar scr_zoomwindow_viewsizex = {CVAR_SAVE, "scr_zoomwindow_viewsizex", "20", "horizontal viewsize of zoom window"};
static Cvar scr_zoomwindow_viewsizey = {CVAR_SAVE, "scr_zoomwindow_viewsizey", "20", "vertical viewsize of zoom window"};
static Cvar scr_zoomwindow_fov = {CVAR_SAVE, "scr_zoomwindow_fov", "20", "fov of zoom window"};
static Cvar scr_stipple = {0, "scr_stipple", "0", "interlacing-like stippling of the display"};
static Cvar scr_refresh = {0, "scr_refresh", "1", "allows you to completely shut off rendering for benchmarking purposes"};
Cvar shownetgraph = {CVAR_SAVE, "shownetgraph", "0", "shows a graph of packet sizes and other information, 0 = off, 1 = show client netgraph, 2 = show client and server netgraphs (when hosting a server)"};
static Cvar cl_demo_mousegrab = {0, "cl_demo_mousegrab", "0", "Allows reading the mouse input while playing demos. Useful for camera mods developed in csprogs. (Note: mouse movement is not sent to the server, but can be read by a csprogs)"};
static Cvar timedemo_screenshotframelist = {
    0, "timedemo_screenshotframelist", "",
    "when performing a timedemo, take screenshots of each frame in this space-separated list - example: 1 201 401"};

// No limit is applied here; SCR_ClampSettings pulls the value back into 30 to 120 at the next
// drawn frame.
void SCR_SizeUpCommand() { Cvar_SetFloat("viewsize", viewsize.value + 10); }
void SCR_SizeDownCommand() { Cvar_SetFloat("viewsize", viewsize.value - 10); }

void SCR_InitScreen() {
  // A variable defined above but left out of this list would not be registered here, so extend
  // both together.
  for (Cvar* v : {&fov,
                  &viewsize,
                  &scr_conalpha,
                  &scr_conbrightness,
                  &scr_conforcewhiledisconnected,
                  &scr_menuforcewhiledisconnected,
                  &scr_loadingscreen_background,
                  &scr_loadingscreen_count,
                  &showram,
                  &showturtle,
                  &showpause,
                  &showbrand,
                  &scr_centertime,
                  &scr_printspeed,
                  &vid_conwidth,
                  &vid_conheight,
                  &vid_pixelheight,
                  &scr_screenshot_jpeg,
                  &scr_screenshot_jpeg_quality,
                  &scr_screenshot_png,
                  &scr_screenshot_gammaboost,
                  &scr_screenshot_hwgamma,
                  &scr_screenshot_name_in_mapdir,
                  &r_letterbox,
                  &r_stereo_separation,
                  &r_stereo_sidebyside,
                  &r_stereo_redblue,
                  &r_stereo_redcyan,
                  &r_stereo_redgreen,
                  &r_stereo_angle,
                  &scr_zoomwindow,
                  &scr_zoomwindow_viewsizex,
                  &scr_zoomwindow_viewsizey,
                  &scr_zoomwindow_fov,
                  &scr_stipple,
                  &scr_refresh,
                  &shownetgraph,
                  &cl_demo_mousegrab,
                  &timedemo_screenshotframelist})
    Cvar_RegisterVariable(v);
  Cmd_AddCommand("sizeup", SCR_SizeUpCommand, "increase view size (increases viewsize cvar)");
  Cmd_AddCommand("sizedown", SCR_SizeDownCommand, "decrease view size (decreases viewsize cvar)");
  Cmd_AddCommand("screenshot", SCR_ScreenshotCommand, "takes a screenshot of the next rendered frame");
  Cmd_AddCommand("envmap", SCR_EnvMapCommand, "render a cubemap (skybox) of the current scene");
  SCR_RegisterInfoLayers();
  SCR_CaptureVideo_RegisterCvars();
  // Gives the core code the console width through a callback, so that it need not refer to this
  // module's variable directly.
  core_asks_hud.console_width = [] { return vid_conwidth.value; };
  scr_state.ready = 1;
}

bool R_StereoAnaglyphActive() {
  return r_stereo_redblue.integer || r_stereo_redgreen.integer || r_stereo_redcyan.integer;
}

bool R_StereoActive() { return vid_mode.stereobuffer || r_stereo_sidebyside.integer || R_StereoAnaglyphActive(); }

// Clears colour, depth and, where there is one, stencil. glClear obeys the scissor test and the
// write masks, so a caller must open those first, as SCR_RefreshScreen does. Without a GL context
// the call does nothing.
void SCR_ClearFramebuffer(bool usefog) {
  if (!vid_glcontext) return;
  if (usefog) {
    R_UpdateFog();
    glClearColor(r_view.fog.color[0], r_view.fog.color[1], r_view.fog.color[2], 0);
  } else {
    glClearColor(0, 0, 0, 0);
  }
  CHECKGLERROR;
  glClearDepth(1);
  CHECKGLERROR;
  if (vid_stencil) {
    glClearStencil(128);
    CHECKGLERROR;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  } else {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  CHECKGLERROR;
  if (gl_dither.integer)
    glEnable(GL_DITHER);
  else
    glDisable(GL_DITHER);
  CHECKGLERROR;
}

void SCR_ForceConsoleWhileDisconnected() {
  Con_CheckResize();
  if (scr_menuforcewhiledisconnected.integer && key_dest == key_game && cls.state == ca_disconnected) {
    // Waits two frames and acts from the third: the counter goes from 0 to 2 before the menu is
    // asked to open. A frame on which the conditions fail starts it again from 0.
    if (scr_state.menu_force_frames > 1) {
      if (core_asks_menu.toggle) core_asks_menu.toggle(1);
    } else {
      scr_state.menu_force_frames++;
    }
  } else {
    scr_state.menu_force_frames = 0;
  }
  // The forced bit is worked out anew on each call and kept apart from the user's bit, so it drops
  // away once sign-on reaches stage 4 or the keys go elsewhere, without closing a console the user
  // opened.
  if (scr_conforcewhiledisconnected.integer && key_dest == key_game && cls.signon_stage != 4)
    key_consoleactive |= CONSOLE_OPEN_FORCED;
  else
    key_consoleactive &= ~CONSOLE_OPEN_FORCED;
  scr_state.console_height = (key_consoleactive & CONSOLE_OPEN_USER) ? static_cast<float>(vid_conheight.integer / 2) : 0;
}

void SCR_DrawConsole() {
  static double previous_time;
  // The bar's countdown lives here and not in the drawing code, so that the margin below and the
  // rows drawn later in the frame see the same remaining time. In stereo the second eye finds the
  // clock unchanged and subtracts nothing.
  if (cl.time > previous_time) scr_infobar_timeleft -= static_cast<float>(cl.time - previous_time);
  previous_time = cl.time;
  // The information bar, the in-band download and each HTTP download line
  // (and the status line after them) take one row each under the console.
  int margin = scr_infobar_timeleft > 0 ? 8 : 0;
  if (cls.mw_download_name[0]) margin += 8;
  int httplines = 0;
  char extra[256];
  // The call is made for the line count and the extra text only; the array it returns belongs to
  // the caller and is freed at once.
  if (CurlStatusLine* lines = Curl_DownloadStatusLines(&httplines, extra, sizeof(extra))) MEM_FREE(lines);
  margin += 8 * (httplines + (extra[0] ? 1 : 0));
  scr_state.console_bottom_margin = margin;
  int available = vid_conheight.integer - scr_state.console_bottom_margin;
  // A forced console fills all the space above the margin. One opened by the user gets half the
  // screen, or less if the margin leaves less: with a height of 480 and a margin of 24, that is
  // 456 against 240.
  if (key_consoleactive & CONSOLE_OPEN_FORCED)
    Con_DrawFull(static_cast<float>(available));
  else if (scr_state.console_height != 0)
    Con_DrawFull(static_cast<float>(std::min(available, static_cast<int>(scr_state.console_height))));
  else
    con_vislines = 0;
}

// The 3D view rectangle of the main view in window pixels.
static void SCR_SetMainView() {
  // Above 100 the view grows no further; 110 and 120 only reduce the status bar rows chosen in
  // SCR_RefreshScreen.
  float size = std::min(viewsize.value * 0.01f, 1.0f);
  float letterbox = std::clamp(r_letterbox.value, 0.0f, 100.0f);
  int w = vid_pixel_width, h = vid_pixel_height;
  if (!r_stereo_sidebyside.integer) {
    r_view.view.width = static_cast<int>(w * size);
    r_view.view.height = static_cast<int>((1 - letterbox / 100) * h * size);
    r_view.view.x = (w - r_view.view.width) / 2;
  } else {
    // Each eye gets two fifths of the width, with a gap of half a view between them. In a window
    // 1000 pixels wide at full size, the views are 400 wide and start at 0 and 600.
    r_view.view.width = static_cast<int>(w * size / 2.5f);
    r_view.view.height = static_cast<int>((1 - letterbox / 100) * h * size / 2.5f);
    r_view.view.x = static_cast<int>((w - 2.5f * r_view.view.width) * 0.5f);
    if (scr_state.stereo_side) r_view.view.x += static_cast<int>(1.5f * r_view.view.width);
  }
  r_view.view.y = (h - r_view.view.height) / 2;
  r_view.view.z = 0;
  r_view.view.depth = 1;
  r_view.view.perspective = true;
  // fov is the horizontal angle of a 4:3 view. At 90, half the angle has a tangent of 1, so the
  // vertical extent is 0.75 and a 4:3 rectangle gets 1 horizontally, with zoom, scales and pixel
  // height at 1. A wider window keeps the height and sees more at the sides.
  r_view.view.frustum_y = std::tan(fov.value * static_cast<float>(M_PI) / 360.0f) * 0.75f * cl.view_zoom;
  // A letterbox of 100 makes the height 0; the test keeps that from becoming a division by zero.
  r_view.view.frustum_x =
      r_view.view.height ? r_view.view.frustum_y * r_view.view.width / r_view.view.height / vid_pixelheight.value : 0;
  r_view.view.frustum_x *= r_view.frustum_scale_x;
  r_view.view.frustum_y *= r_view.frustum_scale_y;
}

static void SCR_SetZoomView() {
  // Limited only for this use: the variables keep what the user typed, unlike those in
  // SCR_ClampSettings, which are written back.
  float sx = std::clamp(scr_zoomwindow_viewsizex.value, 10.0f, 100.0f) / 100;
  float sy = std::clamp(scr_zoomwindow_viewsizey.value, 10.0f, 100.0f) / 100;
  r_view.view.width = static_cast<int>(vid_pixel_width * sx);
  r_view.view.height = static_cast<int>(vid_pixel_height * sy);
  r_view.view.x = (vid_pixel_width - r_view.view.width) / 2;
  r_view.view.y = 0;
  r_view.view.z = 0;
  r_view.view.depth = 1;
  r_view.view.perspective = true;
  r_view.view.frustum_y = std::tan(scr_zoomwindow_fov.value * static_cast<float>(M_PI) / 360.0f) * 0.75f * cl.view_zoom;
  r_view.view.frustum_x =
      r_view.view.height ? r_view.view.frustum_y * vid_pixelheight.value * r_view.view.width / r_view.view.height : 0;
  r_view.view.frustum_x *= r_view.frustum_scale_x;
  r_view.view.frustum_y *= r_view.frustum_scale_y;
}

// Walks the list token by token, split at spaces. strtod reads the number and the rest of the
// token is skipped, so "201x" counts as 201, while a token that does not start with a number is
// passed over. An empty list matches nothing.
bool SCR_TimedemoFrameListed(const char* list, int frame) {
  const char* p = list;
  while (*p) {
    while (*p == ' ') p++;
    if (!*p) break;
    char* end;
    double value = strtod(p, &end);
    if (end == p) {
      while (*p && *p != ' ') p++;
      continue;
    }
    if (Math_TruncToInt(value) == frame) return true;
    p = end;
    while (*p && *p != ' ') p++;
  }
  return false;
}

static void SCR_TimedemoScreenshot() {
  if (!cls.timedemo || cls.timedemo_frames < 1 || !*timedemo_screenshotframelist.string) return;
  if (!SCR_TimedemoFrameListed(timedemo_screenshotframelist.string, cls.timedemo_frames)) return;
  char name[128];
  char demo[128];
  FS_CopyWithoutExtension(FS_BaseNameOf(cls.demo_name), demo, sizeof(demo));
  // The frame number is padded to six digits and follows the demo name directly: frame 201 of
  // demo1 becomes demo1000201.tga.
  Text_Snprintf(name, sizeof(name), "timedemoscreenshots/%s%06d.tga", demo, cls.timedemo_frames);
  if (!SCR_CheckOutputName(name)) return;
  size_t bytes = static_cast<size_t>(vid_pixel_width) * vid_pixel_height * 3;
  unsigned char* b1 = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, bytes));
  unsigned char* b2 = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, bytes));
  unsigned char* b3 = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, bytes + 18));
  if (b1 && b2 && b3)
    SCR_SaveScreenImage(name, b1, b2, b3, 0, 0, vid_pixel_width, vid_pixel_height, false, false, false, false,
                        false, true);
  MEM_FREE(b3);
  MEM_FREE(b2);
  MEM_FREE(b1);
}

void SCR_DrawScreen() {
  Draw_FrameUpdate();
  GL_Backend_BeginFrame();
  R_UpdateFrameVariables();
  r_view.view.cullface_front = GL_BACK;
  r_view.view.cullface_back = GL_FRONT;
  bool ingame = cls.signon_stage == 4;
  if (ingame) {
    SCR_SetMainView();
    // The client VM gets the first chance to draw the view; if it returns false, the engine draws
    // its own.
    if (!CL_VM_DrawView()) R_DrawView();
    if (scr_zoomwindow.integer) {
      SCR_SetZoomView();
      if (!CL_VM_DrawView()) R_DrawView();
    }
  }
  // The 3D passes left the view rectangle at their own size, so it is widened to the whole window
  // for the 2D layers. Side by side it stays as it is.
  if (!r_stereo_sidebyside.integer) {
    r_view.view.x = r_view.view.y = r_view.view.z = 0;
    r_view.view.width = vid_pixel_width;
    r_view.view.height = vid_pixel_height;
    r_view.view.depth = 1;
    r_view.view.perspective = false;
  }
  // Placed after the 3D views and before the 2D layers, so the saved pictures hold the scene
  // without console or status bar.
  SCR_TimedemoScreenshot();
  if (scr_state.console_height == 0 && !(key_consoleactive & CONSOLE_OPEN_FORCED) &&
      (key_dest == key_game || key_dest == key_message) && r_letterbox.value == 0)
    Con_DrawNotifyArea();
  if (ingame) {
    if (cls.state == ca_connected) {
      SCR_DrawNetIcon();
      SCR_DrawTurtleIcon();
      SCR_DrawPauseIcon();
    }
    if (r_letterbox.value == 0) Sbar_RenderHud();
    Sbar_DrawPerfInfo();
    SCR_DrawOverlayPictures();
    SCR_DrawCenterMessage();
  }
  if (cls.state == ca_connected) SCR_DrawNetGraph();
  MR_Draw();
  CL_DrawFullscreenVideo();
  R_Shadow_Editor_ShowProperties();
  // Must come before SCR_DrawInfobarAndDownloads: it counts down the bar's time and sets
  // console_bottom_margin, which that function compares with the rows it has drawn.
  SCR_DrawConsole();
  SCR_DrawBrand();
  SCR_DrawInfobarAndDownloads();
  if (R_TimeReport_Active() && r_speeds.integer > 1) R_TimeMark("2d");
  if (ingame) {
    // One report is closed and the next opened at the same point, so each covers the time from
    // here to here in the following drawing, including work done outside this function.
    R_TimeReport_EndFrame();
    R_TimeReport_BeginFrame();
  }
  Draw_Invalidate2D();
  Draw_ColorControl();
  GL_Backend_EndFrame();
}

// Forces the screen variables into range (NaN to the low end); a changed
// value is written back.
static void SCR_ClampSettings() {
  // The second test is negated for the sake of NaN: every ordered comparison with it is false, so
  // it falls through to the low bound. As NaN also differs from any number, the write back takes
  // place too.
  auto bound = [](Cvar* v, float low, float high) {
    float value = v->value;
    if (value > high)
      value = high;
    else if (!(value >= low))
      value = low;
    if (value != v->value) Cvar_SetFloat(v->name, value);
  };
  bound(&vid_conwidth, 160, 32768);
  bound(&vid_conheight, 90, 24576);
  bound(&viewsize, 30, 120);
  bound(&fov, 1, 170);
}

static void SCR_SetStipple() {
  if (!glPolygonStipple) return;
  int s = scr_stipple.integer;
  if (!s) {
    glDisable(GL_POLYGON_STIPPLE);
    CHECKGLERROR;
    return;
  }
  glEnable(GL_POLYGON_STIPPLE);
  CHECKGLERROR;
  scr_state.stipple_counter++;
  GLubyte pattern[128];
  // Byte i belongs to row i >> 2 of a 32 x 32 pattern. The low three bits of s set how many row
  // groups make a cycle, the next three how many rows form a group, both as powers of two. So 1
  // keeps every other row, 2 one row in four, and 9 every other pair of rows. The counter moves
  // the pattern by one group per call, so the gaps wander from frame to frame.
  for (int i = 0; i < 128; i++)
    pattern[i] = ((((i >> 2) >> ((s >> 3) & 7)) + scr_state.stipple_counter) & ((1 << (s & 7)) - 1)) ? 0 : 0xFF;
  glPolygonStipple(pattern);
  CHECKGLERROR;
}

static void SCR_DrawEyes() {
  if (!R_StereoActive()) {
    SCR_DrawScreen();
    return;
  }
  Matrix4 saved = r_view.view.matrix, offset;
  bool anaglyph = R_StereoAnaglyphActive();
  // Both eyes start from the saved matrix, so the second offset does not add to the first. A
  // separation of 4 puts them at +2 and -2, and an angle of 90 turns them by +45 and -45 degrees.
  for (int eye = 0; eye < 2; eye++) {
    float sign = eye ? -0.5f : 0.5f;
    Matrix4_CreateFromOriginAnglesScale(&offset, 0, r_stereo_separation.value * sign, 0, 0,
                                        r_stereo_angle.value * sign, 0, 1);
    Matrix4_Concat(&r_view.view.matrix, &saved, &offset);
    if (r_stereo_sidebyside.integer) scr_state.stereo_side = eye;
    if (anaglyph) {
      // The first eye is red in each anaglyph mode. The second gets the colours of the other lens:
      // green for redgreen, blue for redblue, both for redcyan.
      if (!eye) {
        r_view.view.colormask[0] = true, r_view.view.colormask[1] = false, r_view.view.colormask[2] = false;
      } else {
        r_view.view.colormask[0] = false;
        r_view.view.colormask[1] = r_stereo_redgreen.integer || r_stereo_redcyan.integer;
        r_view.view.colormask[2] = r_stereo_redblue.integer || r_stereo_redcyan.integer;
      }
    }
    if (vid_mode.stereobuffer && vid_glcontext) glDrawBuffer(eye ? GL_BACK_LEFT : GL_BACK_RIGHT);
    SCR_DrawScreen();
  }
  // Without this the next frame would start from the second eye's shifted position.
  r_view.view.matrix = saved;
}

static void SCR_SetMouseGrab() {
  // The first matching case wins: an inactive window lets go of the mouse, and an open console
  // comes before a menu. In the game, the second argument is off while the client VM wants the
  // mouse, and during demo playback unless cl_demo_mousegrab is set.
  bool fullscreen = vid_mode.fullscreen != 0;
  bool menu_relative = vid_mouse.integer && !menu_absolute_pointer;
  if (!vid_activewindow)
    VID_SetMouseGrab(false, false, false);
  else if (key_consoleactive)
    VID_SetMouseGrab(fullscreen, false, false);
  else if (key_dest == key_menu_grabbed)
    VID_SetMouseGrab(true, menu_relative, true);
  else if (key_dest == key_menu)
    VID_SetMouseGrab(fullscreen, menu_relative, true);
  else
    VID_SetMouseGrab(fullscreen,
                     vid_mouse.integer && !cl.vm_wants_mouse_move && (!cls.playing_demo || cl_demo_mousegrab.integer),
                     true);
}

// Entry 15 of the player colour tables cycles with the client time.
static void SCR_CycleLumoraColors() {
  // A centre of 128 and a swing of 127 keep the bytes within 1 to 255. At time 0 the pants come
  // out as 128, 237 and 18. The channels are a third of a turn apart, and the different divisors
  // let pants and shirt drift against each other.
  double t = cl.time;
  unsigned char pants[3], shirt[3];
  for (int i = 0; i < 3; i++) {
    pants[i] = static_cast<unsigned char>(128 + 127 * std::sin(t / M_E + i * 2 * M_PI / 3));
    shirt[i] = static_cast<unsigned char>(128 + 127 * std::sin(t / M_PI + (5 - 2 * i) * M_PI / 3));
  }
  // At three bytes per entry, entry 15 starts at byte 45. The scoreboard tables get the same bytes
  // as the colormaps, so both show one colour.
  for (int i = 0; i < 3; i++) {
    Palette_PantsColormap[45 + i] = Palette_PantsScoreboard[45 + i] = pants[i];
    Palette_ShirtColormap[45 + i] = Palette_ShirtScoreboard[45 + i] = shirt[i];
  }
}

void SCR_RefreshScreen() {
  // Stands before the early returns, so calls that end up drawing nothing are counted as well.
  Sbar_CountFrame();
  if (!scr_state.ready || !con_initialized || !scr_refresh.integer) return;
  if (game_mode == GAME_LUMORA) SCR_CycleLumoraColors();
  if (vid_hidden) return;
  double start = Sys_DoubleTime();
  // Comes before anything that reads these variables in this frame: the status bar rows, the
  // console height and the view rectangles all rely on the bounds.
  SCR_ClampSettings();
  if (cl.intermission || viewsize.value >= 120)
    scr_state.sbar_lines = 0;
  else if (viewsize.value >= 110)
    scr_state.sbar_lines = 24;
  else
    scr_state.sbar_lines = 48;
  // An anaglyph frame narrows this mask for its second eye, so it is opened again before each
  // frame.
  r_view.view.colormask[0] = r_view.view.colormask[1] = r_view.view.colormask[2] = true;
  SCR_ForceConsoleWhileDisconnected();
  if (vid_glcontext) {
    glDrawBuffer(GL_BACK);
    CHECKGLERROR;
    glViewport(0, 0, vid_pixel_width, vid_pixel_height);
    CHECKGLERROR;
    // Scissor and mask settings left from the previous frame would otherwise restrict the clear
    // that follows.
    GL_SetScissorTest(false);
    GL_SetDepthMask(true);
    GL_SetColorMask(1, 1, 1, 1);
    glClearColor(0, 0, 0, 0);
    CHECKGLERROR;
  }
  SCR_ClearFramebuffer(false);
  r_view.view.clear = false;
  r_view.view.overlay = false;
  // Uses the quality found at the end of the previous frame: 0.5 with a scale of 1 and a power of
  // 2 gives 0.25, which the two limits may still change.
  float q = cl_minfps_qualityscale.value *
            std::pow(static_cast<float>(scr_state.quality), cl_minfps_qualitypower.value);
  if (q < cl_minfps_qualitymin.value)
    q = cl_minfps_qualitymin.value;
  else if (q >= cl_minfps_qualitymax.value)
    q = cl_minfps_qualitymax.value;
  r_view.view.quality = q;
  if (vid_glcontext) SCR_SetStipple();
  SCR_DrawEyes();
  // Comes after both eyes and before the swap, since the back buffer's contents are undefined once
  // the buffers have been swapped.
  SCR_CaptureVideo_Frame();
  if (vid_glcontext) glFlush();
  // Read before VID_EndFrame, so waiting in the swap does not count as drawing time and lower the
  // quality.
  double drawn = Sys_DoubleTime() - start;
  double fade = std::clamp(static_cast<double>(cl_minfps_fade.value), 0.0, 1.0);
  // A running mean: with a fade of 0.2, an average of 0.010 and a frame of 0.020 seconds give
  // 0.012. A fade of 1 takes the last frame alone, and 0 leaves the average as it is.
  scr_state.average_draw_time += fade * (drawn - scr_state.average_draw_time);
  // The quality is the time allowed divided by the time taken. A cl_minfps of 40 allows 0.025
  // seconds, so an average of 0.05 gives 0.5, and 0.0125 gives 2. The test for a positive average
  // also prevents a division by zero.
  if (cl_minfps.value > 0 && scr_state.average_draw_time > 0 && !cls.timedemo && !SCR_CaptureVideo_RealTime())
    scr_state.quality = 1 / (cl_minfps.value * scr_state.average_draw_time);
  else
    scr_state.quality = 1;
  // Without a window there is nothing to grab, swap or read focus from.
  if (!vid_glcontext) return;
  SCR_SetMouseGrab();
  VID_EndFrame();
}

// The shared video layer: video settings, the first opening with its chain
// of fallbacks, restarts, the menu's mode list and the gamma ramps. The
// window layer beneath it opens the mode and probes GL; opening and closing
// always go together with the renderer modules and the sound output.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include "client/client.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "host/palette.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "render/vid.h"
#include "sound/sound.h"

// Keeps one set of console variables as both the request for a video mode and the record of what
// was opened. VID_InitShared registers them, VID_OpenWithFallbacks makes the first opening from
// them, and VID_Restart closes and reopens later. These openings go through VID_OpenMode, which
// writes the resulting mode back into the variables. Gamma is a separate path: VID_ApplyGamma
// clamps the variables into a cache, from which VID_BuildGammaRamp computes ramps, and it saves
// the system's ramps before installing its own. VID_SortModeList stands apart and works only on
// the list it is handed.
Cvar vid_hardwaregammasupported = {CVAR_READONLY, "vid_hardwaregammasupported", "1",
                                   "indicates whether hardware gamma is supported (updated by attempts to set hardware gamma ramps)"};
Cvar gl_info_vendor = {CVAR_READONLY, "gl_info_vendor", "", "indicates brand of graphics chip"};
Cvar gl_info_renderer = {CVAR_READONLY, "gl_info_renderer", "", "indicates graphics chip model and other information"};
Cvar gl_info_version = {CVAR_READONLY, "gl_info_version", "", "indicates version of current renderer. begins with 1.0.0, 1.1.0, 1.2.0, 1.3.1 etc."};
Cvar gl_info_extensions = {CVAR_READONLY, "gl_info_extensions", "", "indicates extension list found by engine, space separated."};
Cvar gl_info_platform = {CVAR_READONLY, "gl_info_platform", "", "indicates GL platform: WGL, GLX, or AGL."};
Cvar gl_info_driver = {CVAR_READONLY, "gl_info_driver", "", "name of driver library (opengl32.dll, libGL.so.1, or whatever)."};
Cvar v_gamma = {CVAR_SAVE, "v_gamma", "1", "inverse gamma correction value, a brightness effect that does not affect white or black, and tends to make the image grey and dull"};
Cvar v_brightness = {CVAR_SAVE, "v_brightness", "0", "brightness of black, useful for monitors that are too dark"};
Cvar v_contrastboost = {CVAR_SAVE, "v_contrastboost", "1", "by how much to multiply the contrast in dark areas (1 is no change)"};
Cvar v_contrast = {CVAR_SAVE, "v_contrast", "1", "brightness of white (values above 1 give a brighter image with increased color saturation, unlike v_gamma)"};
Cvar v_color_enable = {CVAR_SAVE, "v_color_enable", "0", "enables black-grey-white color correction curve controls"};
Cvar v_color_black_r = {CVAR_SAVE, "v_color_black_r", "0", "desired color of black"};
Cvar v_color_black_g = {CVAR_SAVE, "v_color_black_g", "0", "desired color of black"};
Cvar v_color_black_b = {CVAR_SAVE, "v_color_black_b", "0", "desired color of black"};
Cvar v_color_grey_r = {CVAR_SAVE, "v_color_grey_r", "0.5", "desired color of grey"};
Cvar v_color_grey_g = {CVAR_SAVE, "v_color_grey_g", "0.5", "desired color of grey"};
Cvar v_color_grey_b = {CVAR_SAVE, "v_color_grey_b", "0.5", "desired color of grey"};
Cvar v_color_white_r = {CVAR_SAVE, "v_color_white_r", "1", "desired color of white"};
Cvar v_color_white_g = {CVAR_SAVE, "v_color_white_g", "1", "desired color of white"};
Cvar v_color_white_b = {CVAR_SAVE, "v_color_white_b", "1", "desired color of white"};
Cvar v_hwgamma = {CVAR_SAVE, "v_hwgamma", "1", "enables use of hardware gamma correction ramps if available (note: does not work very well on Windows2000 and above), values are 0 = off, 1 = attempt to use hardware gamma, 2 = use hardware gamma whether it works or not"};
Cvar v_glslgamma = {CVAR_SAVE, "v_glslgamma", "1", "enables use of GLSL to apply gamma correction ramps if available (note: overrides v_hwgamma)"};
Cvar v_psycho = {0, "v_psycho", "0", "easter egg"};
Cvar vid_fullscreen = {CVAR_SAVE, "vid_fullscreen", "1", "use fullscreen (1) or windowed (0)"};
Cvar vid_width = {CVAR_SAVE, "vid_width", "640", "resolution"};
Cvar vid_height = {CVAR_SAVE, "vid_height", "480", "resolution"};
Cvar vid_bitsperpixel = {CVAR_SAVE, "vid_bitsperpixel", "32", "how many bits per pixel to render at (32 or 16, 32 is recommended)"};
Cvar vid_samples = {CVAR_SAVE, "vid_samples", "1", "how many anti-aliasing samples per pixel to request from the graphics driver (4 is recommended, 1 is faster)"};
Cvar vid_refreshrate = {CVAR_SAVE, "vid_refreshrate", "60", "refresh rate to use, in hz (higher values flicker less, if supported by your monitor)"};
Cvar vid_userefreshrate = {CVAR_SAVE, "vid_userefreshrate", "0", "set this to 1 to make vid_refreshrate used, or to 0 to let the engine choose a sane default"};
Cvar vid_stereobuffer = {CVAR_SAVE, "vid_stereobuffer", "0", "enables 'quad-buffered' stereo rendering for stereo shutterglasses, HMD (head mounted display) devices, or polarized stereo LCDs, if supported by your drivers"};
Cvar vid_vsync = {CVAR_SAVE, "vid_vsync", "0", "sync to vertical blank, prevents 'tearing' (seeing part of one frame and part of another on the screen at the same time), automatically disabled when doing timedemo benchmarks"};
Cvar vid_mouse = {CVAR_SAVE, "vid_mouse", "1", "whether to use the mouse in windowed mode (fullscreen always does)"};
Cvar vid_grabkeyboard = {CVAR_SAVE, "vid_grabkeyboard", "0", "whether to grab the keyboard when mouse is active (prevents use of volume control keys, music player keys, etc on some keyboards)"};
Cvar vid_stick_mouse = {CVAR_SAVE, "vid_stick_mouse", "0", "have the mouse stuck in the center of the screen"};
Cvar vid_resizable = {CVAR_SAVE, "vid_resizable", "0", "0: window not resizable, 1: resizable, 2: window can be resized but the framebuffer isn't adjusted"};
Cvar vid_minwidth = {0, "vid_minwidth", "0", "minimum vid_width that is acceptable (to be set in default.cfg in mods)"};
Cvar vid_minheight = {0, "vid_minheight", "0", "minimum vid_height that is acceptable (to be set in default.cfg in mods)"};
Cvar vid_gl13 = {0, "vid_gl13", "1", "enables faster rendering using OpenGL 1.3 features (such as GL_ARB_texture_env_combine extension)"};
Cvar vid_gl20 = {0, "vid_gl20", "0", "enables faster rendering using OpenGL 2.0 features (such as GL_ARB_fragment_shader extension)"};
Cvar gl_finish = {0, "gl_finish", "0",
                  "make the cpu wait for the graphics processor at the end of each rendered frame (can help with "
                  "strange input or video lag problems on some machines)"};

VideoMode vid_mode;
bool vid_started;
bool vid_stencil;
bool vid_hidden = true;
bool vid_activewindow = true;
// VID_DrawClearedFrame tests this before it makes any GL call.
bool vid_glcontext;
// Taken from the mode by every successful VID_OpenMode; the values here only hold until the first
// one.
int vid_pixel_width = 640, vid_pixel_height = 480;
// Goes up once for each VID_ApplyGamma call that finds new settings, and on each call while
// v_psycho is on, so a reader can compare it with a remembered value to learn that ramps built
// earlier are stale.
unsigned int vid_gamma_change_counter;
// True while the settings amount to no correction at all, so that applying the ramps would change
// nothing.
bool vid_gamma_trivial = true;
// VID_OpenMode opens modes through this pointer, so another opener can be put in its place. It
// must return nonzero on success, and whatever it leaves in the mode structure is taken as the
// mode really opened.
int (*vid_open_video_mode)(VideoMode* mode) = VID_OpenVideoMode;

static bool vid_initialised;     // the variables are registered (a client host)
static bool vid_firstcall = true;  // VID_OpenWithFallbacks has not run yet
// Copy of the last mode that opened. A failed attempt leaves it alone, which is what lets
// VID_Restart go back to it.
static VideoMode vid_lastworking;

// Only the first view angle is reset; the other angles keep their values.
static void VID_ForceCenterView_f() { cl.view_angles[0] = 0; }

void VID_InitShared() {
  for (Cvar* v : {&vid_hardwaregammasupported,
                  &gl_info_vendor,
                  &gl_info_renderer,
                  &gl_info_version,
                  &gl_info_extensions,
                  &gl_info_platform,
                  &gl_info_driver,
                  &v_gamma,
                  &v_brightness,
                  &v_contrastboost,
                  &v_contrast,
                  &v_color_enable,
                  &v_color_black_r,
                  &v_color_black_g,
                  &v_color_black_b,
                  &v_color_grey_r,
                  &v_color_grey_g,
                  &v_color_grey_b,
                  &v_color_white_r,
                  &v_color_white_g,
                  &v_color_white_b,
                  &v_hwgamma,
                  &v_glslgamma,
                  &v_psycho,
                  &vid_fullscreen,
                  &vid_width,
                  &vid_height,
                  &vid_bitsperpixel,
                  &vid_samples,
                  &vid_refreshrate,
                  &vid_userefreshrate,
                  &vid_stereobuffer,
                  &vid_vsync,
                  &vid_mouse,
                  &vid_grabkeyboard,
                  &vid_stick_mouse,
                  &vid_resizable,
                  &vid_minwidth,
                  &vid_minheight,
                  &vid_gl13,
                  &vid_gl20,
                  &gl_finish})
    Cvar_RegisterVariable(v);
  Cmd_AddCommand("force_centerview", VID_ForceCenterView_f, "recenters view (stops looking up/down)");
  Cmd_AddCommand("vid_restart", VID_Restart, "restarts video system (closes and reopens the window, restarts renderer)");
  // Without this flag VID_OpenWithFallbacks returns at once, so this function has to run before
  // the first opening.
  vid_initialised = true;
}

// Tries one mode and returns 1 on success, 0 on failure. On failure the variables, vid_mode and
// vid_lastworking are unchanged, so the caller can alter one setting and try again.
int VID_OpenMode(int fullscreen, int width, int height, int bpp, float refreshrate, int stereobuffer, int samples) {
  VideoMode mode = {};
  mode.fullscreen = fullscreen;
  mode.width = width;
  mode.height = height;
  mode.bitsperpixel = bpp;
  // Whether the rate counts is read from the variable rather than passed in, so the refreshrate
  // argument is ignored while vid_userefreshrate is 0.
  mode.userefreshrate = vid_userefreshrate.integer != 0;
  // A rate in use is at least 1; an unused one is stored as 0.
  mode.refreshrate = mode.userefreshrate ? std::max(1.0f, refreshrate) : 0.0f;
  mode.stereobuffer = stereobuffer;
  mode.samples = samples;
  mouse_skip_frames = 2;
  if (!vid_open_video_mode(&mode)) return 0;
  vid_mode = mode;
  vid_lastworking = mode;
  // Follows the depth of the opened mode: 32 bits per pixel gives true, 16 gives false.
  vid_stencil = mode.bitsperpixel > 16;
  vid_pixel_width = mode.width;
  vid_pixel_height = mode.height;
  Con_PrintFormat("Video Mode: %s %dx%dx%d%s", mode.fullscreen ? "fullscreen" : "window", mode.width, mode.height,
                  mode.bitsperpixel, mode.stereobuffer ? " stereo" : "");
  if (mode.samples > 1)
    Con_PrintFormat(" (%ix AA)\n", mode.samples);
  else
    Con_PrintText("\n");
  // From here the variables are made to match the opened mode, including anything the opener
  // changed in it, so a later vid_restart starts from what is really on screen.
  Cvar_SetQuickFloat(&vid_fullscreen, static_cast<float>(mode.fullscreen));
  Cvar_SetQuickFloat(&vid_width, static_cast<float>(mode.width));
  Cvar_SetQuickFloat(&vid_height, static_cast<float>(mode.height));
  Cvar_SetQuickFloat(&vid_bitsperpixel, static_cast<float>(mode.bitsperpixel));
  Cvar_SetQuickFloat(&vid_samples, static_cast<float>(mode.samples));
  // Written only when the rate was in use; otherwise the stored 0 would overwrite the player's
  // chosen rate.
  if (mode.userefreshrate) Cvar_SetQuickFloat(&vid_refreshrate, mode.refreshrate);
  Cvar_SetQuickFloat(&vid_stereobuffer, static_cast<float>(mode.stereobuffer));
  return 1;
}

static int VID_OpenFromSettings() {
  return VID_OpenMode(vid_fullscreen.integer, vid_width.integer, vid_height.integer, vid_bitsperpixel.integer,
                      vid_refreshrate.value, vid_stereobuffer.integer, vid_samples.integer);
}

// The integer after the option, 0 when the option or its value is missing.
static int VID_OptionInteger(const char* option) {
  // An index of 0 means the option is absent. The bound check covers an option that is the last
  // word of the command line and so has no value after it.
  int i = Args_FindParm(option);
  return (i && i + 1 < args_count) ? atoi(args_words[i + 1]) : 0;
}

// Copies command line choices into the variables before the first opening, so they replace the
// configured values and are then treated like any other setting.
static void VID_ApplyCommandLine() {
  if (Args_FindParm("-window") || Args_FindParm("-safe")) Cvar_SetQuick(&vid_fullscreen, "0");
  // Tested after -window and -safe, so -fullscreen wins when they are given together.
  if (Args_FindParm("-fullscreen")) Cvar_SetQuick(&vid_fullscreen, "1");
  int width = 0, height = 0;
  if (Args_FindParm("-width")) width = VID_OptionInteger("-width");
  if (Args_FindParm("-height")) height = VID_OptionInteger("-height");
  // A size given on one side only is completed to 4:3 in integer arithmetic: -width 1024 alone
  // gives height 1024 * 3 / 4 = 768, and -height 600 alone gives width 600 * 4 / 3 = 800. With
  // neither option both stay 0 and the variables keep their values.
  if (width == 0) width = height * 4 / 3;
  if (height == 0) height = width * 3 / 4;
  if (width) Cvar_SetQuickFloat(&vid_width, static_cast<float>(width));
  if (height) Cvar_SetQuickFloat(&vid_height, static_cast<float>(height));
  int bpp = Args_FindParm("-bpp");
  if (bpp && bpp + 1 < args_count) Cvar_SetQuick(&vid_bitsperpixel, args_words[bpp + 1]);
}

// Brings up what depends on an open mode. Both callers reach it only after VID_OpenMode succeeded,
// and VID_Restart takes the two down in the opposite order, sound first.
static void VID_StartOutputs() {
  R_StartModules();
  S_Startup();
}

void VID_OpenWithFallbacks() {
  if (!vid_initialised) return;  // a host without a client side
  // The command line is applied once only, so that it does not override settings changed later.
  // Clearing the flag also enables VID_Restart.
  if (vid_firstcall) {
    vid_firstcall = false;
    VID_ApplyCommandLine();
  }
  vid_started = true;
  if (!VID_OpenFromSettings()) {
    Con_PrintText("Desired video mode fail, trying fallbacks...\n");
    // The fallbacks add up: each one is applied on top of those before it, and the mode is tried
    // again after each. A failing 1024x768 is therefore tried as 640x768 before 640x480, and 16
    // bits per pixel comes last, with everything else already reduced.
    static const struct {
      Cvar* variable;
      const char* value;
    } fallbacks[] = {{&vid_stereobuffer, "0"}, {&vid_samples, "1"}, {&vid_userefreshrate, "0"},
                     {&vid_width, "640"},      {&vid_height, "480"}, {&vid_bitsperpixel, "16"}};
    bool opened = false;
    for (const auto& fallback : fallbacks) {
      Cvar_SetQuick(fallback.variable, fallback.value);
      if (VID_OpenFromSettings()) {
        opened = true;
        break;
      }
    }
    // Reached when the settings as given and every fallback have failed; there is no mode left to
    // run in.
    if (!opened) Sys_FatalError("Video modes failed");
  }
  VID_StartOutputs();
}

static void VID_PrintModeText(const char* lead, int fullscreen, int width, int height, int bpp, float refresh,
                              int userefresh, int samples, const char* tail) {
  // Both extras start as empty strings and so vanish from the line when they do not apply.
  // Fullscreen 640x480 at 32 bits with a used rate of 60 and 4 samples prints as "fullscreen
  // 640x480x32bppx60.00hz (4x AA)".
  char refreshtext[32] = "", aatext[32] = "";
  if (fullscreen && userefresh) Text_Snprintf(refreshtext, sizeof(refreshtext), "x%.2fhz", refresh);
  if (samples > 1) Text_Snprintf(aatext, sizeof(aatext), " (%ix AA)", samples);
  Con_PrintFormat("%s%s %dx%dx%dbpp%s%s%s", lead, fullscreen ? "fullscreen" : "window", width, height, bpp,
                  refreshtext, aatext, tail);
}

void VID_Restart() {
  // Before the first opening there is nothing to close and no working mode to return to, so an
  // early vid_restart does nothing.
  if (vid_firstcall) return;
  VID_PrintModeText("VID_Restart: changing from ", vid_mode.fullscreen, vid_mode.width, vid_mode.height,
                    vid_mode.bitsperpixel, vid_mode.refreshrate, vid_mode.userefreshrate, vid_mode.samples, ", to ");
  VID_PrintModeText("", vid_fullscreen.integer, vid_width.integer, vid_height.integer, vid_bitsperpixel.integer,
                    vid_refreshrate.value, vid_userefreshrate.integer, vid_samples.integer, ".\n");
  // Sound and the renderer modules are taken down before the video is closed, so the modules can
  // still release what they hold while the window layer is up.
  S_ReleaseOutput();
  R_ShutdownModules();
  VID_CloseVideo();
  if (!VID_OpenFromSettings()) {
    Con_PrintText("Video mode change failed\n");
    // The failed attempt did not touch this record, so it still describes the mode just closed.
    // Reopening it also writes its values back over the settings that failed.
    const VideoMode& last = vid_lastworking;
    if (!VID_OpenMode(last.fullscreen, last.width, last.height, last.bitsperpixel, last.refreshrate,
                      last.stereobuffer, last.samples))
      Sys_FatalError("Unable to restore to last working video mode");
  }
  VID_StartOutputs();
}

// Orders by width, height, refresh rate, depth and then pixel shape, all ascending. The result is
// negative, zero or positive, as for qsort.
int VID_CompareModes(const VideoModeEntry* a, const VideoModeEntry* b) {
  auto order = [](int x, int y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = order(a->width, b->width)) return c;
  if (int c = order(a->height, b->height)) return c;
  if (int c = order(a->refresh, b->refresh)) return c;
  if (int c = order(a->bpp, b->bpp)) return c;
  // Compares the fractions num / denom by cross-multiplying, which needs no division and, in 64
  // bits, cannot overflow. With a at 16/15 and b at 1/1, left is 15 * 1 and right is 16 * 1, so
  // left is smaller and a sorts after b.
  long long left = static_cast<long long>(a->pixelheight_denom) * b->pixelheight_num;
  long long right = static_cast<long long>(a->pixelheight_num) * b->pixelheight_denom;
  if (left < right) return 1;
  if (left > right) return -1;
  return 0;
}

// Sorts the list in place, packs the kept entries at its front and returns their number; entries
// past that count are leftovers. The flags choose which fields besides width and height make two
// modes different.
int VID_SortModeList(VideoModeEntry* modes, int count, bool usebpp, bool userefresh, bool useaspect) {
  if (count <= 0) return 0;
  std::stable_sort(modes, modes + count,
                   [](const VideoModeEntry& a, const VideoModeEntry& b) { return VID_CompareModes(&a, &b) < 0; });
  int kept = 0;
  for (int i = 0; i < count; i++) {
    const VideoModeEntry& m = modes[i];
    // Entries without a size are dropped, and since they never become the last kept entry they do
    // not take part in the comparison below.
    if (m.width == 0 || m.height == 0) continue;
    if (kept) {
      // Each entry is compared with the last kept one alone, and the earlier one stays. With all
      // flags off, 640x480 at 60 and at 75 collapse into the one at 60, because lower rates sort
      // first.
      const VideoModeEntry& p = modes[kept - 1];
      bool same = m.width == p.width && m.height == p.height;
      if (usebpp && m.bpp != p.bpp) same = false;
      if (userefresh && m.refresh != p.refresh) same = false;
      if (useaspect && static_cast<long long>(m.pixelheight_num) * p.pixelheight_denom !=
                           static_cast<long long>(m.pixelheight_denom) * p.pixelheight_num)
        same = false;
      if (same) continue;
    }
    // Writing into the array being read is harmless here, because kept never runs ahead of i.
    modes[kept++] = m;
  }
  return kept;
}

// Gamma state.
static struct {
  // The settings as of the last VID_ApplyGamma, already clamped where a range applies. Floats and
  // ints only, so there is no padding to upset the memcmp that detects changes.
  float gamma, contrast, brightness, contrastboost;
  int colorenable;
  float black[3], grey[3], white[3];
  int psycho;
} vid_gamma_cache;
// Makes the next VID_ApplyGamma go past its early return even if no setting changed; that call
// clears it.
static bool vid_gamma_forcenext;
// Whether the last VID_ApplyGamma wanted hardware ramps. A difference from the current wish
// triggers installing or removing them.
static bool vid_gamma_lasthw;
static unsigned short* vid_gamma_ramps;  // working ramps, then the saved system ramps
// Entries per colour channel in the buffer above, 0 when there is none.
static int vid_gamma_rampsize;
// True while the second half of the buffer holds the system's ramps and they still have to be put
// back. The buffer must not be replaced during that time.
static bool vid_gamma_saved;

// Returns the variable's value limited to the range and writes a corrected value back, so the
// console shows what is in effect. NaN fails both comparisons, hence its own test, and becomes the
// low limit.
static float VID_ClampVariable(Cvar* variable, float low, float high) {
  float value = variable->value;
  if (value < low || value > high || std::isnan(value)) {
    value = std::isnan(value) ? low : std::clamp(value, low, high);
    Cvar_SetQuickFloat(variable, value);
  }
  return value;
}

// Random value in (lo, hi) from the standard generator.
static float VID_Random(float lo, float hi) {
  return lo + (static_cast<float>(rand()) + 0.5f) / 2147483648.0f * (hi - lo);
}

// Fills three ramps of n entries each, one per colour channel, laid end to end in ramps. It reads
// the cache and not the variables, so VID_ApplyGamma must have filled the cache first.
void VID_BuildGammaRamp(unsigned short* ramps, int n) {
  const auto& g = vid_gamma_cache;
  for (int c = 0; c < 3; c++) {
    // The grey setting is turned into the gamma exponent that moves the midpoint: 0.5 gives
    // log(0.5) / log(0.5) = 1, no change, and 0.75 gives log(0.25) / log(0.5) = 2. The clamp to
    // 0.95 in VID_ApplyGamma keeps the logarithm away from log(0).
    if (g.colorenable)
      Palette_MakeGammaRamp16(1, std::log(1 - g.grey[c]) / std::log(0.5f), g.white[c], g.black[c], g.contrastboost,
                              ramps + c * n, n);
    else
      Palette_MakeGammaRamp16(1, g.gamma, g.contrast, g.brightness, g.contrastboost, ramps + c * n, n);
  }
  if (!g.psycho) return;
  // The ramps now move with time, so the next VID_ApplyGamma must rebuild them even with unchanged
  // settings.
  vid_gamma_forcenext = true;
  static bool seeded;
  static float phase[3], speed[3], timer[3];
  // The motion state is set up once and then carried from call to call, each channel with its own
  // phase, direction and time until it reverses.
  if (!seeded) {
    seeded = true;
    for (int c = 0; c < 3; c++) {
      phase[c] = VID_Random(0, 1);
      speed[c] = (rand() & 1) ? -0.25f : 0.25f;
      timer[c] = VID_Random(1, 8.2f);
    }
  }
  float frametime = static_cast<float>(cl.real_frame_time);
  for (int c = 0; c < 3; c++) {
    timer[c] -= frametime;
    if (timer[c] < 0) {
      speed[c] = -speed[c];
      // The new interval is added to the overshoot instead of replacing it, so time past zero
      // counts towards the next reversal.
      timer[c] += VID_Random(1, 8.2f);
    }
    phase[c] += speed[c] * frametime;
    // Keeps the phase in one turn, from 0 up to 1, for negative speeds as well: -0.1 minus its
    // floor of -1 gives 0.9.
    phase[c] -= std::floor(phase[c]);
    // Each ramp covers one and a half turns of a cosine, scaled to 0 through 65534 so it fits 16
    // bits. At phase 0.75, t starts at 0 and the first entry is 65534; halfway along, t is 0.75,
    // the cosine is about 0 and the entry is about 32767.
    float t = phase[c] - 0.75f;
    for (int i = 0; i < n; i++, t += 0.75f * 2 / static_cast<float>(n))
      ramps[c * n + i] = static_cast<unsigned short>(std::cos(2 * static_cast<float>(M_PI) * t) * 32767 + 32767);
  }
}

// Call only while vid_gamma_saved is set. Clearing the flag means the next use of hardware gamma
// reads the system's ramps afresh.
static void VID_PutSavedRampsBack() {
  vid_gamma_saved = false;
  VID_SetGammaRamp16(vid_gamma_ramps + 3 * vid_gamma_rampsize, vid_gamma_rampsize);
}

void VID_ApplyGamma(bool force, int rampsize) {
  if (Sys_IsDedicated()) return;
  // Hardware ramps are wanted only while the window is active and shader gamma is not doing the
  // job. Losing focus therefore turns the wish off, and the code below gives the desktop its own
  // ramps back.
  bool hardware = v_hwgamma.integer && !(R_RenderPath == RENDERPATH_SHADER && v_glslgamma.integer) && vid_activewindow;
  auto& g = vid_gamma_cache;
  decltype(vid_gamma_cache) now = {};
  now.gamma = VID_ClampVariable(&v_gamma, 0.1f, 5);
  now.contrast = VID_ClampVariable(&v_contrast, 1, 5);
  now.brightness = VID_ClampVariable(&v_brightness, 0, 0.8f);
  Cvar* black[3] = {&v_color_black_r, &v_color_black_g, &v_color_black_b};
  Cvar* grey[3] = {&v_color_grey_r, &v_color_grey_g, &v_color_grey_b};
  Cvar* white[3] = {&v_color_white_r, &v_color_white_g, &v_color_white_b};
  for (int c = 0; c < 3; c++) {
    now.black[c] = VID_ClampVariable(black[c], 0, 0.8f);
    now.grey[c] = VID_ClampVariable(grey[c], 0, 0.95f);
    now.white[c] = VID_ClampVariable(white[c], 1, 5);
  }
  now.contrastboost = v_contrastboost.value;
  now.colorenable = v_color_enable.integer != 0;
  now.psycho = v_psycho.integer != 0;
  // With v_color_enable on, only the black, grey and white colours decide; otherwise gamma,
  // contrast and brightness do. The grey values are compared with a small tolerance, the others
  // exactly.
  if (now.psycho || now.contrastboost != 1)
    vid_gamma_trivial = false;
  else if (now.colorenable)
    vid_gamma_trivial = now.black[0] == 0 && now.black[1] == 0 && now.black[2] == 0 &&
                        std::fabs(now.grey[0] - 0.5f) < 0.000001f && std::fabs(now.grey[1] - 0.5f) < 0.000001f &&
                        std::fabs(now.grey[2] - 0.5f) < 0.000001f && now.white[0] == 1 && now.white[1] == 1 &&
                        now.white[2] == 1;
  else
    vid_gamma_trivial = now.gamma == 1 && now.contrast == 1 && now.brightness == 0;
  // The cache starts as zeros while the clamped contrast is at least 1, so the first call always
  // counts as a change.
  bool changed = memcmp(&now, &g, sizeof(now)) != 0 || now.psycho;
  g = now;
  if (changed) vid_gamma_change_counter++;
  bool wishchanged = hardware != vid_gamma_lasthw;
  vid_gamma_lasthw = hardware;
  // A call with nothing new ends here, before any ramp is built or set.
  if (!force && !vid_gamma_forcenext && !wishchanged && !changed) return;
  vid_gamma_forcenext = false;
  if (hardware) {
    // The system's ramps are read only when none are held. Reading them again later would save the
    // engine's own ramps as if they were the system's.
    if (!vid_gamma_saved) {
      if (rampsize != vid_gamma_rampsize || !vid_gamma_ramps) {
        free(vid_gamma_ramps);
        // Room for six ramps: three working ones, then three saved ones. With a rampsize of 256
        // that is 1536 entries, the saved half starting at 768.
        vid_gamma_ramps = static_cast<unsigned short*>(calloc(static_cast<size_t>(rampsize) * 6, sizeof(unsigned short)));
        vid_gamma_rampsize = vid_gamma_ramps ? rampsize : 0;
        if (!vid_gamma_ramps) return;
      }
      vid_gamma_saved = true;
      VID_GetGammaRamp16(vid_gamma_ramps + 3 * rampsize, rampsize);
    }
    // Uses the stored size and not the argument, because while ramps are saved the buffer keeps
    // the size it was allocated with.
    VID_BuildGammaRamp(vid_gamma_ramps, vid_gamma_rampsize);
    bool worked = VID_SetGammaRamp16(vid_gamma_ramps, vid_gamma_rampsize);
    // A v_hwgamma of 2 reports success even if setting the ramps failed, which also keeps the next
    // line from undoing them.
    Cvar_SetQuick(&vid_hardwaregammasupported, worked || v_hwgamma.integer > 1 ? "1" : "0");
    if (!vid_hardwaregammasupported.integer && vid_gamma_saved) VID_PutSavedRampsBack();
  } else if (vid_gamma_saved) {
    VID_PutSavedRampsBack();
  }
}

// Gives the system its ramps back outside the usual settings check; does nothing if none are held.
void VID_RestoreGamma() {
  if (!vid_gamma_saved) return;
  vid_gamma_saved = false;
  bool worked = VID_SetGammaRamp16(vid_gamma_ramps + 3 * vid_gamma_rampsize, vid_gamma_rampsize);
  Cvar_SetQuick(&vid_hardwaregammasupported, worked ? "1" : "0");
  // The settings have not changed, so without this the next VID_ApplyGamma could return early and
  // leave the engine's ramps uninstalled.
  vid_gamma_forcenext = true;
}

void VID_DrawClearedFrame() {
  // GL calls need a context, so without one no frame is drawn or ended.
  if (!vid_glcontext) return;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  CHECKGLERROR;
  VID_EndFrame();
}

// The SDL 1.2 window layer: the window or full screen with its GL context,
// icon and caption, joysticks, GL entry lookup through the program's GL
// provider, the frame's buffer swap, hardware gamma, the mode list, and the
// event pump with mouse and joystick reading. SDL's "dummy" driver has no
// OpenGL: with it the mode opens without a window surface for GL and the
// renderer runs without a context (nothing is drawn).
#include <SDL.h>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include "client/client.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/console.h"
#include "core/sys.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "render/vid.h"
#include "render/vid_icon.h"
#include "sound/sound.h"

// Opens and closes the SDL video mode, then serves it frame by frame with input, mouse grab, focus
// state and buffer swaps. VID_InitSdl comes first and registers the joystick settings;
// VID_OpenVideoMode then builds the mode, and after VID_CloseVideo it starts the video subsystem
// again by itself. The static flags tie these together: vid_sdl_video gates most SDL work,
// vid_modeset_once gates the gamma calls, and the saved flags and depth let a resize repeat the
// last mode set. GL calls go through small wrappers that choose between SDL and the provider's
// hooks.
static Cvar joy_detected = {CVAR_READONLY, "joy_detected", "0", "number of joysticks detected by engine"};
static Cvar joy_enable = {CVAR_SAVE, "joy_enable", "0", "enables joystick support"};
static Cvar joy_index = {0, "joy_index", "0", "selects which joystick to use if you have multiple"};
static Cvar joy_axisforward = {0, "joy_axisforward", "1", "which joystick axis to query for forward/backward movement"};
static Cvar joy_axisside = {0, "joy_axisside", "0", "which joystick axis to query for right/left movement"};
// An axis number of -1 switches that movement off, because IN_AxisValue returns 0 for a negative
// axis.
static Cvar joy_axisup = {0, "joy_axisup", "-1", "which joystick axis to query for up/down movement"};
static Cvar joy_axispitch = {0, "joy_axispitch", "3", "which joystick axis to query for looking up/down"};
static Cvar joy_axisyaw = {0, "joy_axisyaw", "2", "which joystick axis to query for looking right/left"};
// The dead zone is compared after the reading is scaled to -1..1, so 0.01 ignores raw readings up
// to 327 of 32767.
#define NF_DEADZONE(axis) \
  {0, "joy_deadzone" #axis, "0", "deadzone tolerance, suggested values are in the range 0 to 0.01"}
static Cvar joy_deadzoneforward = NF_DEADZONE(forward), joy_deadzoneside = NF_DEADZONE(side),
            joy_deadzoneup = NF_DEADZONE(up), joy_deadzonepitch = NF_DEADZONE(pitch),
            joy_deadzoneyaw = NF_DEADZONE(yaw);
#undef NF_DEADZONE
// A negative multiplier reverses the axis: a raw reading of -32767 becomes +1, full forward
// movement.
static Cvar joy_sensitivityforward = {0, "joy_sensitivityforward", "-1", "movement multiplier"};
static Cvar joy_sensitivityside = {0, "joy_sensitivityside", "1", "movement multiplier"};
static Cvar joy_sensitivityup = {0, "joy_sensitivityup", "1", "movement multiplier"};
static Cvar joy_sensitivitypitch = {0, "joy_sensitivitypitch", "1", "movement multiplier"};
static Cvar joy_sensitivityyaw = {0, "joy_sensitivityyaw", "-1", "movement multiplier"};

// Set as soon as a mode set is tried, before its result is known, and cleared when the video
// closes.
static bool vid_modeset_once;
static int vid_centre_x, vid_centre_y;
// Flags and depth of the last opening, kept so that VID_Resize asks for the same kind of surface
// at another size.
static Uint32 vid_saved_flags;
static int vid_saved_bpp;
// What SDL was last told. VID_SetMouseGrab compares against these, so they must change together
// with the SDL calls.
static bool vid_mouse_grabbed, vid_cursor_hidden;
static bool vid_stuck_started;
// The cursor's distance from the centre before the last warp, added to the next relative motion to
// cancel the warp itself.
static int vid_stuck_offset_x, vid_stuck_offset_y;
static SDL_Joystick* vid_joysticks[8];
static int vid_joystick_count;
static SDL_Surface* vid_icon_surface;
// The icon surface points into this memory instead of copying it, so the pixels must outlive the
// surface.
static unsigned char* vid_icon_pixels;
static bool vid_sdl_video;  // SDL's video subsystem is up

static bool VID_OffersEverything(const char*) { return true; }
static const GLProvider vid_default_provider = {"SDL OpenGL", VID_OffersEverything, nullptr};
const GLProvider* vid_gl_provider = &vid_default_provider;

// SDL's GL entry functions, or the provider's own hooks in their place.
static int VID_GLLoadLibrary(const char* path) {
  const GLWindowHooks* hooks = vid_gl_provider->window;
  return hooks ? hooks->load_library(path) : SDL_GL_LoadLibrary(path);
}

static void* VID_GLProcAddress(const char* name) {
  const GLWindowHooks* hooks = vid_gl_provider->window;
  return hooks ? hooks->get_proc_address(name) : SDL_GL_GetProcAddress(name);
}

static void VID_GLSetAttribute(SDL_GLattr attribute, int value) {
  const GLWindowHooks* hooks = vid_gl_provider->window;
  if (hooks)
    hooks->set_attribute(attribute, value);
  else
    SDL_GL_SetAttribute(attribute, value);
}

// Whether the open mode's GL context has a stereo pair of back buffers.
// The GLES2 contexts of a provider's own window have none.
static bool VID_HasStereoBuffer() {
  if (vid_gl_provider->window) return false;
  int stereo = 0;
  // SDL reports the attribute of the current context, so the answer means something only after the
  // mode set.
  return SDL_GL_GetAttribute(SDL_GL_STEREO, &stereo) == 0 && stereo != 0;
}

static SDL_Surface* VID_SetSdlMode(int width, int height, int bpp, Uint32 flags) {
  const GLWindowHooks* hooks = vid_gl_provider->window;
  if (hooks) return static_cast<SDL_Surface*>(hooks->set_video_mode(width, height, bpp, flags));
  return SDL_SetVideoMode(width, height, bpp, flags);
}

// With no driver asked for and no X display, SDL would fall back to a
// text-mode driver, which takes the terminal over and has no GL: the client
// says what to do instead before SDL touches the terminal.
static bool VID_NoDisplay() {
#if defined(__linux__)
  const char* driver = getenv("SDL_VIDEODRIVER");
  const char* display = getenv("DISPLAY");
  // An empty variable counts as unset. Naming a driver is enough to pass without a display, which
  // lets the "dummy" driver start.
  return !(driver && *driver) && !(display && *display);
#else
  return false;
#endif
}

void VID_InitSdl() {
  for (Cvar* v : {&joy_detected, &joy_enable, &joy_index, &joy_axisforward, &joy_axisside, &joy_axisup,
                  &joy_axispitch, &joy_axisyaw, &joy_deadzoneforward, &joy_deadzoneside, &joy_deadzoneup,
                  &joy_deadzonepitch, &joy_deadzoneyaw, &joy_sensitivityforward, &joy_sensitivityside,
                  &joy_sensitivityup, &joy_sensitivitypitch, &joy_sensitivityyaw})
    Cvar_RegisterVariable(v);
  if (VID_NoDisplay())
    Sys_FatalError("No display for a window (DISPLAY is not set); to run a server without one, start with -dedicated");
  if (SDL_Init(SDL_INIT_VIDEO) < 0) Sys_FatalError("Failed to init SDL video subsystem: %s", SDL_GetError());
  vid_sdl_video = true;
  // Joysticks are optional: a failure here is only printed, while a missing video subsystem ends
  // the program.
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) < 0)
    Con_PrintFormat("Failed to init SDL joystick subsystem: %s\n", SDL_GetError());
}

static bool VID_DummyDriver() {
  char name[32] = "";
  return SDL_VideoDriverName(name, sizeof(name)) && !strcmp(name, "dummy");
}

void* VID_GetGLProcAddress(const char* name) {
  if (!vid_sdl_video || !vid_gl_provider->offers(name)) return nullptr;
  return VID_GLProcAddress(name);
}

static void VID_LoadXpmIcon() {
  XpmImage image;
  // When the text cannot be read, the previous icon and its pixels stay in place.
  if (!VID_ParseXpm(game_mode == GAME_LUMORA ? vid_icon_lumora : vid_icon_engine, &image)) return;
  if (vid_icon_surface) SDL_FreeSurface(vid_icon_surface);
  free(vid_icon_pixels);
  vid_icon_surface = nullptr;
  vid_icon_pixels = image.pixels;
  // One byte per pixel makes the pitch equal to the width, and the zero masks fit a surface whose
  // colours come from a palette.
  vid_icon_surface = SDL_CreateRGBSurfaceFrom(image.pixels, image.width, image.height, 8, image.width, 0, 0, 0, 0);
  if (!vid_icon_surface) {
    Con_PrintFormat("Failed to create surface for the window Icon!\n%s\n", SDL_GetError());
    free(vid_icon_pixels);
    vid_icon_pixels = nullptr;
    return;
  }
  SDL_Color colors[256];
  for (int i = 0; i < image.colors; i++)
    colors[i] = SDL_Color{image.palette[i][0], image.palette[i][1], image.palette[i][2], 0};
  SDL_SetPalette(vid_icon_surface, SDL_LOGPAL | SDL_PHYSPAL, colors, 0, image.colors);
  if (image.transparent >= 0) SDL_SetColorKey(vid_icon_surface, SDL_SRCCOLORKEY, static_cast<Uint32>(image.transparent));
  SDL_WM_SetIcon(vid_icon_surface, nullptr);
}

// SDL keeps an event when its filter returns 1, so nothing is dropped before it reaches
// VID_PumpEvents.
static int VID_AcceptEvent(const SDL_Event*) { return 1; }

static void VID_ResetWindowState() {
  vid_hidden = false;
  vid_activewindow = false;
  vid_mouse_grabbed = false;
  vid_cursor_hidden = false;
}

static void VID_ClearGLStrings() {
  gl_strings = GLStrings{"", "", "", "", "", "", ""};
  vid_glcontext = false;
  GL_ClearEntries();
}

void VID_CloseVideo() {
  if (vid_mouse_grabbed) SDL_WM_GrabInput(SDL_GRAB_OFF);
  if (vid_cursor_hidden) SDL_ShowCursor(SDL_ENABLE);
  vid_mouse_grabbed = vid_cursor_hidden = false;
  // The ramps are restored while both video flags are still set, since VID_SetGammaRamp16 refuses
  // to act once either is cleared.
  VID_RestoreGamma();
  if (vid_sdl_video && vid_gl_provider->window) vid_gl_provider->window->close();
  if (vid_sdl_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  vid_sdl_video = false;
  vid_modeset_once = false;
  vid_hidden = true;
  VID_ClearGLStrings();
}

static void VID_OpenJoysticks() {
  int count = SDL_NumJoysticks();
  if (count < 0) count = 0;
  // The slot array holds 8, so with 10 joysticks attached only the first 8 are opened and
  // reported.
  if (count > 8) count = 8;
  vid_joystick_count = count;
  Cvar_SetQuickFloat(&joy_detected, static_cast<float>(count));
  Con_PrintFormat("%d SDL joystick(s) found:\n", count);
  for (SDL_Joystick*& slot : vid_joysticks) slot = nullptr;
  for (int i = 0; i < count; i++) {
    SDL_Joystick* joystick = SDL_JoystickOpen(i);
    // A failed open leaves a null slot but still counts, which keeps joy_index equal to SDL's own
    // numbering; the reader checks for null.
    vid_joysticks[i] = joystick;
    if (joystick)
      Con_PrintFormat("joystick #%i: opened \"%s\" with %i axes, %i buttons, %i balls\n", i, SDL_JoystickName(i),
                      SDL_JoystickNumAxes(joystick), SDL_JoystickNumButtons(joystick), SDL_JoystickNumBalls(joystick));
    else
      Con_PrintFormat("joystick #%i: open failed: %s\n", i, SDL_GetError());
  }
}

// Returns 1 with the mode open, or 0. The order is fixed by SDL: the GL library is loaded first,
// attributes are set before the mode they shape, and everything that needs the context follows the
// mode set. The caller's mode may come back with stereobuffer cleared.
int VID_OpenVideoMode(VideoMode* mode) {
  // A restart closed the video subsystem; it opens again with the mode.
  if (!vid_sdl_video) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) {
      Con_PrintFormat("Failed to init SDL video subsystem: %s\n", SDL_GetError());
      return 0;
    }
    vid_sdl_video = true;
  }
  vid_centre_x = mode->width / 2;
  vid_centre_y = mode->height / 2;
  SDL_version compiled;
  SDL_VERSION(&compiled);
  const SDL_version* linked = SDL_Linked_Version();
  Con_PrintFormat("Linked against SDL version %d.%d.%d\nUsing SDL library version %d.%d.%d\n", compiled.major,
                  compiled.minor, compiled.patch, linked->major, linked->minor, linked->patch);
  if (vid_modeset_once) VID_SetSdlMode(0, 0, 0, 0);
  vid_modeset_once = true;
  bool headless = VID_DummyDriver();
  Uint32 flags = headless ? 0 : SDL_OPENGL;
  if (!headless) {
    int driver = Args_FindParm("-gl_driver");
    // If -gl_driver is the last word there is no path to read, and null is passed, which makes SDL
    // load its default GL library.
    const char* path = driver && driver + 1 < args_count ? args_words[driver + 1] : nullptr;
    if (VID_GLLoadLibrary(path) < 0) {
      Con_PrintFormat("Unable to load GL driver \"%s\": %s\n", path ? path : "", SDL_GetError());
      return 0;
    }
    glGetString = reinterpret_cast<decltype(glGetString)>(VID_GLProcAddress("glGetString"));
    if (!glGetString) {
      VID_CloseVideo();
      Con_PrintText("Required OpenGL function glGetString not found\n");
      return 0;
    }
    if (vid_resizable.integer) flags |= SDL_RESIZABLE;
    // A 32-bit mode asks for 8 bits per colour channel, 8 of alpha, 24 of depth and 8 of stencil;
    // a 16-bit one asks for 5 per channel and 16 of depth, with no stencil request.
    bool deep = mode->bitsperpixel > 31;
    VID_GLSetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    for (SDL_GLattr channel : {SDL_GL_RED_SIZE, SDL_GL_GREEN_SIZE, SDL_GL_BLUE_SIZE})
      VID_GLSetAttribute(channel, deep ? 8 : 5);
    if (deep) VID_GLSetAttribute(SDL_GL_ALPHA_SIZE, 8);
    VID_GLSetAttribute(SDL_GL_DEPTH_SIZE, deep ? 24 : 16);
    if (deep) VID_GLSetAttribute(SDL_GL_STENCIL_SIZE, 8);
    VID_GLSetAttribute(SDL_GL_SWAP_CONTROL, vid_vsync.integer ? 1 : 0);
    if (mode->samples > 1) {
      VID_GLSetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
      VID_GLSetAttribute(SDL_GL_MULTISAMPLESAMPLES, mode->samples);
    }
  }
  if (mode->fullscreen) flags |= SDL_FULLSCREEN;
  vid_saved_flags = flags;
  vid_saved_bpp = mode->bitsperpixel;
  // SDL 1.2 wants the window icon set before the mode set that creates the window.
  VID_LoadXpmIcon();
  if (!VID_SetSdlMode(mode->width, mode->height, mode->bitsperpixel, flags)) {
    // SDL's error text is read before VID_CloseVideo, whose own SDL calls could replace it.
    Con_PrintFormat("Failed to set video mode to %ix%i: %s\n", mode->width, mode->height, SDL_GetError());
    VID_CloseVideo();
    return 0;
  }
  // No stereo buffer is asked for: a mode whose context has none is a mode
  // without stereo, and both eyes are drawn as one.
  if (mode->stereobuffer && (headless || !VID_HasStereoBuffer())) mode->stereobuffer = 0;
  SDL_WM_SetCaption(game_name, nullptr);
  SDL_SetEventFilter(VID_AcceptEvent);
  // Without this SDL leaves the unicode field of key events at 0, and Key_Event would get no typed
  // characters.
  SDL_EnableUNICODE(1);
  // A held key repeats after 500 ms, then every 30 ms, about 33 times a second.
  SDL_EnableKeyRepeat(500, 30);
  gl_strings.platform = "SDL";
  gl_strings.platform_extensions = "";
  gl_strings.driver = vid_gl_provider->name;
  if (headless) {
    // Also wipes the platform and driver strings set just above, so a mode without a context
    // reports none.
    VID_ClearGLStrings();
  } else {
    vid_glcontext = true;
    R_PrintGLInfo();
  }
  VID_OpenJoysticks();
  VID_ResetWindowState();
  if (headless) vid_activewindow = true;  // no window to lose the focus
  // Brings SDL in line with the grab flag just cleared; otherwise a later request for no grab
  // would look like no change and be skipped.
  SDL_WM_GrabInput(SDL_GRAB_OFF);
  return 1;
}

int VID_SetGammaRamp16(const unsigned short* ramps, int rampsize) {
  // SDL 1.2 ramps have exactly 256 entries per channel. The three channels lie one after another,
  // starting at 0, 256 and 512.
  if (rampsize != 256 || !vid_sdl_video || !vid_modeset_once) return 0;
  return SDL_SetGammaRamp(ramps, ramps + rampsize, ramps + 2 * rampsize) == 0;
}

int VID_GetGammaRamp16(unsigned short* ramps, int rampsize) {
  if (rampsize != 256 || !vid_sdl_video || !vid_modeset_once) return 0;
  return SDL_GetGammaRamp(ramps, ramps + rampsize, ramps + 2 * rampsize) == 0;
}

void VID_EndFrame() {
  Uint8 state = SDL_GetAppState();
  vid_hidden = !(state & SDL_APPACTIVE);
  // Input focus alone is not enough: the window counts as active only while the mouse is over it
  // as well.
  vid_activewindow = !vid_hidden && (state & SDL_APPMOUSEFOCUS) && (state & SDL_APPINPUTFOCUS);
  // Runs before the early return, so the gamma code sees the fresh focus flags even in frames that
  // swap nothing.
  VID_ApplyGamma(false, 256);
  if (vid_hidden || !vid_glcontext) return;
  CHECKGLERROR;
  if (r_speeds.integer == 2 || gl_finish.integer) {
    // Waits until the GPU has finished all issued commands, so the frame's time includes their
    // execution.
    glFinish();
    CHECKGLERROR;
  }
  if (vid_gl_provider->window)
    vid_gl_provider->window->swap_buffers();
  else
    SDL_GL_SwapBuffers();
}

int VID_EnumerateModes(VideoModeEntry* modes, int capacity) {
  if (!modes || capacity <= 0) return 0;
  SDL_Rect** list = SDL_ListModes(nullptr, SDL_FULLSCREEN);
  // SDL returns null when no mode fits and -1 when any size will do; neither is a list that can be
  // walked.
  if (!list || list == reinterpret_cast<SDL_Rect**>(-1)) return 0;
  const SDL_VideoInfo* info = SDL_GetVideoInfo();
  int bpp = info && info->vfmt ? info->vfmt->BitsPerPixel : 32;
  int count = 0;
  for (; list[count] && count < capacity; count++)
    modes[count] = VideoModeEntry{list[count]->w, list[count]->h, bpp, 60, 1, 1};
  return count;
}

// The fullscreen argument has no effect here. SDL is called only when a state changes, so this can
// run every frame.
void VID_SetMouseGrab(bool, bool relative, bool hidecursor) {
  if (relative != vid_mouse_grabbed) {
    vid_mouse_grabbed = relative;
    mouse_skip_frames = 2;
    SDL_WM_GrabInput(relative ? SDL_GRAB_ON : SDL_GRAB_OFF);
  }
  if (hidecursor != vid_cursor_hidden) {
    vid_cursor_hidden = hidecursor;
    SDL_ShowCursor(hidecursor ? SDL_DISABLE : SDL_ENABLE);
  }
}

static void VID_Resize(int width, int height) {
  // From 2 upwards a resize event is ignored: the recorded size and the SDL mode both stay as they
  // are.
  if (vid_resizable.integer >= 2) return;
  vid_pixel_width = vid_mode.width = width;
  vid_pixel_height = vid_mode.height = height;
  VID_SetSdlMode(width, height, vid_saved_bpp, vid_saved_flags);
}

// Sound is silenced while the window is hidden or inactive. The state
// starts unmuted: the mute counter starts at 0, and an unmute before any
// mute would leave it at -1, which silences the output for good.
static bool vid_sound_muted = false;

static void VID_UpdateFocusMute() {
  Uint8 state = SDL_GetAppState();
  bool active = (state & SDL_APPACTIVE) && (state & SDL_APPMOUSEFOCUS) && (state & SDL_APPINPUTFOCUS);
  // With snd_mutewhenidle at 0 the sound plays regardless of focus. The flag makes mutes and
  // unmutes from here strictly alternate.
  bool shouldplay = (!vid_hidden && active) || !snd_mutewhenidle.integer;
  if (shouldplay && vid_sound_muted) {
    S_UnmuteOutput();
    vid_sound_muted = false;
  } else if (!shouldplay && !vid_sound_muted) {
    S_MuteOutput();
    vid_sound_muted = true;
  }
}

void VID_PumpEvents() {
  if (!vid_sdl_video) return;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_ACTIVEEVENT:
        // Focus changes arrive as the same event type; only the iconify bit matters here, and
        // VID_EndFrame reads the focus itself.
        if (event.active.state & SDL_APPACTIVE) vid_hidden = !event.active.gain;
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        Key_Event(VID_KeyForSdlSymbol(event.key.keysym.sym), event.key.keysym.unicode,
                  event.key.state == SDL_PRESSED);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (event.button.button >= 1 && event.button.button <= 18)
          Key_Event(VID_KeyForMouseButton(event.button.button), 0, event.button.state == SDL_PRESSED);
        break;
      case SDL_JOYBUTTONDOWN:
        // Only presses depend on joy_enable. Releases still pass, so a button held while the
        // setting is turned off does not stay down.
        if (!joy_enable.integer) break;
        [[fallthrough]];
      case SDL_JOYBUTTONUP:
        if (event.jbutton.button <= 47)
          Key_Event(VID_KeyForJoystickButton(event.jbutton.button), 0, event.jbutton.state == SDL_PRESSED);
        break;
      case SDL_QUIT:
        // There is no break, so this relies on the exit call not returning; control would
        // otherwise run into the resize case.
        Sys_ExitProgram(0);
      case SDL_VIDEORESIZE:
        VID_Resize(event.resize.w, event.resize.h);
        break;
      default:
        break;
    }
  }
  VID_UpdateFocusMute();
}

static float IN_AxisValue(SDL_Joystick* joystick, const Cvar& axis, const Cvar& deadzone, const Cvar& sensitivity) {
  // The axis is checked against this joystick: on a stick with two axes, the default yaw axis 2
  // and pitch axis 3 read as 0.
  if (axis.integer < 0 || axis.integer >= SDL_JoystickNumAxes(joystick)) return 0;
  return IN_JoystickAxisValue(SDL_JoystickGetAxis(joystick, axis.integer), deadzone.value, sensitivity.value);
}

// Mouse motion is assigned to the deltas while trackball motion is added to them, so the mouse has
// to be read first.
void IN_ReadMouseAndJoystick() {
  if (!vid_sdl_video) return;
  if (vid_mouse_grabbed) {
    int x, y;
    if (!vid_stick_mouse.integer) {
      SDL_GetRelativeMouseState(&x, &y);
      mouse_delta_x = static_cast<float>(x);
      mouse_delta_y = static_cast<float>(y);
    } else if (!vid_stuck_started) {
      // The first pass only centres the cursor and throws away the motion gathered so far; the
      // deltas are not written until the next call.
      SDL_WarpMouse(static_cast<Uint16>(vid_centre_x), static_cast<Uint16>(vid_centre_y));
      SDL_GetMouseState(&x, &y);
      SDL_GetRelativeMouseState(&x, &y);
      vid_stuck_started = true;
    } else {
      SDL_GetRelativeMouseState(&x, &y);
      // With the centre at 400 and the cursor last seen at 410, the offset is 10 and the warp back
      // reads as -10. If the mouse then moves 3, SDL reports -7 and the sum gives 3.
      mouse_delta_x = static_cast<float>(x + vid_stuck_offset_x);
      mouse_delta_y = static_cast<float>(y + vid_stuck_offset_y);
      SDL_GetMouseState(&x, &y);
      vid_stuck_offset_x = x - vid_centre_x;
      vid_stuck_offset_y = y - vid_centre_y;
      SDL_WarpMouse(static_cast<Uint16>(vid_centre_x), static_cast<Uint16>(vid_centre_y));
    }
  }
  int wx, wy;
  SDL_GetMouseState(&wx, &wy);
  in_windowmouse_x = static_cast<float>(wx);
  in_windowmouse_y = static_cast<float>(wy);
  if (!vid_joystick_count || !joy_enable.integer || joy_index.integer < 0 || joy_index.integer >= vid_joystick_count)
    return;
  SDL_Joystick* joystick = vid_joysticks[joy_index.integer];
  if (!joystick) return;
  for (int ball = 0, balls = SDL_JoystickNumBalls(joystick); ball < balls; ball++) {
    int dx, dy;
    SDL_JoystickGetBall(joystick, ball, &dx, &dy);
    mouse_delta_x += static_cast<float>(dx);
    mouse_delta_y += static_cast<float>(dy);
  }
  MoveCommand* move = &cl.current_move;
  // Added to whatever the move already holds. A speed setting of 400 with an axis value of 0.5
  // contributes 200.
  move->move_forward += Cvar_ValueOf("cl_forwardspeed") *
                        IN_AxisValue(joystick, joy_axisforward, joy_deadzoneforward, joy_sensitivityforward);
  move->move_side +=
      Cvar_ValueOf("cl_sidespeed") * IN_AxisValue(joystick, joy_axisside, joy_deadzoneside, joy_sensitivityside);
  move->move_up += Cvar_ValueOf("cl_upspeed") * IN_AxisValue(joystick, joy_axisup, joy_deadzoneup, joy_sensitivityup);
  float frametime = static_cast<float>(cl.real_frame_time);
  // Angles change by rate times frame time, which keeps turning independent of the frame rate: a
  // full axis at a speed of 140 over 0.02 seconds turns 2.8 degrees.
  cl.view_angles[0] += IN_AxisValue(joystick, joy_axispitch, joy_deadzonepitch, joy_sensitivitypitch) * frametime *
                       Cvar_ValueOf("cl_pitchspeed");
  cl.view_angles[1] += IN_AxisValue(joystick, joy_axisyaw, joy_deadzoneyaw, joy_sensitivityyaw) * frametime *
                       Cvar_ValueOf("cl_yawspeed");
}

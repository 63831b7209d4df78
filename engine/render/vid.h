// The video layer: the video settings and the mode in use, the first opening
// with its fallbacks, restarts, the mode list of the menu, gamma ramps, and
// the window layer beneath it (SDL on the host, none in the portable build).
#pragma once
#include <cstdint>
#include "core/cvar.h"

struct VideoMode {
  int width;
  int height;
  int bitsperpixel;
  int fullscreen;
  float refreshrate;  // Hz; 0 when not used
  int userefreshrate;
  int stereobuffer;
  int samples;  // anti-aliasing samples per pixel
};

// One row of the menu's mode list.
struct VideoModeEntry {
  int width, height, bpp, refresh, pixelheight_num, pixelheight_denom;
};

// How a provider's GL reaches the SDL window when it is not SDL's own GL:
// the calls stand in for SDL's GL entry functions and SDL_SetVideoMode.
struct GLWindowHooks {
  int (*load_library)(const char* path);                                    // 0, or -1
  void* (*get_proc_address)(const char* name);                              // null for an unknown name
  int (*set_attribute)(int attribute, int value);                           // an SDL_GLattr
  void* (*set_video_mode)(int width, int height, int bpp, uint32_t flags);  // SDL_Surface*, null on failure
  void (*swap_buffers)();
  void (*close)();  // before SDL's video closes
};

// Which GL a program renders through: each program links one provider; the
// window layer asks it which entry names it offers.
struct GLProvider {
  const char* name;                   // shown in gl_info_driver
  bool (*offers)(const char* entry);  // false: the provider has no such entry
  const GLWindowHooks* window;        // null: SDL's own GL
};
extern const GLProvider* vid_gl_provider;

// Video state.
extern VideoMode vid_mode;       // the mode in use
extern bool vid_started;         // the first opening happened
extern bool vid_stencil;         // the mode has a stencil buffer
extern bool vid_hidden;          // no mode open, or the window is iconified
extern bool vid_activewindow;    // the window has the input focus
extern bool vid_glcontext;       // a GL context with its entry points exists
extern int vid_pixel_width, vid_pixel_height;  // the current video mode's size
extern unsigned int vid_gamma_change_counter;  // grows whenever the ramps change
extern bool vid_gamma_trivial;                  // the ramps are the identity

extern Cvar vid_hardwaregammasupported, gl_info_vendor, gl_info_renderer, gl_info_version, gl_info_extensions,
    gl_info_platform, gl_info_driver;
extern Cvar v_gamma, v_brightness, v_contrastboost, v_contrast, v_color_enable, v_hwgamma, v_glslgamma, v_psycho;
extern Cvar v_color_black_r, v_color_black_g, v_color_black_b, v_color_grey_r, v_color_grey_g, v_color_grey_b,
    v_color_white_r, v_color_white_g, v_color_white_b;
extern Cvar vid_fullscreen, vid_width, vid_height, vid_bitsperpixel, vid_samples, vid_refreshrate, vid_userefreshrate,
    vid_stereobuffer, vid_vsync, vid_mouse, vid_grabkeyboard, vid_stick_mouse, vid_resizable, vid_minwidth,
    vid_minheight, vid_gl13, vid_gl20, gl_finish;

// Shared layer.
void VID_InitShared();
int VID_OpenMode(int fullscreen, int width, int height, int bpp, float refreshrate, int stereobuffer, int samples);
void VID_OpenWithFallbacks();
void VID_Restart();
int VID_CompareModes(const VideoModeEntry* a, const VideoModeEntry* b);
int VID_SortModeList(VideoModeEntry* modes, int count, bool usebpp, bool userefresh, bool useaspect);
void VID_ApplyGamma(bool force, int rampsize);
void VID_BuildGammaRamp(unsigned short* ramps, int rampsize);
void VID_RestoreGamma();
// The mode set the shared layer calls: VID_OpenVideoMode unless a test puts
// a stand-in here.
extern int (*vid_open_video_mode)(VideoMode* mode);

// Window layer.
void VID_InitSdl();
int VID_OpenVideoMode(VideoMode* mode);
void VID_CloseVideo();
void* VID_GetGLProcAddress(const char* name);
int VID_SetGammaRamp16(const unsigned short* ramps, int rampsize);
int VID_GetGammaRamp16(unsigned short* ramps, int rampsize);
void VID_EndFrame();
void VID_PumpEvents();
void VID_SetMouseGrab(bool fullscreen, bool relative, bool hidecursor);
int VID_EnumerateModes(VideoModeEntry* modes, int capacity);
// Reads the mouse into the client's mouse deltas and the joystick into its
// move and angles, once per client frame.
void IN_ReadMouseAndJoystick();
// Prints the GL strings, probes the GL capabilities and clears the screen.
void R_PrintGLInfo();
// A cleared frame and the buffer swap, until the screen update draws one.
void VID_DrawClearedFrame();

// Engine key numbers of SDL 1.2 key symbols, mouse buttons (1 to 18) and
// joystick buttons (0 to 47); 0 for none.
int VID_KeyForSdlSymbol(int symbol);
int VID_KeyForMouseButton(int button);
int VID_KeyForJoystickButton(int button);
// A joystick axis reading (-32768..32767) as a movement value: scaled to
// -1..1, 0 inside the dead zone, then times the sensitivity.
float IN_JoystickAxisValue(int raw, float deadzone, float sensitivity);

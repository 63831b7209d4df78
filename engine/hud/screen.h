// Screen services used by the rest of the engine: the per-frame screen
// update, the loading screen and its stack, screenshots and cube-map
// capture, and the view calculation.
#pragma once
#include <cstdint>
#include "core/cvar.h"
#include "core/matrix.h"

extern Cvar vid_conwidth;
extern Cvar vid_conheight;
extern Cvar scr_conalpha;
extern Cvar scr_conbrightness;
extern Cvar fov;
extern Cvar viewsize;
extern Cvar scr_screenshot_jpeg;
extern Cvar scr_screenshot_png;
extern Cvar scr_loadingscreen_background;
extern Cvar scr_loadingscreen_count;

// Screen state read by the status bar, the timing report and the tests.
struct ScreenState {
  int ready;                 // SCR_InitScreen ran; nothing is drawn before
  double quality;            // rendering quality for the next frame
  double average_draw_time;  // running average of seconds per screen update
  int stipple_counter;
  int stereo_side;           // 0 first eye, 1 second in side-by-side stereo
  int sbar_lines;            // 48, 24 or 0
  float console_height;      // 2D units of the console over the screen
  int console_bottom_margin;
  int menu_force_frames;
};
extern ScreenState scr_state;

void SCR_SetCenterMessage(const char* text);
void SCR_InitScreen();
// One client frame to the screen; skipped before SCR_InitScreen, while the
// window is hidden and with scr_refresh 0.
void SCR_RefreshScreen();
void SCR_DrawScreen();
void SCR_ClearFramebuffer(bool usefog);
bool R_StereoAnaglyphActive();
bool R_StereoActive();
void SCR_ForceConsoleWhileDisconnected();
void SCR_DrawConsole();
void SCR_SizeUpCommand();
void SCR_SizeDownCommand();
// True when the space-separated list of timedemo frame numbers holds frame.
bool SCR_TimedemoFrameListed(const char* list, int frame);

// Loading screen: each stack item owns a share of its parent's progress
// span, so nested loads advance one bar from 0 to 1.
struct LoadingStackItem {
  LoadingStackItem* parent;
  char text[128];
  float start;                // absolute progress where the span begins
  float length;               // absolute size of the span
  float relative_completion;  // how much of this item is done
};
extern LoadingStackItem* scr_loading_stack;
void SCR_ShowLoadingScreen();
void SCR_LoadingStackPush(bool redraw, const char* text, float share);
void SCR_LoadingStackPop(bool redraw);
void SCR_UnwindLoadingStack(bool redraw = false);  // the host loop unwinds without redraw
// Redraws only while a loading screen is shown in this host frame.
void SCR_RedrawLoadingIfShown();
void SCR_DrawLoadingScreenIfActive(bool clear);
void SCR_DrawLoadingScreen(bool clear);
// Forgets the kept background frame; the 2D texture pool that owns it is going.
void SCR_ForgetLoadingBackground();

// Screenshots and cube maps. The work buffers hold width x height x 3
// bytes twice and width x height x 3 + 18 bytes.
bool SCR_SaveScreenImage(const char* filename, unsigned char* buffer1, unsigned char* buffer2,
                         unsigned char* buffer3, int x, int y, int width, int height, bool flipx, bool flipy,
                         bool flipdiagonal, bool jpeg, bool png, bool gammacorrect);
void SCR_ScreenshotCommand();
void SCR_EnvMapCommand();
// A name from a command word or variable, made relative to the game
// directory: false (with a message) unless the file layer's check passes.
bool SCR_CheckOutputName(const char* name);
// The 16-bit ramps (red, green, blue; 256 each) screenshots and captures
// are corrected with: the hardware ramp when it applies, else the
// identity, raised by scr_screenshot_gammaboost.
void SCR_BuildCaptureGammaRamp(uint16_t* ramp);

// Video capture (scr_capture.cpp): the control of cl_capturevideo and the
// mixer's feed of every mixed block while a capture runs.
struct CaptureSoundFrame;
void SCR_CaptureVideo_RegisterCvars();
void SCR_CaptureVideo_Begin();
void SCR_CaptureVideo_VideoFrame(int number);
void SCR_CaptureVideo_FeedSound(const CaptureSoundFrame* samples, uint32_t count);
void SCR_FinishVideoCapture();
void SCR_StopVideoCapture();
// The output size for cl_capturevideo_width and _height (0 derives one
// side from the other) on a screenw x screenh screen.
void SCR_CaptureVideo_OutputSize(int w, int h, int screenw, int screenh, double pixelheight, int* outw, int* outh);
// Box-filters a BGRA image to another size: each output pixel is the
// average of the source area it covers.
void SCR_CaptureVideo_Scale(const unsigned char* in, int inw, int inh, unsigned char* out, int outw, int outh);

// View calculation (view.cpp).
struct ScreenTint {
  float destcolor[3];
  float percent;  // 0..255
  float fade;     // percent lost per second
};
extern Matrix4 v_weapon_matrix;
extern float v_dmg_time, v_dmg_pitch, v_dmg_roll;
extern float v_computed_origin[3], v_computed_angles[3];  // for the client-side program
void V_InitModule();
void V_ComputeView();
void V_ComputeViewBlend();
void V_UpdatePitchDrift();
void V_DecayColorShift();
float V_RollFromVelocity(const float angles[3], const float velocity[3]);
// Pitch drift: the view-turning keys stop it, releasing mouse look with
// lookspring starts it.
void V_StopPitchDrift();
inline void V_CancelPitchDrift() { V_StopPitchDrift(); }
void V_CenterViewCommand();
void V_ColorShiftCommand();
void V_BonusFlashCommand();
// What server messages show: the damage flash and the overlay pictures.
void V_ParseDamage(int armor, int blood, const float source[3]);

void R_TimeMark(const char* name);
void SHOWLMP_Add(const char* slot, const char* picture, int x, int y);
void SHOWLMP_Remove(const char* slot);

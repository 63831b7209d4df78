// The library's GLUT-style interface for its applications: initial window
// settings, the window-creation call, handler setters into the application
// record, GLUT-side timers, state queries by GLUT's option numbers, game
// mode, the display-string parser and the entries that only report.
#pragma once
#include <cstdint>
#include "ostrel/app/ostrel_app.h"

namespace ostrel {

// The interface's one state record. Its window position (also the
// game-mode size), the position-given flag and the size-given flag are the
// framework's glut_position_x/y, glut_position_use and
// glut_special_joystick, which the window set-up and the joystick poll read.
struct GlutState {
  int16_t initialised = 0;  // set by initGlues and setGlutIdleHandler
  int window_width = 0;     // size createGlutWindow opens
  int window_height = 0;
  int display_mode = 0;           // handed to the window creation
  int close_action = 0;           // close gadget without onGlutClose: 0 quit, 1 stop, 2 ignore, else Escape
  int16_t rendering_context = 0;  // option 509
  int game_depth = 0, game_refresh = 0;
  int16_t game_flags[3] = {};   // set and cleared by the game-mode entries
  TimerNode* timers = nullptr;  // GLUT-side timers, newest first
  int16_t timers_used = 0;      // set by every timer registration
  int redraw_request = 1;       // keeps the dispatcher from sleeping
};
extern GlutState glut_state;

// EGL config attribute pairs rewritten by setGlutDisplayString; ends with
// EGL_NONE.
constexpr int GLUT_CONFIG_PAIRS = 8;
extern int32_t GlutConfigAttribs[GLUT_CONFIG_PAIRS * 2 + 1];

void initGlues(RenderContext* ctx);
void setGlutWindowSize(int width, int height);
void setGlutWindowPosition(int x, int y);
void setGlutDisplayMode(int mode);
int createGlutWindow(RenderContext* ctx, const char* title);
void swapGlutBuffers();

void setGlutReshapeHandler(RenderContext* ctx, ReshapeHandler handler);
void setGlutDisplayHandler(RenderContext* ctx, DrawHandler handler);
void setGlutKeyUpHandler(RenderContext* ctx, KeyHandler handler);
void setGlutKeyUpAltHandler(RenderContext* ctx, KeyHandler handler);
void setGlutKeyboardHandler(RenderContext* ctx, KeyHandler handler);
void setGlutSpecialHandler(RenderContext* ctx, KeyHandler handler);
void setGlutMouseHandler(RenderContext* ctx, MouseHandler handler);
void setGlutExtraHandler(RenderContext* ctx, ExtraHandler handler);
void setGlutMotionHandler(RenderContext* ctx, PointerHandler handler);
void setGlutPassiveMotionHandler(RenderContext* ctx, PointerHandler handler);
void setGlutIdleHandler(RenderContext* ctx, DrawHandler handler);
void setGlutSpecialJoystickHandler(RenderContext* ctx, KeyHandler handler);
void setGlutWindowStatus(RenderContext* ctx, int status);
void setGlutVisibilityHandler(RenderContext* ctx, StateHandler handler);
void setGlutEntryHandler(RenderContext* ctx, StateHandler handler);

void requestGlutQuit();
int queryGlutFlag();
int queryGlutState(int query);
void glutSetOption(int option, int value);
int glutDeviceGet(int query);
void matrixSetLookAt(float* matrix, float eyex, float eyey, float eyez, float centrex, float centrey, float centrez,
                     float upx, float upy, float upz);

void postGlutRedisplay();
void addGlutTimer(RenderContext* ctx, int delay, void (*callback)(int value), int value);
void addGlutRepeatingTimer(int interval);
// Called by gluesMainLoop every pass: at most one timer fires.
void dispatchGlutTimers();

void glutFullScreen();
void glutGameModeString(const char* text);
int glutEnterGameMode();
void glutLeaveGameMode();
int glutGameModeGet(int query);
void setGlutDisplayString(const char* text);
int isGlutExtensionSupported(const char* name);
void reportGlErrors();
void checkGlutInitialised();
void checkGlutInitialisedAndMark();
void storeGlutPair(void* pointer, int number);
void storeGlutSwitch(int value);
void glutNoOp();
void keyTablePress(int key);
void keyTableRelease(int key);

// Entries that only report that they are not implemented.
void glutWarpPointer(int x, int y);
void glutSetCursor(int cursor);
int glutCreateSubWindow(int window, int x, int y, int width, int height);
void glutSetWindow(int window);
int glutGetWindow();
void glutShowWindow();
void glutHideWindow();
void glutIconifyWindow();
void glutSetWindowTitle(const char* title);
void glutSetIconTitle(const char* title);
void glutDestroyWindow(int window);
int glutLayerGet(int query);
void glutPositionWindow(int x, int y);
void glutReshapeWindow(int width, int height);
void glutPopWindow();
void glutPushWindow();
void glutSetColor(int index, float red, float green, float blue);
float glutGetColor(int index, int component);
void glutCopyColormap(int window);
void glutForceJoystickFunc();
}  // namespace ostrel

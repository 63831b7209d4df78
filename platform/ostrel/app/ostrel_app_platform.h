// What stands in for the target's system under the Ostrel application
// framework: clocks behind an injectable wall clock, message ports and
// devices (timer.device, console.device) from the named-library registry,
// screens and windows as Xlib windows (the Workbench screen is the root
// window, an own screen a borderless full-size window), bitmaps, window
// messages from X11 events, and the fakes tests set: the screen-mode
// requester, the display database, the joystick ports, the raw-key table
// and the processor information.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "ostrel/ostrel_media.h"
#include "ostrel/ostrel_platform.h"

namespace ostrel {

// ---- Clocks ----------------------------------------------------------------
struct TimeVal {
  uint32_t seconds;
  uint32_t micros;
};
struct EClockVal {
  uint32_t hi;
  uint32_t lo;
};
using WallClockFn = TimeVal (*)();
using SleepFn = void (*)(uint32_t micros);
using EClockFn = uint64_t (*)();  // E-clock ticks
// Null puts back the real clock (clock_gettime) or sleep (nanosleep).
void Platform_SetWallClock(WallClockFn clock);
void Platform_SetSleep(SleepFn sleep);
void Platform_SetEClock(EClockFn clock);
TimeVal Platform_WallClock();
void Platform_Sleep(uint32_t micros);
constexpr uint32_t ECLOCK_FREQUENCY = 1000000;  // ticks per second

// ---- Message ports, I/O requests and devices --------------------------------
struct MsgPort {
  int sigbit;  // the port's signal bit
  int queued;  // messages waiting
};
struct IORequest {
  MsgPort* port;
  OstrelLibrary* device;  // set by a successful open
  int unit;
};
// Interfaces "main" of the two devices.
struct TimerIFace {
  void (*GetSysTime)(TimeVal* now);
  uint32_t (*ReadEClock)(EClockVal* value);  // returns the frequency
};
// A raw-key input event (class raw key, the code, its qualifier).
struct InputEvent {
  uint8_t ie_class;
  uint16_t code;
  uint16_t qualifier;
};
constexpr uint8_t IECLASS_RAWKEY = 1;
struct ConsoleIFace {
  // Returns the translation call's result; fills at most size bytes.
  int (*RawKeyConvert)(const InputEvent* event, char* buffer, int size, void* keymap);
};

// Ports and requests that fail on request (tests).
extern bool platform_port_fails;
extern bool platform_ioreq_fails;
MsgPort* Exec_CreatePort();
void Exec_DeletePort(MsgPort* port);
void* Exec_GetPortMsg(MsgPort* port);  // a queued message, or null
void Exec_ClearSignal(uint32_t mask);
IORequest* Exec_CreateIORequest(MsgPort* port);
void Exec_DeleteIORequest(IORequest* request);
// 0 on success (request->device set); the devices are rows of the registry
// ("timer.device", "console.device"), missing like a library at version 0.
int Exec_OpenDevice(const char* name, int unit, IORequest* request);
void Exec_CloseDevice(IORequest* request);

// Installs the registry's interface makers of the framework's libraries and
// devices where a row has none (all of them with replace); ogles2.library
// gets the host driver only when it has none.
void Platform_Install(bool replace = false);

// ---- Screens, windows, bitmaps -------------------------------------------------
constexpr uint32_t INVALID_ID = 0xFFFFFFFFu;

struct Screen {
  unsigned long xwindow;  // the root window, or the own screen's window
  int width, height, depth;
  uint32_t mode_id;
  bool own;  // opened by the library
};

struct Window;
struct BitMap {
  OstrelBitmap base;               // first: the GLES2 driver reads it
  std::vector<std::string> texts;  // what was printed into it, "x,y:text"
};

// A window message; class values of the intuition event classes.
struct IntuiMessage {
  uint32_t msg_class;
  uint16_t code;
  uint16_t qualifier;
  int16_t mouse_x, mouse_y;  // window coordinates, borders included
};
enum : uint32_t {
  IDCMP_NEWSIZE = 0x00000002,
  IDCMP_REFRESHWINDOW = 0x00000004,
  IDCMP_MOUSEBUTTONS = 0x00000008,
  IDCMP_MOUSEMOVE = 0x00000010,
  IDCMP_CLOSEWINDOW = 0x00000200,
  IDCMP_RAWKEY = 0x00000400,
  IDCMP_EXTENDEDMOUSE = 0x08000000,
};
// Mouse button codes; a release adds 0x80. A raw key's code is the X
// key code less 8, 0x80 added on release.
enum : uint16_t { SELECTDOWN = 0x68, MENUDOWN = 0x69, MIDDLEDOWN = 0x6A, IECODE_UP_PREFIX = 0x80 };

struct Window {
  OstrelWindow base;  // first: the GLES2 driver reads it; width/height = inner size
  Screen* screen;
  int left, top;  // on its screen
  int border_left, border_top, border_right, border_bottom;
  int width, height;  // outer size
  uint32_t idcmp;
  uint32_t flags;
  bool borderless;
  bool pointer_blank;
  bool gone;  // the X window was destroyed from outside
  std::string title;
  std::vector<IntuiMessage> queue;  // messages not yet taken
};

// Window attributes of the open-window tag list (our own numbers).
enum : uint32_t {
  WA_Title = 0x80100001,
  WA_Activate,
  WA_RMBTrap,
  WA_DragBar,
  WA_DepthGadget,
  WA_SimpleRefresh,
  WA_SizeGadget,
  WA_CloseGadget,
  WA_ReportMouse,
  WA_IDCMP,
  WA_Flags,
  WA_InnerWidth,
  WA_InnerHeight,
  WA_Left,
  WA_Top,
  WA_MinWidth,
  WA_MinHeight,
  WA_MaxWidth,
  WA_MaxHeight,
  WA_BackFill,
  WA_CustomScreen,
  WA_Borderless,
  WA_Extra_A8 = 0x800000A8,  // the intuition window tag the library sets to 1
};
// Screen attributes of the open-screen tag list.
enum : uint32_t {
  SA_DisplayID = 0x80200001,
  SA_Width,
  SA_Height,
  SA_Depth,
  SA_ShowTitle,
  SA_Quiet,
};

// The X display the stand-ins use (opened on first need; null without X).
void* Platform_XDisplay();
// Public screens: "Workbench" or null for the default one. Null when
// locking fails (platform_pubscreen_fails).
extern bool platform_pubscreen_fails;
Screen* Intuition_LockPubScreen(const char* name);
void Intuition_UnlockPubScreen(Screen* screen);
Screen* Intuition_OpenScreenTags(const OstrelTagItem* tags);  // null when it fails
void Intuition_CloseScreen(Screen* screen);
extern bool platform_screen_fails;
Window* Intuition_OpenWindowTags(const OstrelTagItem* tags);  // null when it fails
void Intuition_CloseWindow(Window* window);
void Intuition_ActivateWindow(Window* window);
extern bool platform_window_fails;
// The last open-window tag list, ending tag included (tests).
extern std::vector<OstrelTagItem> platform_window_tags;
void Intuition_ClearPointer(Window* window);
void Intuition_SetPointer(Window* window, const uint16_t* image, int height, int width, int xoffset, int yoffset);
// Moves X events of the window into its queue; true when any message waits
// (the port's signal, tested and cleared without waiting).
bool Intuition_PortSignalled(Window* window);
bool Intuition_GetMsg(Window* window, IntuiMessage* message);
// Prints text into a bitmap (recorded in BitMap::texts).
void Intuition_PrintText(BitMap* bitmap, int x, int y, const char* text);

// Graphics: bitmaps, modes, display database, pacing, blits.
BitMap* Graphics_AllocBitMap(int width, int height, int depth, const Window* friend_window);
void Graphics_FreeBitMap(BitMap* bitmap);
uint32_t Graphics_BestModeID(int width, int height, int depth);  // INVALID_ID when none
struct DisplayMode {
  uint32_t id;
  std::string name;
  int width, height;  // nominal dimensions (nominal right - left + 1 ...)
  bool has_dimensions;
};
// The display database; empty means one mode of the root window's size,
// id 0x50001000.
extern std::vector<DisplayMode> platform_modes;
bool Graphics_DisplayName(uint32_t id, std::string* name);
bool Graphics_DisplayDimensions(uint32_t id, int* width, int* height);
void Graphics_WaitBOVP(Screen* screen);
void Graphics_BltBitMapRastPort(const BitMap* source, int sx, int sy, Window* window, int dx, int dy, int w, int h,
                                uint8_t minterm);

// The screen-mode requester fake.
struct ScreenModeRequester {
  bool alloc_fails;  // allocating fails
  bool cancel;       // the user cancels
  uint32_t mode_id;  // chosen mode
  int depth;         // chosen depth
  // What the library asked for, recorded on allocation.
  std::string title;
  int min_width, min_height, min_depth;
  uint32_t initial_mode;
  bool depth_gadget;
  int opened;  // how many times it ran
};
extern ScreenModeRequester platform_requester;

// lowlevel.library's joystick ports (state words tests set).
enum : uint32_t {
  JP_TYPE_MASK = 0xF0000000u,
  JP_TYPE_GAMECTLR = 0x10000000u,
  JP_TYPE_MOUSE = 0x20000000u,
  JP_TYPE_JOYSTK = 0x30000000u,
  JP_TYPE_UNKNOWN = 0x40000000u,
};
extern uint32_t platform_joyports[4];
uint32_t LowLevel_ReadJoyPort(int port);

// console.device's raw-key table: a code's translation result and bytes.
struct RawKeyEntry {
  uint16_t code;
  int result;
  char text[5];
};
// Looked up first; a code not in it is translated from the X key map (its
// Latin-1 character, result 1), or gives result 0.
extern std::vector<RawKeyEntry> platform_rawkeys;

// The processor information the CPU report asks for.
struct CpuInfo {
  uint32_t family, model, vector_unit;
  int64_t speed;
  uint32_t l1, l2, l3;  // cache sizes in bytes
  std::string model_text, version_text;
};
extern CpuInfo platform_cpu;

// Puts every fake back to its start (tests).
void Platform_Reset();

}  // namespace ostrel

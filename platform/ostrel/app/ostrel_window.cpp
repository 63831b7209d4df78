// Window, screen and context set-up of the framework: the settings' display
// choices, the screen-mode requester, a window on the Workbench screen or an
// own screen with a borderless window, the GLES2 context made current; and
// the input services of the loops: pointer, raw-key conversion, joystick.
#include <iterator>
#include <span>
#include <type_traits>
#include <vector>
#include "ostrel/agl_bridge.h"
#include "ostrel/app/ostrel_app.h"

namespace ostrel {

Window* app_window;
Screen* app_screen;
Screen* public_screen;
int32_t screen_width, screen_height;
// INVALID_ID until the requester stores a choice; OpenOwnScreen ends the program if it still finds
// that value.
uint32_t chosen_mode = INVALID_ID;
int32_t chosen_depth;
void* ogles2_context;
int32_t context_width, context_height;
// Set in window mode only, where it is the context's drawing target. Own-screen mode draws into
// the window itself.
BitMap* overlay_bitmap;
int16_t glut_position_use;
int32_t glut_position_x, glut_position_y;
int16_t glut_special_joystick;
// The snapshot of the last controller found by listControllers; it stays unchanged while none is
// found.
JoystickState joystick_state;

namespace {
constexpr uint32_t WINDOW_IDCMP = IDCMP_NEWSIZE | IDCMP_REFRESHWINDOW | IDCMP_MOUSEBUTTONS | IDCMP_MOUSEMOVE |
                                  IDCMP_CLOSEWINDOW | IDCMP_RAWKEY | IDCMP_EXTENDEDMOUSE;
// Pins the combined mask, so a changed IDCMP constant fails the build instead of silently changing
// which messages arrive.
static_assert(WINDOW_IDCMP == 0x0800061E);
constexpr uint32_t WINDOW_FLAGS = 0x00011200;  // report mouse, activate, right-button trap
constexpr uint16_t blank_pointer[4] = {0, 0, 0, 0};

// Tag values are pointer-sized and unsigned. A negative number, such as the left edge of a window
// wider than its screen, keeps its two's complement bits.
uintptr_t Int(long value) { return static_cast<uintptr_t>(value); }
template <typename T>
uintptr_t Ptr(T* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

void EglDebug(const char* line) {
  if (egl_debug) Ostrel_Print("%s\n", line);
}

// The display choices of the settings file.
void TakeDisplayChoices() {
  switch (options.bpp) {
    case 0:
      render_depth = 16;
      break;
    case 1:
      render_depth = 24;
      break;
    case 2:
      render_depth = 32;
      break;
    default:
      break;
  }
  // With the lister on, the requester follows the fullscreen choice: fullscreen 0 turns it off
  // again, since a window on the Workbench needs no screen mode. Any other fullscreen value
  // changes neither variable.
  if (options.lister == 1) {
    if (options.fullscreen == 1) {
      screenmode_lister = 1;
      if (!fullscreen_forced) fullscreen_mode = 1;
    } else if (options.fullscreen == 0) {
      screenmode_lister = 0;
      if (!fullscreen_forced) fullscreen_mode = 0;
    }
  } else {
    if (options.lister == 0) screenmode_lister = 0;
    if (!fullscreen_forced && (options.fullscreen == 0 || options.fullscreen == 1))
      fullscreen_mode = options.fullscreen;
  }
  // The targets differ in integer type, so the value is cast to whatever type the target has.
  auto copy_switch = [](int32_t value, auto& target) {
    if (value == 0 || value == 1) target = static_cast<std::remove_reference_t<decltype(target)>>(value);
  };
  copy_switch(options.vsync, vsync_mode);
  copy_switch(options.egldebug, egl_debug);
  copy_switch(options.gludebug, glu_debug);
  copy_switch(options.keysdebug, keys_debug);
  if (options.fps == 0) fps_overlay = 0;
  // The overlay text is drawn into a bitmap that only window mode allocates, so fps 1 is turned
  // back into 0 for fullscreen.
  if (options.fps == 1) {
    if (options.fullscreen == 0) fps_overlay = 1;
    if (options.fullscreen == 1) fps_overlay = 0;
  }
}

// Needs screen_width and screen_height set beforehand, unless a fixed position is in use. Example:
// a 640x480 window on a 1920x1080 screen lands at left 640, top 300.
void Position(int width, int height, int* left, int* top) {
  if (glut_position_use) {
    if (glu_debug) Ostrel_Print("glutWinPositionUse enable..\n");
    *left = glut_position_x;
    *top = glut_position_y;
    return;
  }
  if (glu_debug) Ostrel_Print("glutWinPositionUse disable..\n");
  *left = (screen_width - width) / 2;
  *top = (screen_height - height) / 2;
}

[[noreturn]] void NoWindow() {
  Ostrel_Print("ERROR: Could not open window on Lib Ostrel\n");
  guruExit();
}

// The context draws into `target` (a bitmap or a window, by `target_tag`)
// and reports its size through `width` and `height`.
void* CreateAppContext(uint32_t target_tag, void* target, int32_t* width, int32_t* height) {
  const OstrelTagItem tags[] = {{target_tag, Ptr(target)},
                                {OGLES2_CCT_DEPTH, Int(render_depth)},
                                {OGLES2_CCT_STENCIL, Int(stencil_depth)},
                                {OGLES2_CCT_VSYNC, Int(vsync_mode)},
                                {0x80000006, 1},
                                {OGLES2_CCT_WIDTH_REPORT, Ptr(width)},
                                {OGLES2_CCT_HEIGHT_REPORT, Ptr(height)},
                                {OGLES2_CCT_RESIZE_VIEWPORT, 1},
                                {0x8000000A, 1},
                                {0x8000000B, 0},
                                {0, 0}};
  uint32_t error = 0;
  return aglCreateContext_gl4es(&error, tags);
}

// Opens the app window from the mode's own tags followed by the ones both
// modes share; no window ends the program.
void OpenAppWindow(RenderContext* ctx, std::span<const OstrelTagItem> own) {
  int left, top;
  // The screen size must already be known here, so both modes set it before they call this
  // function.
  Position(ctx->width, ctx->height, &left, &top);
  const OstrelTagItem shared[] = {{WA_IDCMP, WINDOW_IDCMP},
                                  {WA_Flags, WINDOW_FLAGS},
                                  {WA_InnerWidth, Int(ctx->width)},
                                  {WA_InnerHeight, Int(ctx->height)},
                                  {WA_Left, Int(left)},
                                  {WA_Top, Int(top)},
                                  {WA_MinWidth, 100},
                                  {WA_MinHeight, 100},
                                  {WA_MaxWidth, 2048},
                                  {WA_MaxHeight, 2048},
                                  {WA_BackFill, 1},
                                  {WA_Extra_A8, 1},
                                  {0, 0}};
  std::vector<OstrelTagItem> tags(own.begin(), own.end());
  tags.insert(tags.end(), std::begin(shared), std::end(shared));
  app_window = Intuition_OpenWindowTags(tags.data());
  if (!app_window) NoWindow();
}

// Window mode: a window on the Workbench screen, the context drawing into
// the overlay bitmap.
void OpenWorkbenchWindow(RenderContext* ctx, const char* title) {
  public_screen = Intuition_LockPubScreen("Workbench");
  if (!public_screen) NoWindow();
  // The size is copied while the lock holds the screen in place. Once it is unlocked, its owner
  // may close it.
  screen_width = public_screen->width;
  screen_height = public_screen->height;
  Intuition_UnlockPubScreen(public_screen);
  const OstrelTagItem tags[] = {{WA_Title, Ptr(title)}, {WA_Activate, 1},    {WA_RMBTrap, 1},
                                {WA_DragBar, 1},        {WA_DepthGadget, 1}, {WA_SimpleRefresh, 1},
                                {WA_SizeGadget, 1},     {WA_CloseGadget, 1}, {WA_ReportMouse, 1}};
  OpenAppWindow(ctx, tags);
  showMousePointer(1);
  // Comes after the window, because allocOverlayBitmap passes app_window on. The size is the one
  // chooseScreenMode stored.
  overlay_bitmap = allocOverlayBitmap(window_width, window_height);
  // The real size is reported into context_width and context_height, so ctx keeps the requested
  // one.
  ogles2_context = CreateAppContext(OGLES2_CCT_BITMAP, overlay_bitmap, &context_width, &context_height);
  Intuition_ActivateWindow(app_window);
  EglDebug("WindowEsMode Initialised");
  if (ogles2_context) {
    makeContextCurrent(ogles2_context);
    EglDebug("WindowEsMode open, ogles_context is present!!");
    return;
  }
  // Releases in reverse order of creation and clears each global, so that nothing reached during
  // the exit finds a pointer to a freed object.
  Graphics_FreeBitMap(overlay_bitmap);
  overlay_bitmap = nullptr;
  Intuition_CloseWindow(app_window);
  app_window = nullptr;
  closeWrapper();
  EglDebug("WindowEsMode closed, ogles_context is not present!!");
  exitProgram(OSTREL_EXIT_FAILURE);
}

// Own-screen mode: a screen of the chosen or best mode and a borderless
// window on it. False when the screen does not open.
bool OpenOwnScreen(RenderContext* ctx, int width, int height) {
  uint32_t mode = chosen_mode;
  public_screen = nullptr;
  if (screenmode_lister == 0) {
    // Null asks for the default public screen. The pointer also serves later as the sign that the
    // lock succeeded.
    public_screen = Intuition_LockPubScreen(nullptr);
    if (public_screen) {
      screen_width = public_screen->width;
      screen_height = public_screen->height;
      Intuition_UnlockPubScreen(public_screen);
    }
    mode = Graphics_BestModeID(width, height, render_depth);
  }
  // Reached when no mode fits the requested size and depth, or when the lister is on but no choice
  // was stored.
  if (mode == INVALID_ID) {
    Ostrel_Print("Invalid video mode...\n");
    Ostrel_Print("ERROR: Could not get the display dimensions = %dX%d/%d \n", width, height, render_depth);
    Ostrel_Print("Please choice with a selector 24bit of Detph and retry\n");
    guruExit();
  }
  // Room for eight pairs. The longest list has seven: the mode, three for size and depth, two for
  // the title bar and the terminator. Enlarge the array before adding more than one tag.
  OstrelTagItem screen_tags[8];
  int n = 0;
  screen_tags[n++] = {SA_DisplayID, mode};
  // Only a mode picked in the requester brings its own size and depth. Otherwise they are left to
  // the display mode.
  if (screenmode_lister == 1) {
    screen_tags[n++] = {SA_Width, Int(ctx->width)};
    screen_tags[n++] = {SA_Height, Int(ctx->height)};
    screen_tags[n++] = {SA_Depth, Int(render_depth)};
  }
  screen_tags[n++] = {SA_ShowTitle, 0};
  screen_tags[n++] = {SA_Quiet, 1};
  screen_tags[n] = {0, 0};
  app_screen = Intuition_OpenScreenTags(screen_tags);
  if (!app_screen) return false;
  // The opened screen's own size replaces the public screen's, so the window is centred on the
  // screen it appears on.
  screen_width = app_screen->width;
  screen_height = app_screen->height;
  if (screenmode_lister == 0 && !public_screen) {
    Ostrel_Print("ERROR: Could not open custom screen on Lib Ostrel\n");
    guruExit();
  }
  const OstrelTagItem tags[] = {{WA_CustomScreen, Ptr(app_screen)},
                                {WA_Borderless, 1},
                                {WA_Activate, 1},
                                {WA_RMBTrap, 1},
                                {WA_SimpleRefresh, 1},
                                {WA_ReportMouse, 1}};
  OpenAppWindow(ctx, tags);
  showMousePointer(0);
  // The context reports its size straight into ctx, replacing the requested width and height.
  ogles2_context = CreateAppContext(OGLES2_CCT_WINDOW, &app_window->base, &ctx->width, &ctx->height);
  EglDebug("FullscreenEsMode Initialised");
  if (ogles2_context) {
    makeContextCurrent(ogles2_context);
    EglDebug("FullscreeEsMode open, ogles_context is present!!");
    return true;
  }
  // The window goes before its screen, since Intuition does not close a screen that still has
  // windows. exitProgram must not return, as there is no result to give here.
  Intuition_CloseWindow(app_window);
  app_window = nullptr;
  Intuition_CloseScreen(app_screen);
  app_screen = nullptr;
  closeWrapper();
  EglDebug("FullscreenEsMode closed, ogles_context is not present!!");
  exitProgram(OSTREL_EXIT_FAILURE);
}
}  // namespace

BitMap* allocOverlayBitmap(int width, int height) { return Graphics_AllocBitMap(width, height, 0, app_window); }

// Brings everything up in a fixed order: settings, display choices, libraries, size, window with
// context, then the name lookups. Returns 0 without a ctx or when the own screen does not open,
// else 1. Without a driver interface no window is made, yet the lookups still run and the result
// is 1.
int loadGLFunctions(RenderContext* ctx, const char* title, int width, int height, int flags) {
  for (int16_t active : {egl_debug, glu_debug})
    if (active) Ostrel_Print(" width=%ld\n height=%ld\n flags=%ld\n", long{width}, long{height}, long{flags});
  if (!ogles2_available) closeAndExit();
  // The settings must be loaded before TakeDisplayChoices reads them; that in turn decides
  // screenmode_lister for the call below.
  libLoadConfig();
  TakeDisplayChoices();
  if (!ctx) return 0;
  openLibraries();
  // Stores the sizes that the window, the bitmap and the screen are made with, so it has to come
  // before them.
  chooseScreenMode(ctx, screenmode_lister, width, height, 0);
  if (platform.ogles2.iface) {
    if (fullscreen_mode == 0) {
      OpenWorkbenchWindow(ctx, title ? title : "");
    } else if (fullscreen_mode == 1) {
      if (!OpenOwnScreen(ctx, width, height)) return 0;
    }
  }
  for (const char* name : ogles2_entry_names) {
    lookupGLProc(name);
    // Cleared after each lookup, so no name's scratch value is carried into the next one or left
    // behind for the caller.
    ctx->lookupScratch = 0;
  }
  return 1;
}

// With lister 1 the requester's mode overrides the wanted size: asking for 640x480 and picking a
// 1920x1080 mode makes both ctx and the window 1920x1080. With lister 0 the wanted size is taken,
// but only while screenmode_lister is 0 too. The last parameter is ignored.
void chooseScreenMode(RenderContext* ctx, int lister, int width, int height, int) {
  if (lister == 1) {
    // A reference, so the limits and the opened count stay in platform_requester after the call.
    ScreenModeRequester& requester = platform_requester;
    requester.title = "Choose a screenmode (must be a Radeon HD screenmode).";
    requester.min_width = 640;
    requester.min_height = 480;
    requester.min_depth = 16;
    requester.initial_mode = 0;
    if (requester.alloc_fails) {
      Ostrel_Print("ERROR: Could not allocate the screen mode requester. Exiting.\n");
      guruExit();
    }
    requester.depth_gadget = true;
    requester.opened++;
    if (requester.cancel) {
      Ostrel_Print("Cancelled, you have not a minimum depth on your screenmode monitor.\n");
      Ostrel_Print("Exiting now.\n");
      guruExit();
    }
    std::string name;
    // The name serves the debug line only, so a mode without one is no error.
    if (!Graphics_DisplayName(requester.mode_id, &name)) name = "";
    if (egl_debug) Ostrel_Print("Opening screen EGL: %s\n", name.c_str());
    chosen_mode = requester.mode_id;
    chosen_depth = requester.depth;
    int modewidth = 0, modeheight = 0;
    if (!Graphics_DisplayDimensions(chosen_mode, &modewidth, &modeheight)) {
      Ostrel_Print("ERROR: Could not get the display dimensions\n");
      guruExit();
    }
    // The picked mode's depth replaces the one from the settings, so the context matches the
    // screen.
    render_depth = chosen_depth;
    if (ctx) {
      ctx->width = modewidth;
      ctx->height = modeheight;
    }
    window_width = modewidth;
    window_height = modeheight;
    return;
  }
  if (lister == 0 && screenmode_lister == 0) {
    if (ctx) {
      ctx->width = width;
      ctx->height = height;
    }
    window_width = width;
    window_height = height;
  }
}

// Works on app_window, so the window must be open. Hiding installs an all-zero image, and showing
// removes it again, which brings back the default pointer.
void showMousePointer(int show) {
  if (glu_debug) {
    Ostrel_Print("Enable Debug GLU renderer with Ostrel library\n");
    dumpLibraryInfo();
  }
  if (egl_debug) {
    Ostrel_Print("Enable Debug EGL renderer with Ostrel library\n");
    dumpLibraryInfo();
    Ostrel_Print(" showmouse=%ld\n", long{show});
  }
  if (glu_debug) Ostrel_Print(" showmouse=%ld\n", long{show});
  if (show)
    Intuition_ClearPointer(app_window);
  else
    Intuition_SetPointer(app_window, blank_pointer, 1, 1, 0, 0);
}

// Only raises both quit flags; nothing is closed here.
void requestQuit() { quit_egl = quit_glues = 1; }

namespace {
// The buffer must hold at least 5 bytes. It is emptied first, so without a console interface
// callers read character 0 and get 0 as the result.
int Convert(uint16_t code, char* buffer) {
  buffer[0] = 0;
  if (!platform.console_iface) return 0;
  InputEvent event{IECLASS_RAWKEY, code, 0};
  return platform.console_iface->RawKeyConvert(&event, buffer, 5, nullptr);
}
}  // namespace

int rawKeyToChar(uint16_t code) {
  char buffer[5];
  Convert(code, buffer);
  // The unsigned cast keeps characters above 127 positive: byte 0xE9 gives 233, not -23. A result
  // of 0 means no character.
  return static_cast<unsigned char>(buffer[0]);
}

int rawKeyToSpecial(uint16_t code) {
  char buffer[5];
  // Decides by the converter's return value and ignores the text. The codes do not rise in the
  // order of the results, so keep the pairs as they are; 0 means not a special key.
  switch (Convert(code, buffer)) {
    case 0x130:
      return 1;
    case 0x12F:
      return 2;
    case 0x132:
      return 3;
    case 0x131:
      return 4;
    case 0x134:
      return 5;
    case 0x133:
      return 6;
    default:
      return 0;
  }
}

// Handles one controller per call, the first of ports 0 to 3 that answers. The snapshot is stored
// before the handler runs, so a handler can read the buttons there. The rest is debug output.
void listControllers(RenderContext* ctx) {
  if (!platform.lowlevel.iface) return;
  int port = 0;
  uint32_t state = 0;
  for (; port < 4; port++) {
    state = LowLevel_ReadJoyPort(port);
    // 0xD leaves out bit 29, so a port whose top four bits are 0010 is passed over, while 0011
    // gives 1 and is accepted.
    if (state != 0 && ((state >> 28) & 0xD)) break;
  }
  if (port == 4) return;
  auto bit = [state](int n) { return static_cast<uint8_t>((state >> n) & 1); };
  // Filled by position, so the bit numbers must follow the order of JoystickState's fields;
  // reordering either one alone mixes up the buttons.
  joystick_state = {bit(3), bit(2), bit(1), bit(0), bit(22), bit(17), bit(18), bit(19), bit(20), bit(23), bit(21)};
  KeyHandler handler = ctx ? (glut_special_joystick ? ctx->onGlutSpecialJoystick : ctx->onJoystick) : nullptr;
  // Only the low eight bits are passed on. With bits 3 and 22 set the handler gets 8, and bit 22
  // is found in joystick_state alone.
  if (handler) handler(ctx, static_cast<int>(state & 0xFF), 0, 0);
  if (!keys_debug) return;
  Ostrel_Print("UNIT%d: ", port);
  // Highest bit first, so the row reads as a binary number.
  for (int n = 31; n >= 0; n--) Ostrel_Print("%d", bit(n));
  Ostrel_Print(" - ");
  const JoystickState& s = joystick_state;
  const struct {
    uint8_t held;
    const char* text;
  } items[] = {{s.up, "[UP]"},     {s.down, "[DOWN]"},       {s.left, "[LEFT]"},       {s.right, "[RIGHT]"},
               {s.play, "[PLAY]"}, {s.reverse, "[REVERSE]"}, {s.forward, "[FORWARD]"}, {s.green, "[GREEN]"},
               {s.red, "[RED]"},   {s.blue, "[BLUE]"},       {s.yellow, "[YELLOW]"}};
  auto held = [&items] {
    for (const auto& item : items)
      if (item.held) Ostrel_Print("%s", item.text);
    Ostrel_Print("\n");
  };
  switch (state & JP_TYPE_MASK) {
    case JP_TYPE_JOYSTK:
      Ostrel_Print("JOYSTICK - ");
      held();
      Ostrel_Print("No game controller connected\nNo mouse controller connected\n");
      break;
    case JP_TYPE_GAMECTLR:
      Ostrel_Print("No joystick controller connected\nGAME CONTROLLER - ");
      held();
      Ostrel_Print("No mouse controller connected\n");
      break;
    case JP_TYPE_UNKNOWN:
      Ostrel_Print("UNKNOWN DEVICE\n");
      Ostrel_Print("No joystick controller connected\nNo game controller connected\nNo mouse controller connected\n");
      break;
    default:
      break;
  }
  Ostrel_Print("\n");
}

}  // namespace ostrel

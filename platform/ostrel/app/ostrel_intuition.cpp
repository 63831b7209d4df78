// Screens, windows and bitmaps of the framework as Xlib windows: the
// Workbench screen is the root window, an own screen a borderless window of
// the mode's size, a window a child of its screen's window; X events become
// window messages. Also the display database, the screen-mode requester,
// the joystick ports and the raw-key table, which tests set.
#include <time.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include "ostrel/app/ostrel_app_platform.h"

namespace ostrel {

// These three switches make LockPubScreen, OpenScreenTags and OpenWindowTags return null, after
// the call has been recorded. They stay set until changed or until Platform_Reset.
bool platform_pubscreen_fails;
bool platform_screen_fails;
bool platform_window_fails;
// The tags of the latest OpenWindowTags call, closing tag included; kept even when that call
// fails.
std::vector<OstrelTagItem> platform_window_tags;
// When filled, this list replaces the one mode Modes would derive from the X display.
std::vector<DisplayMode> platform_modes;
ScreenModeRequester platform_requester;
uint32_t platform_joyports[4];
std::vector<RawKeyEntry> platform_rawkeys;

namespace {
constexpr uint32_t DEFAULT_MODE_ID = 0x50001000;

Display* x_display;
// Set at the first attempt to connect, so a missing X server is tried once and then remembered as
// a null display.
bool x_tried;
Atom wm_delete;
// One static record for the root window, refilled by each LockPubScreen. Callers share its address
// and must not delete it; its own flag is false, which makes CloseScreen pass over it.
Screen workbench;
// Lets X events find their window. CloseWindow takes a window out before deleting it, so no entry
// dangles.
std::vector<Window*> open_windows;

// A window closed from outside leaves requests that fail: they are not
// worth ending the program for.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

Display* XDisplay() {
  if (!x_tried) {
    x_tried = true;
    x_display = XOpenDisplay(nullptr);
    if (x_display) {
      XSetErrorHandler(IgnoreXError);
      // False lets the server create the atom if it does not exist yet, so wm_delete is valid
      // before the first window uses it.
      wm_delete = XInternAtom(x_display, "WM_DELETE_WINDOW", False);
    }
  }
  return x_display;
}

// Returns a copy. Without a preset list it offers one mode of the X screen's size, and without a
// display an empty list.
std::vector<DisplayMode> Modes() {
  if (!platform_modes.empty()) return platform_modes;
  Display* display = XDisplay();
  if (!display) return {};
  int width = DisplayWidth(display, DefaultScreen(display));
  int height = DisplayHeight(display, DefaultScreen(display));
  return {{DEFAULT_MODE_ID, "Xvfb: " + std::to_string(width) + "x" + std::to_string(height), width, height, true}};
}

// The result points into the given vector, so the caller must keep that vector alive while using
// it.
const DisplayMode* FindMode(const std::vector<DisplayMode>& modes, uint32_t id) {
  for (const DisplayMode& mode : modes)
    if (mode.id == id) return &mode;
  return nullptr;
}

// Gives null for X windows that are not framework windows, such as an own screen's; Translate then
// drops the event.
Window* WindowOf(unsigned long xwindow) {
  for (Window* window : open_windows)
    if (window->base.xwindow == xwindow) return window;
  return nullptr;
}

// Queues a message only if the window asked for its class. Event positions count from the inner
// area and messages from the outer corner: with border_left 4, x 10 is queued as 14.
void Push(Window* window, uint32_t msg_class, uint16_t code, int x, int y) {
  if (!(window->idcmp & msg_class)) return;
  window->queue.push_back({msg_class, code, 0, static_cast<int16_t>(x + window->border_left),
                           static_cast<int16_t>(y + window->border_top)});
}

// Turns one X event into at most one message. State such as size and the gone flag is updated here
// even when the window's idcmp mask keeps the message itself out of the queue.
void Translate(const XEvent& event) {
  Window* window = WindowOf(event.xany.window);
  if (!window) return;
  switch (event.type) {
    case MotionNotify:
      Push(window, IDCMP_MOUSEMOVE, 0, event.xmotion.x, event.xmotion.y);
      break;
    case ButtonPress:
    case ButtonRelease: {
      // Other buttons, among them the wheel's buttons 4 and 5, get code 0 and are dropped.
      uint16_t code = event.xbutton.button == Button1   ? SELECTDOWN
                      : event.xbutton.button == Button3 ? MENUDOWN
                      : event.xbutton.button == Button2 ? MIDDLEDOWN
                                                        : 0;
      if (!code) break;
      if (event.type == ButtonRelease) code |= IECODE_UP_PREFIX;
      Push(window, IDCMP_MOUSEBUTTONS, code, event.xbutton.x, event.xbutton.y);
      break;
    }
    case KeyPress:
    case KeyRelease: {
      // X key codes start at 8, so code 38 becomes 30. The mask keeps the result within 0 to 127,
      // apart from the release prefix added below.
      auto code = static_cast<uint16_t>((event.xkey.keycode - 8) & 0x7F);
      if (event.type == KeyRelease) code |= IECODE_UP_PREFIX;
      Push(window, IDCMP_RAWKEY, code, event.xkey.x, event.xkey.y);
      break;
    }
    case ClientMessage:
      // The window manager only asks for the close here; the X window lives on until CloseWindow
      // destroys it.
      if (static_cast<Atom>(event.xclient.data.l[0]) == wm_delete) Push(window, IDCMP_CLOSEWINDOW, 0, 0, 0);
      break;
    case DestroyNotify:
      if (event.xdestroywindow.window != window->base.xwindow) break;
      // The X window no longer exists. The flag makes CloseWindow, ActivateWindow and the pointer
      // calls skip requests on its id, while the Window record stays valid until CloseWindow.
      window->gone = true;
      Push(window, IDCMP_CLOSEWINDOW, 0, 0, 0);
      break;
    case ConfigureNotify:
      // X sends this event for moves too; an unchanged size must not produce a resize message.
      if (event.xconfigure.width == window->base.width && event.xconfigure.height == window->base.height) break;
      window->base.width = event.xconfigure.width;
      window->base.height = event.xconfigure.height;
      window->width = window->base.width + window->border_left + window->border_right;
      window->height = window->base.height + window->border_top + window->border_bottom;
      Push(window, IDCMP_NEWSIZE, 0, 0, 0);
      break;
    case Expose:
      // The count tells how many expose events of the same batch still follow, so only the last
      // one asks for a redraw.
      if (event.xexpose.count == 0) Push(window, IDCMP_REFRESHWINDOW, 0, 0, 0);
      break;
    default:
      break;
  }
}

// Handles what has arrived without waiting. It serves all open windows at once, so polling one
// window also fills the queues of the others.
void Pump() {
  Display* display = XDisplay();
  if (!display) return;
  while (XPending(display)) {
    XEvent event;
    XNextEvent(display, &event);
    Translate(event);
  }
}

uintptr_t Tag(const OstrelTagItem* tags, uint32_t tag, uintptr_t fallback) {
  return Ostrel_GetTagData(tag, fallback, tags);
}
}  // namespace

void* Platform_XDisplay() { return XDisplay(); }

// The name is only recorded: whichever is asked for, the root window is returned. The record is
// refilled each time, so a changed mode list shows up at the next lock.
Screen* Intuition_LockPubScreen(const char* name) {
  Ostrel_Record("LockPubScreen %s", name ? name : "(default)");
  Display* display = XDisplay();
  if (platform_pubscreen_fails || !display) return nullptr;
  int number = DefaultScreen(display);
  std::vector<DisplayMode> modes = Modes();
  workbench = {RootWindow(display, number),
               DisplayWidth(display, number),
               DisplayHeight(display, number),
               DefaultDepth(display, number),
               modes.empty() ? INVALID_ID : modes[0].id,
               false};
  return &workbench;
}

void Intuition_UnlockPubScreen(Screen* screen) {
  if (screen) Ostrel_Record("UnlockPubScreen");
}

// The display ID must name a known mode, otherwise null is returned. Width and height default to
// the mode's but can be overridden by tags; a size of zero or less is refused.
Screen* Intuition_OpenScreenTags(const OstrelTagItem* tags) {
  Ostrel_Record("OpenScreenTags");
  Display* display = XDisplay();
  if (platform_screen_fails || !display) return nullptr;
  auto id = static_cast<uint32_t>(Tag(tags, SA_DisplayID, INVALID_ID));
  std::vector<DisplayMode> modes = Modes();
  const DisplayMode* mode = FindMode(modes, id);
  if (!mode) return nullptr;
  int width = static_cast<int>(Tag(tags, SA_Width, static_cast<uintptr_t>(mode->width)));
  int height = static_cast<int>(Tag(tags, SA_Height, static_cast<uintptr_t>(mode->height)));
  int depth = static_cast<int>(Tag(tags, SA_Depth, 24));
  if (width <= 0 || height <= 0) return nullptr;
  XSetWindowAttributes attributes{};
  // Keeps the window manager away from the screen window, so that it gets no frame and stays at
  // position 0,0.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  ::Window xwindow = XCreateWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &attributes);
  XStoreName(display, xwindow, "Ostrel screen");
  XMapRaised(display, xwindow);
  XSync(display, False);
  return new Screen{xwindow, width, height, depth, id, true};
}

// Only screens from OpenScreenTags are closed. X destroys the windows inside along with the
// screen; their Window records remain and still need CloseWindow.
void Intuition_CloseScreen(Screen* screen) {
  if (!screen || !screen->own) return;
  Ostrel_Record("CloseScreen");
  if (Display* display = XDisplay()) {
    XDestroyWindow(display, screen->xwindow);
    XSync(display, False);
  }
  delete screen;
}

Window* Intuition_OpenWindowTags(const OstrelTagItem* tags) {
  platform_window_tags.clear();
  // Copies up to and including the item with tag 0, before any check can fail, so the request can
  // be examined even if no window opens.
  for (const OstrelTagItem* item = tags; item; item++) {
    platform_window_tags.push_back(*item);
    if (!item->tag) break;
  }
  Ostrel_Record("OpenWindowTags");
  Display* display = XDisplay();
  if (platform_window_fails || !display) return nullptr;
  auto* screen = reinterpret_cast<Screen*>(Tag(tags, WA_CustomScreen, 0));
  // Without a custom screen the window goes on the root window; this inner call appears in the
  // record as a LockPubScreen of its own.
  if (!screen) screen = Intuition_LockPubScreen("Workbench");
  if (!screen) return nullptr;
  auto* window = new Window{};
  // Null here means a window on the Workbench; only an own screen is remembered.
  window->screen = screen->own ? screen : nullptr;
  // The signed cast keeps negative positions, which travel in an unsigned tag value.
  window->left = static_cast<int>(static_cast<intptr_t>(Tag(tags, WA_Left, 0)));
  window->top = static_cast<int>(static_cast<intptr_t>(Tag(tags, WA_Top, 0)));
  int minw = static_cast<int>(Tag(tags, WA_MinWidth, 1)), minh = static_cast<int>(Tag(tags, WA_MinHeight, 1));
  int maxw = static_cast<int>(Tag(tags, WA_MaxWidth, 4096)), maxh = static_cast<int>(Tag(tags, WA_MaxHeight, 4096));
  // X refuses a window with a zero side, so a requested width of 0 opens as 1.
  window->base.width = std::clamp(static_cast<int>(Tag(tags, WA_InnerWidth, 640)), 1, 16384);
  window->base.height = std::clamp(static_cast<int>(Tag(tags, WA_InnerHeight, 480)), 1, 16384);
  window->base.bpp = screen->depth;
  window->width = window->base.width;
  window->height = window->base.height;
  window->idcmp = static_cast<uint32_t>(Tag(tags, WA_IDCMP, 0));
  window->flags = static_cast<uint32_t>(Tag(tags, WA_Flags, 0));
  window->borderless = Tag(tags, WA_Borderless, 0) != 0;
  if (const auto* title = reinterpret_cast<const char*>(Tag(tags, WA_Title, 0))) window->title = title;

  XSetWindowAttributes attributes{};
  // Each group of events Translate handles must be selected here: StructureNotifyMask brings both
  // resizes and destruction. Client messages arrive without a mask.
  attributes.event_mask = ExposureMask | StructureNotifyMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask |
                          KeyPressMask | KeyReleaseMask;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  ::Window xwindow =
      XCreateWindow(display, screen->xwindow, window->left, window->top, static_cast<unsigned>(window->base.width),
                    static_cast<unsigned>(window->base.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWEventMask | CWBackPixel, &attributes);
  window->base.xwindow = xwindow;
  XStoreName(display, xwindow, window->title.c_str());
  // Makes the window manager send a close message; without it, closing the window could cut the
  // program's whole X connection.
  XSetWMProtocols(display, xwindow, &wm_delete, 1);
  XSizeHints* hints = XAllocSizeHints();
  if (hints) {
    // Marks the position as the user's choice, which window managers are more likely to respect,
    // and declares the size limits below as valid.
    hints->flags = USPosition | PMinSize | PMaxSize;
    hints->x = window->left;
    hints->y = window->top;
    hints->min_width = minw;
    hints->min_height = minh;
    hints->max_width = maxw;
    hints->max_height = maxh;
    XSetWMNormalHints(display, xwindow, hints);
    XFree(hints);
  }
  XMapRaised(display, xwindow);
  XSync(display, False);
  // Events already sent for the new window are not lost by listing it this late: they wait in Xlib
  // until Pump runs, and the lookup finds the window by then.
  open_windows.push_back(window);
  return window;
}

// Unread messages go with the window. It is unlisted first, so the DestroyNotify caused by the
// call below finds no window and is dropped.
void Intuition_CloseWindow(Window* window) {
  if (!window) return;
  Ostrel_Record("CloseWindow");
  std::erase(open_windows, window);
  if (Display* display = XDisplay(); display && !window->gone) {
    XDestroyWindow(display, window->base.xwindow);
    XSync(display, False);
  }
  delete window;
}

void Intuition_ActivateWindow(Window* window) {
  Display* display = XDisplay();
  if (!window || window->gone || !display) return;
  Ostrel_Record("ActivateWindow");
  // Focus only a viewable window: X refuses the others.
  for (int tries = 0; tries < 50; tries++) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window->base.xwindow, &attributes) && attributes.map_state == IsViewable) {
      XSetInputFocus(display, window->base.xwindow, RevertToParent, CurrentTime);
      break;
    }
    // Waits 2 ms between tries, so 50 tries give the window about 100 ms to appear; after that the
    // focus is left as it is.
    timespec wait = {0, 2000000};
    nanosleep(&wait, nullptr);
  }
  XSync(display, False);
}

void Intuition_ClearPointer(Window* window) {
  if (!window) return;
  Ostrel_Record("ClearPointer");
  window->pointer_blank = false;
  if (Display* display = XDisplay(); display && !window->gone) XUndefineCursor(display, window->base.xwindow);
}

// The image, size and offsets are not drawn, only the numbers recorded: any call hides the pointer
// over the window until ClearPointer.
void Intuition_SetPointer(Window* window, const uint16_t*, int height, int width, int xoffset, int yoffset) {
  if (!window) return;
  Ostrel_Record("SetPointer %d %d %d %d", height, width, xoffset, yoffset);
  window->pointer_blank = true;
  Display* display = XDisplay();
  if (!display || window->gone) return;
  static const char blank[1] = {0};
  // The one-pixel bitmap of zeros serves as both shape and mask, so no pixel of the cursor is
  // painted.
  Pixmap pixmap = XCreateBitmapFromData(display, window->base.xwindow, blank, 1, 1);
  XColor black{};
  Cursor cursor = XCreatePixmapCursor(display, pixmap, pixmap, &black, &black, 0, 0);
  XDefineCursor(display, window->base.xwindow, cursor);
  // The server keeps the cursor while the window uses it, so the local handles can be released at
  // once.
  XFreeCursor(display, cursor);
  XFreePixmap(display, pixmap);
}

// The place where X events are fetched. GetMsg reads only the queue, so a loop that never calls
// this function receives nothing new.
bool Intuition_PortSignalled(Window* window) {
  if (!window) return false;
  Pump();
  return !window->queue.empty();
}

// Hands out the oldest message first and leaves the target untouched when the queue is empty.
bool Intuition_GetMsg(Window* window, IntuiMessage* message) {
  if (!window || window->queue.empty()) return false;
  *message = window->queue.front();
  window->queue.erase(window->queue.begin());
  return true;
}

// Nothing is drawn: the text is kept with its position, so "Hi" at 8,16 is stored as "8,16:Hi".
void Intuition_PrintText(BitMap* bitmap, int x, int y, const char* text) {
  if (!bitmap || !text) return;
  bitmap->texts.push_back(std::to_string(x) + "," + std::to_string(y) + ":" + text);
}

BitMap* Graphics_AllocBitMap(int width, int height, int depth, const Window* friend_window) {
  Ostrel_Record("AllocBitMap %d %d %d", width, height, depth);
  auto* bitmap = new BitMap{};
  // The bitmap holds a pointer to the friend window's base, not a copy, so that window must
  // outlive any use of it.
  bitmap->base = {friend_window ? const_cast<OstrelWindow*>(&friend_window->base) : nullptr, width, height, depth};
  return bitmap;
}

void Graphics_FreeBitMap(BitMap* bitmap) {
  if (!bitmap) return;
  Ostrel_Record("FreeBitMap");
  delete bitmap;
}

// Picks the smallest area that covers the request, the earlier mode on a tie: 800x600 among
// 640x480, 1024x768 and 1920x1080 gives 1024x768. The depth is recorded but plays no part in the
// choice.
uint32_t Graphics_BestModeID(int width, int height, int depth) {
  Ostrel_Record("BestModeID %d %d %d", width, height, depth);
  const DisplayMode* best = nullptr;
  std::vector<DisplayMode> modes = Modes();
  for (const DisplayMode& mode : modes)
    if (mode.width >= width && mode.height >= height &&
        (!best || mode.width * mode.height < best->width * best->height))
      best = &mode;
  return best ? best->id : INVALID_ID;
}

bool Graphics_DisplayName(uint32_t id, std::string* name) {
  std::vector<DisplayMode> modes = Modes();
  const DisplayMode* mode = FindMode(modes, id);
  if (!mode) return false;
  *name = mode->name;
  return true;
}

// Fails both for an unknown mode and for one marked as having no dimensions; the outputs are then
// unchanged.
bool Graphics_DisplayDimensions(uint32_t id, int* width, int* height) {
  std::vector<DisplayMode> modes = Modes();
  const DisplayMode* mode = FindMode(modes, id);
  if (!mode || !mode->has_dimensions) return false;
  *width = mode->width;
  *height = mode->height;
  return true;
}

// The bottom of a 60 Hz display: the next sixtieth of a second.
void Graphics_WaitBOVP(Screen*) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  constexpr long frame = 1000000 / 60;
  // Only the part within the current second counts. At 20000 microseconds, 3334 have passed of a
  // frame of 16666, so the sleep lasts 13332; it is never zero.
  long micros = now.tv_nsec / 1000;
  Platform_Sleep(static_cast<uint32_t>(frame - micros % frame));
}

void Graphics_BltBitMapRastPort(const BitMap* source, int sx, int sy, Window* window, int dx, int dy, int w, int h,
                                uint8_t minterm) {
  // The context already draws into the window: the copy has nothing to do.
  if (source && window) Ostrel_Record("BltBitMapRastPort %d %d %d %d %d %d 0x%X", sx, sy, dx, dy, w, h, minterm);
}

// Ports outside 0 to 3 read as 0, the same as a port where nothing is set.
uint32_t LowLevel_ReadJoyPort(int port) { return port >= 0 && port < 4 ? platform_joyports[port] : 0; }

// Returns the test settings to their defaults. Open windows, their queues and the X connection are
// left alone, so windows must be closed separately.
void Platform_Reset() {
  platform_pubscreen_fails = platform_screen_fails = platform_window_fails = false;
  platform_port_fails = platform_ioreq_fails = false;
  platform_window_tags.clear();
  platform_modes.clear();
  platform_requester = ScreenModeRequester{};
  std::fill(std::begin(platform_joyports), std::end(platform_joyports), 0u);
  platform_rawkeys.clear();
  Platform_SetWallClock(nullptr);
  Platform_SetSleep(nullptr);
  Platform_SetEClock(nullptr);
  Platform_Install(true);
}

}  // namespace ostrel

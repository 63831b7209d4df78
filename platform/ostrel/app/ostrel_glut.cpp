// The GLUT-style interface: its state record, the handler setters into the
// application record, GLUT-side timers (one fires per dispatch, oldest
// first), option and state queries, game mode and the display string.
#include "ostrel/app/ostrel_glut.h"
#include "ostrel/app/ostrel_loops.h"
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "ostrel/ogles2.h"
#include "ostrel/ostrel_settings.h"

namespace ostrel {
// Turns GLUT-style calls into changes to glut_state, to a few window globals, or to handler fields
// in the caller's RenderContext. initGlues fills in the defaults and raises the initialised flag,
// without which the guarded calls abort; size and display mode come next, and createGlutWindow
// passes them to loadGLFunctions. Timers form a linked list headed in glut_state, which
// dispatchGlutTimers walks, running one late timer per call and sleeping when no redraw is
// pending. Options and queries are chosen by plain numbers, and an unknown one falls to the
// default branch.
GlutState glut_state;

// Attributes and values alternate, so the value of pair i sits at index i * 2 + 1, and EGL_NONE
// closes the list. The order must match the names in setGlutDisplayString: "depth" is name 6
// there, so its value is element 13, which starts as 32.
int32_t GlutConfigAttribs[GLUT_CONFIG_PAIRS * 2 + 1] = {0x3033 /* EGL_SURFACE_TYPE */,
                                                        4 /* EGL_WINDOW_BIT */,
                                                        0x3020 /* EGL_BUFFER_SIZE */,
                                                        0,
                                                        0x3024 /* EGL_RED_SIZE */,
                                                        0,
                                                        0x3023 /* EGL_GREEN_SIZE */,
                                                        0,
                                                        0x3022 /* EGL_BLUE_SIZE */,
                                                        0,
                                                        0x3021 /* EGL_ALPHA_SIZE */,
                                                        -1 /* EGL_DONT_CARE */,
                                                        0x3025 /* EGL_DEPTH_SIZE */,
                                                        32,
                                                        0x3026 /* EGL_STENCIL_SIZE */,
                                                        0,
                                                        0x3038 /* EGL_NONE */};

namespace {
int16_t glut_marked;  // set by checkGlutInitialisedAndMark; nothing reads it
void* glut_pair_pointer;
int glut_pair_number;
int16_t glut_switch;

// The interface's notices print only with the gludebug switch, each as one
// line.
void __attribute__((format(printf, 1, 2))) Glut_Note(const char* format, ...) {
  if (!glu_debug) return;
  // A longer notice is cut to 1023 characters; vsnprintf still ends it with a zero.
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  size_t length = strlen(text);
  // Many formats here carry their own newline while logLine is given whole lines, so one trailing
  // newline is dropped. The length test keeps an empty text from being indexed at -1.
  if (length && text[length - 1] == '\n') text[length - 1] = 0;
  logLine("%s", text);
}

// An assertion failure in the C library's own words, naming the interface's
// source; it stays on in builds that turn assert() off.
void Glut_RequireInitialised(unsigned line, const char* function) {
  if (glut_state.initialised) return;
  fprintf(stderr, "%s: esGlu:%u: %s: Assertion `gluInitialised' failed.\n", program_invocation_short_name, line,
          function);
  abort();
}
// A macro, so that the line and function name in the message are those of the guarded call and not
// of the helper.
#define GLUT_REQUIRE_INITIALISED() Glut_RequireInitialised(__LINE__, __func__)

// Milliseconds since the library's start time, by the timer device's clock.
int Glut_ElapsedMillis() {
  TimeVal now{};
  // The start time is taken from Platform_WallClock, so the timer device's clock must count from
  // the same origin for the difference to mean anything.
  if (platform.timer_iface && platform.timer_iface->GetSysTime)
    platform.timer_iface->GetSysTime(&now);
  else
    now = Platform_WallClock();
  int64_t seconds = int64_t{now.seconds} - library_start_time.seconds;
  // This part may be negative and still gives the right sum. From 10 s 900000 to 12 s 100000 the
  // seconds give 2000, the micros give -800, and the result is 1200.
  int64_t micros = int64_t{now.micros} - library_start_time.micros;
  return static_cast<int>(seconds * 1000 + micros / 1000);
}

void Glut_NotImplemented(const char* name) { Glut_Note("W/%s not implemented !\n", name); }

// Puts the new timer at the head of the list. dispatchGlutTimers depends on this newest-first
// order to find the oldest one.
void Glut_AddTimer(int delay, void (*callback)(int), int value, int interval, uint8_t repeat) {
  auto* node = static_cast<TimerNode*>(calloc(1, sizeof(TimerNode)));
  glut_state.timers_used = 1;
  // When memory runs out the timer is dropped without a notice, though timers_used is already set.
  if (!node) return;
  node->value = static_cast<uint32_t>(value);
  // The due time is absolute, in milliseconds since the library's start time: a delay of 250 asked
  // for at 5000 is due at 5250.
  node->due = queryGlutState(700) + delay;
  node->interval = interval;
  // The node's callback type is the EGL side's; the GLUT callback is cast
  // back before it runs.
  node->callback = reinterpret_cast<TimerCallback>(callback);
  node->repeat = repeat;
  node->next = glut_state.timers;
  if (glut_state.timers) glut_state.timers->previous = node;
  glut_state.timers = node;
}

// Takes the node out and frees it, so the caller must not touch it afterwards. A node without a
// predecessor is the head, and then the list's start moves on to the next one.
void Glut_Unlink(TimerNode* node) {
  if (node->previous)
    node->previous->next = node->next;
  else
    glut_state.timers = node->next;
  if (node->next) node->next->previous = node->previous;
  free(node);
}

// What the tick callbacks need of this layer.
const bool glut_hooks_filled = [] {
  // Filled in during static initialisation; the constant's own value carries no information. The
  // context passed on is null because addGlutTimer does not use it.
  timers_asks_glut.add_timer = [](unsigned int ms, void (*callback)(int), int value) {
    addGlutTimer(nullptr, static_cast<int>(ms), callback, value);
  };
  timers_asks_glut.elapsed = queryGlutState;
  timers_asks_glut.post_redisplay = postGlutRedisplay;
  return true;
}();

void Glut_FullScreen() {
  setFullscreenMode(1);
  Glut_Note("W/glutFullScreen activated!!\n");
}
}  // namespace

// Belongs before the handler setters, because a non-null ctx is wiped here and handlers set
// earlier would be lost. With a null ctx only the shared state is reset. Timers already in the
// list are not removed.
void initGlues(RenderContext* ctx) {
  glut_special_joystick = 0;
  glut_state.window_width = 640;
  glut_state.window_height = 480;
  glut_state.initialised = 1;
  glut_state.game_flags[0] = 0;
  glut_state.game_depth = 16;
  glut_state.game_refresh = 72;
  glut_state.close_action = 1;
  glut_state.display_mode = 7;
  // Timer due times are counted from this moment, so timers should be added after it.
  library_start_time = Platform_WallClock();
  // Every field but the record's last word.
  if (ctx) memset(static_cast<void*>(ctx), 0, offsetof(RenderContext, glutReserved2));
}

void setGlutWindowSize(int width, int height) {
  // initGlues puts this flag at 0; choosing a size here or entering game mode raises it.
  glut_special_joystick = 1;
  glut_state.window_width = width;
  glut_state.window_height = height;
}

void setGlutWindowPosition(int x, int y) {
  glut_position_x = x;
  glut_position_y = y;
  // The position counts only when neither coordinate is negative: -1 and 50 are stored but marked
  // as not in use.
  glut_position_use = x >= 0 && y >= 0;
}

void setGlutDisplayMode(int mode) { glut_state.display_mode = mode; }

// Size and display mode are read at this call, so they must be set before it. The result is
// whatever loadGLFunctions returns.
int createGlutWindow(RenderContext* ctx, const char* title) {
  return loadGLFunctions(ctx, title, glut_state.window_width, glut_state.window_height, glut_state.display_mode);
}

void swapGlutBuffers() { swapWindowBuffers(); }

// Like the setters after it, this replaces the handler held before, so there is one per event and
// record. The context must not be null.
void setGlutReshapeHandler(RenderContext* ctx, ReshapeHandler handler) { ctx->onGlutReshape = handler; }
void setGlutDisplayHandler(RenderContext* ctx, DrawHandler handler) { ctx->onGlutDisplay = handler; }
void setGlutKeyUpHandler(RenderContext* ctx, KeyHandler handler) { ctx->onGlutKeyUp = handler; }
void setGlutKeyUpAltHandler(RenderContext* ctx, KeyHandler handler) { ctx->onGlutKeyUpAlt = handler; }
void setGlutKeyboardHandler(RenderContext* ctx, KeyHandler handler) { ctx->onGlutKeyboard = handler; }
void setGlutSpecialHandler(RenderContext* ctx, KeyHandler handler) { ctx->onGlutSpecial = handler; }
void setGlutMouseHandler(RenderContext* ctx, MouseHandler handler) { ctx->onGlutMouse = handler; }
void setGlutExtraHandler(RenderContext* ctx, ExtraHandler handler) { ctx->glutSlot1 = handler; }
void setGlutMotionHandler(RenderContext* ctx, PointerHandler handler) { ctx->onGlutMotion = handler; }
void setGlutPassiveMotionHandler(RenderContext* ctx, PointerHandler handler) { ctx->onGlutPassiveMotion = handler; }
void setGlutIdleHandler(RenderContext* ctx, DrawHandler handler) {
  ctx->onGlutIdle = handler;
  // Setting an idle handler counts as initialising, so a program that never called initGlues
  // passes the guarded calls after this.
  glut_state.initialised = 1;
}
void setGlutSpecialJoystickHandler(RenderContext* ctx, KeyHandler handler) { ctx->onGlutSpecialJoystick = handler; }
// The record's word before onGlutVisibility holds a number here, not a
// handler; nothing reads it.
void setGlutWindowStatus(RenderContext* ctx, int status) {
  ctx->glutSlot2 = reinterpret_cast<ExtraHandler>(static_cast<uintptr_t>(status));
}
void setGlutVisibilityHandler(RenderContext* ctx, StateHandler handler) {
  ctx->onGlutVisibility = handler;
  setGlutWindowStatus(ctx, handler ? 1 : 0);
}
void setGlutEntryHandler(RenderContext* ctx, StateHandler handler) { ctx->onGlutEntry = handler; }

// Only raises the flag; nothing is closed here.
void requestGlutQuit() { quit_glues = 1; }

int queryGlutFlag() { return 1; }

// Unknown numbers give 0, which a caller cannot tell from a real answer of 0.
int queryGlutState(int query) {
  switch (query) {
    case 104:
    case 115:
    case 116:
      return 1;
    case 106:
      return 24;
    case 114:
      return 8;
    case 124:
      return glut_running ? 1 : 0;
    case 505:
      return glut_state.close_action;
    case 508:
      return 20503;
    case 509:
      return glut_state.rendering_context;
    case 700:
      // Glut_AddTimer and dispatchGlutTimers both read the time through this query, which keeps
      // due times and the current time on one scale.
      return Glut_ElapsedMillis();
    default:
      return 0;
  }
}

void glutSetOption(int option, int value) {
  GLUT_REQUIRE_INITIALISED();
  switch (option) {
    case 500:
      glut_position_x = value;
      break;
    case 501:
      glut_position_y = value;
      break;
    case 502:
      glut_state.window_width = value;
      break;
    case 503:
      glut_state.window_height = value;
      break;
    case 504:
      glut_state.display_mode = value;
      break;
    case 505:
      glut_state.close_action = value;
      break;
    case 509:
      // Only a value of exactly 1 switches this on; 2 is stored as 0.
      glut_state.rendering_context = value == 1;
      break;
    default:
      Glut_Note("glutSetOption(): missing enum handle %i\n", option);
  }
}

int glutDeviceGet(int query) {
  switch (query) {
    case 600:
    case 601:
    case 611:
    case 612:
    case 613:
    case 615:
      return 1;
    case 605:
      return 3;
    case 614:
      return 8;
    default:
      // Numbers from 600 to 616 without an answer return 0 quietly, so 610 is silent while 620
      // also leaves a notice.
      if (query < 600 || query > 616) Glut_Note("glutDeviceGet(): missing enum handle %d\n", query);
      return 0;
  }
}

// Builds a view matrix from side, up and backward vectors, then shifts the eye to the origin. With
// the eye at (0, 0, 5), the centre at the origin and up (0, 1, 0), f is (0, 0, -1), s is (1, 0, 0)
// and u is (0, 1, 0), so the rotation is the identity and the shift is (0, 0, -5).
void matrixSetLookAt(float* m, float eyex, float eyey, float eyez, float centrex, float centrey, float centrez,
                     float upx, float upy, float upz) {
  float f[3] = {centrex - eyex, centrey - eyey, centrez - eyez};
  float up[3] = {upx, upy, upz};
  auto normalise = [](float* v) {
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector is left as it is, which avoids a division by zero when eye and centre coincide
    // or when up lies along the view direction.
    if (length > 0)
      for (int i = 0; i < 3; i++) v[i] /= length;
  };
  auto cross = [](const float* a, const float* b, float* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  };
  normalise(f);
  float s[3], u[3];
  cross(f, up, s);
  normalise(s);
  // Needs no normalising: s and f are perpendicular and of length one by now, so their cross
  // product is too.
  cross(s, f, u);
  // Each group of four is one column of the matrix, which is why s, u and -f are spread across the
  // groups and not written one after another.
  const float rows[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0, 0, 0, 0, 1};
  memcpy(m, rows, sizeof(rows));
  matrixTranslate(m, -eyex, -eyey, -eyez);
}

// A flag and not a counter, so several requests before the next draw amount to one.
void postGlutRedisplay() { glut_state.redraw_request = 1; }

void addGlutTimer(RenderContext*, int delay, void (*callback)(int value), int value) {
  Glut_AddTimer(delay, callback, value, 0, 0);
}

// The null callback makes dispatchGlutTimers ask for a redraw instead of calling something. The
// interval also serves as the first delay.
void addGlutRepeatingTimer(int interval) { Glut_AddTimer(interval, nullptr, 0, interval, 1); }

void dispatchGlutTimers() {
  if (!glut_state.timers) {
    if (!glut_state.redraw_request) Platform_Sleep(10);
    return;
  }
  int now = queryGlutState(700);
  // Caps the sleep at the bottom at one second when no timer is due sooner.
  int next = now + 1000;
  TimerNode* chosen = nullptr;
  for (TimerNode* node = glut_state.timers; node; node = node->next) {
    if (node->due < next) next = node->due;
    // A timer due exactly now waits for the next call. The walk goes on after a hit, so the last
    // hit wins; as new nodes enter at the head, that is the late timer added first, not the one
    // with the earliest due time.
    if (node->due < now) chosen = node;
  }
  if (chosen) {
    // The node stays linked while its callback runs. The callback may add timers, since those go
    // in front of it. A repeating timer is then due one interval after now, so a late run moves
    // the later ones too: with now at 1000 and an interval of 16 it is due at 1016.
    if (chosen->callback)
      reinterpret_cast<void (*)(int)>(chosen->callback)(static_cast<int>(chosen->value));
    else
      glut_state.redraw_request = 1;
    if (chosen->repeat)
      chosen->due = now + chosen->interval;
    else
      Glut_Unlink(chosen);
  }
  // A late timer has pulled next below now, so there is no sleep after one has run. Otherwise,
  // with now at 5000 and the nearest timer due at 5250, the argument is 250 * 1000.
  if (!glut_state.redraw_request && next > now) Platform_Sleep(static_cast<uint32_t>(next - now) * 1000);
}

void glutFullScreen() { Glut_FullScreen(); }

void glutGameModeString(const char* text) {
  Glut_Note("W/glutGameModeString\n");
  if (!text) text = "";
  // These values stand for whatever the text leaves out. "800x600@60" stops the first two formats
  // at the colon and matches the third, so the depth stays 16.
  int width = 640, height = 480, depth = 16, refresh = 72;
  // The formats in order; one counts when all its fields convert, and a
  // partial conversion leaves what it read.
  if (sscanf(text, "%ix%i:%i@%i", &width, &height, &depth, &refresh) != 4 &&
      sscanf(text, "%ix%i:%i", &width, &height, &depth) != 3 &&
      sscanf(text, "%ix%i@%i", &width, &height, &refresh) != 3 && sscanf(text, "%ix%i", &width, &height) != 2 &&
      sscanf(text, ":%i@%i", &depth, &refresh) != 2 && sscanf(text, ":%i", &depth) != 1 &&
      sscanf(text, "@%i", &refresh) != 1)
    Glut_Note("unable to parse game mode string `%s'\n", text);
  // The game size is kept in the window position globals, and glutEnterGameMode reads it back from
  // there. A setGlutWindowPosition call in between would change the size.
  glut_position_x = width;
  glut_position_y = height;
  glut_state.game_depth = depth;
  glut_state.game_refresh = refresh;
  Glut_Note("W/gluWinPositionX == %d\n", width);
  Glut_Note("W/gluWinPositionY == %d\n", height);
  Glut_Note("W/gluGameModeDepth == %d\n", depth);
  Glut_Note("W/gluGameModeRefresh == %d\n", refresh);
}

int glutEnterGameMode() {
  switch (glut_state.game_depth) {
    case 16:
    case 24:
    case 32:
      // Maps 16, 24 and 32 bits to 0, 1 and 2. Another depth leaves options.bpp as it was.
      options.bpp = glut_state.game_depth / 8 - 2;
      Glut_Note("W/glutEnterGameMode Depth is %d bits\n", glut_state.game_depth);
      break;
    default:
      break;
  }
  glut_state.game_flags[0] = 1;
  glut_state.game_flags[1] = 1;
  // The mode is switched before loadGLFunctions is called for the window.
  Glut_FullScreen();
  glut_special_joystick = 1;
  glut_state.window_width = glut_position_x;
  glut_state.window_height = glut_position_y;
  // Static because loadGLFunctions receives its address, so the record must live on after the
  // return.
  static RenderContext game_context;
  loadGLFunctions(&game_context, "Glues for Ostrel AmigaOS4 window", glut_state.window_width, glut_state.window_height,
                  glut_state.display_mode);
  return 1;
}

// Clears the flags and nothing else; the fullscreen setting and the window are not touched here.
void glutLeaveGameMode() {
  for (int16_t& flag : glut_state.game_flags) flag = 0;
  Glut_Note("W/glutLeaveGameMode\n");
  Glut_Note("W/glutLeaveGameMode restore State !\n");
}

int glutGameModeGet(int query) {
  Glut_Note("W/glutGameModeGet\n");
  switch (query) {
    case 0:
      // Asking this question also leaves a mark in the flags, which glutLeaveGameMode clears.
      glut_state.game_flags[2] = 1;
      return 1;
    case 1:
    case 6:
      return 1;
    case 2:
      return glut_state.window_width;
    case 3:
      return glut_state.window_height;
    case 4:
      return glut_state.game_depth;
    case 5:
      return glut_state.game_refresh;
    default:
      // Does not pass through Glut_Note, so the gludebug switch has no say over this message.
      logMessage("glutGameModeGet() Unknown gamemode get: %d\n", query);
      return -1;
  }
}

void setGlutDisplayString(const char* text) {
  static constexpr const char* names[GLUT_CONFIG_PAIRS] = {"surface", "buffer", "red",   "green",
                                                           "blue",    "alpha",  "depth", "stencil"};
  if (!text) return;
  // strtok_r writes into the text it splits, so it works on a copy and the caller's string stays
  // whole.
  char* copy = strdup(text);
  if (!copy) return;
  char* save = nullptr;
  for (char* token = strtok_r(copy, " \t", &save); token; token = strtok_r(nullptr, " \t", &save))
    for (int i = 0; i < GLUT_CONFIG_PAIRS; i++) {
      size_t length = strlen(names[i]);
      // Only the start of the token has to match. For "depth>=24" the name matches, the comparison
      // signs are skipped without being told apart, and 24 goes into element 13.
      if (strncmp(token, names[i], length) != 0) continue;
      const char* rest = token + length;
      while (*rest && strchr("<=>", *rest)) rest++;
      // A token without a number, such as "stencil" alone, stores 0. Any negative number becomes
      // -1, the value the table uses for EGL_DONT_CARE.
      int value = atoi(rest);
      GlutConfigAttribs[i * 2 + 1] = value < 0 ? -1 : value;
    }
  free(copy);
}

int isGlutExtensionSupported(const char* name) {
  GLUT_REQUIRE_INITIALISED();
  // The extension list is separated by spaces, so a name with a space in it could match across two
  // entries. An empty name would match anywhere.
  if (!name || strchr(name, ' ') || !*name) return 0;
  const char* extensions = nullptr;
  if (ogles2_iface && ogles2_iface->glGetString)
    extensions = reinterpret_cast<const char*>(ogles2_iface->glGetString(0x1F03 /* GL_EXTENSIONS */));
  if (!extensions) return 0;
  size_t length = strlen(name);
  // A hit must be a whole word, or a short name would be found inside a longer one that begins
  // with it. After a partial hit the search goes on one character further.
  for (const char* hit = strstr(extensions, name); hit; hit = strstr(hit + 1, name)) {
    // The start of the string is tested first, so hit[-1] is not read in front of it.
    bool starts = hit == extensions || hit[-1] == ' ';
    bool ends = hit[length] == ' ' || hit[length] == 0;
    if (starts && ends) return 1;
  }
  return 0;
}

void reportGlErrors() {
  if (!ogles2_iface || !ogles2_iface->glGetError) return;
  // Reads until glGetError returns 0, which clears the pending errors even when gludebug is off
  // and no notice prints.
  for (unsigned error = ogles2_iface->glGetError(); error; error = ogles2_iface->glGetError())
    Glut_Note("GL error: %d", error);
}

void checkGlutInitialised() { GLUT_REQUIRE_INITIALISED(); }

void checkGlutInitialisedAndMark() {
  GLUT_REQUIRE_INITIALISED();
  glut_marked = 1;
}

void storeGlutPair(void* pointer, int number) {
  glut_pair_pointer = pointer;
  glut_pair_number = number;
}

// Reduced to 0 or 1 before it is stored in 16 bits; 65536 would otherwise end up as 0.
void storeGlutSwitch(int value) { glut_switch = value != 0; }

void glutNoOp() {}

// The key goes to the key table with a null context and zeros for the remaining arguments.
void keyTablePress(int key) { keyTableDown(nullptr, key, 0, 0); }
void keyTableRelease(int key) { keyTableUp(nullptr, key, 0, 0); }

// From here to the end the calls leave a notice at most and change no state; those with a result
// return zero.
void glutWarpPointer(int, int) { Glut_NotImplemented("glutWarpPointer"); }
void glutSetCursor(int) { Glut_NotImplemented("glutSetCursor"); }
int glutCreateSubWindow(int, int, int, int, int) {
  Glut_NotImplemented("glutCreateSubWindow");
  return 0;
}
void glutSetWindow(int) { Glut_NotImplemented("glutSetWindow"); }
// Gives 0 even after createGlutWindow, so it cannot show whether a window exists.
int glutGetWindow() {
  Glut_NotImplemented("glutGetWindow");
  return 0;
}
void glutShowWindow() { Glut_NotImplemented("glutShowWindow"); }
void glutHideWindow() { Glut_NotImplemented("glutHideWindow"); }
void glutIconifyWindow() { Glut_NotImplemented("glutIconifyWindow"); }
void glutSetWindowTitle(const char*) { Glut_NotImplemented("glutSetWindowTitle"); }
void glutSetIconTitle(const char*) { Glut_NotImplemented("glutSetIconTitle"); }
void glutDestroyWindow(int) { Glut_NotImplemented("glutDestroyWindow"); }
int glutLayerGet(int) {
  Glut_NotImplemented("glutLayerGet");
  return 0;
}
void glutPositionWindow(int, int) { Glut_NotImplemented("glutPositionWindow"); }
void glutReshapeWindow(int, int) { Glut_NotImplemented("glutReshapeWindow"); }
void glutPopWindow() { Glut_NotImplemented("glutPopWindow"); }
// Reports itself under glutPopWindow's name, as the library always did.
void glutPushWindow() { Glut_NotImplemented("glutPopWindow"); }
void glutSetColor(int, float, float, float) { Glut_NotImplemented("glutSetColor"); }
float glutGetColor(int, int) {
  Glut_NotImplemented("glutGetColor");
  return 0.0f;
}
void glutCopyColormap(int) { Glut_NotImplemented("glutCopyColormap"); }
void glutForceJoystickFunc() { Glut_NotImplemented("glutForceJoystickFunc"); }
}  // namespace ostrel

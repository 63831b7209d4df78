// The framework's millisecond timers (EGL side), tick callbacks and frame
// counting, its clocks, and its text output: the log routines and the text
// drawn into the overlay bitmap. Everything runs on the application's task.
#include <cstdarg>
#include <cstdio>
#include <new>
#include "ostrel/app/ostrel_app.h"

namespace ostrel {

// Head of a doubly linked list that owns its nodes, newest first. A node is freed when its
// one-shot timer has run or by clearEglTimers.
TimerNode* egl_timers;
// Starts at 1, so the first pass of idleWait or dispatchTimers does not sleep before a first
// picture.
int32_t redisplay_pending = 1;
int16_t timers_active;
TickStats egl_ticks, glu_ticks;
TimersAsksGlut timers_asks_glut;

namespace {
constexpr char spinner[] = "|/-~\\";
constexpr int QUERY_ELAPSED = 700;

// Millisecond times wrap: compare by difference.
bool Earlier(int32_t a, int32_t b) {
  // The unsigned subtraction wraps without overflow and the sign of the result decides. This holds
  // while the two times lie less than 2^31 ms (about 24 days) apart.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) < 0;
}

int32_t NowMillis() { return static_cast<int32_t>(getTimeMillis()); }

void Insert(TimerNode* node) {
  node->previous = nullptr;
  node->next = egl_timers;
  if (egl_timers) egl_timers->previous = node;
  egl_timers = node;
}

void Unlink(TimerNode* node) {
  if (node->previous)
    node->previous->next = node->next;
  else
    egl_timers = node->next;
  if (node->next) node->next->previous = node->previous;
}

// Shared by both kinds of timer. A failed allocation drops the timer silently, so callers cannot
// tell that it will not fire.
void AddNode(int32_t delay, TimerCallback callback, uint32_t value, bool repeat) {
  timers_active = 1;
  auto* node = new (std::nothrow) TimerNode{};
  if (!node) return;
  node->value = value;
  node->due = static_cast<int32_t>(static_cast<uint32_t>(NowMillis()) + static_cast<uint32_t>(delay));
  node->interval = repeat ? delay : 0;
  node->callback = callback;
  node->repeat = repeat ? 1 : 0;
  Insert(node);
}

// One tick or frame into a side's statistics at the given time: a second
// that has ended publishes its count first.
void CountInto(TickStats& stats, int32_t now) {
  if (!Earlier(now, stats.window_end)) {
    stats.window_end = static_cast<int32_t>(static_cast<uint32_t>(now) + 1000u);
    stats.per_second = stats.counter;
    stats.counter = 0;
  }
  stats.counter++;
}

int32_t GlutElapsed() {
  return timers_asks_glut.elapsed ? timers_asks_glut.elapsed(QUERY_ELAPSED)
                                 : static_cast<int32_t>(getElapsedTime(QUERY_ELAPSED));
}

void FormatInto(char* buffer, size_t size, const char* format, va_list args) {
  // vsnprintf cuts long text and still terminates it. A negative result leaves the content
  // unspecified, so the text is made empty.
  if (vsnprintf(buffer, size, format, args) < 0) buffer[0] = 0;
}

void PrintFormatted(const char* format, va_list args) {
  char buffer[1024];
  FormatInto(buffer, sizeof(buffer), format, args);
  // The finished text goes through "%s", so percent signs in it are not read as a format again.
  Ostrel_Print("%s", buffer);
}
}  // namespace

void addTimer(RenderContext*, int32_t delay, TimerCallback callback, uint32_t value) {
  AddNode(delay, callback, value, false);
}

// The null callback is the sign for dispatchTimers to request a redraw instead of calling
// anything.
void addRepeatingTimer(int32_t interval) { AddNode(interval, nullptr, 0, true); }

// Runs at most one due timer per call. The one scan finds both the oldest node that is due and the
// earliest due time, which limits the sleep to 1000 ms.
void dispatchTimers() {
  int32_t now = NowMillis();
  int32_t next = static_cast<int32_t>(static_cast<uint32_t>(now) + 1000u);
  TimerNode* candidate = nullptr;
  // New nodes sit at the head, so the last due node met is the oldest.
  for (TimerNode* node = egl_timers; node; node = node->next) {
    if (Earlier(node->due, next)) next = node->due;
    if (Earlier(node->due, now)) candidate = node;
  }
  if (candidate) {
    if (candidate->callback)
      candidate->callback(candidate->value);
    else
      redisplay_pending = 1;
    // The callback may have added nodes at the head. That leaves this node valid, and Unlink reads
    // its links only now.
    if (candidate->repeat) {
      // Re-arms from now, not from the old due time, so missed periods are not made up: interval
      // 16, due at 1000 and run at 1005, gives 1021.
      candidate->due = static_cast<int32_t>(static_cast<uint32_t>(now) + static_cast<uint32_t>(candidate->interval));
    } else {
      Unlink(candidate);
      delete candidate;
    }
  }
  // A timer that just ran had pulled next before now, so there is no sleep after it. Otherwise
  // next - now is 1 to 1000 and the product cannot overflow.
  if (!redisplay_pending && Earlier(now, next)) Platform_Sleep(static_cast<uint32_t>(next - now) * 1000u);
}

void idleWait() {
  // With timers present dispatchTimers does the waiting, and it must run even when a redraw is
  // pending, or the ticks would stall.
  if (egl_timers) return dispatchTimers();
  if (redisplay_pending) return;
  Platform_Sleep(10);
}

void postRedisplay() { redisplay_pending = 1; }

uint32_t getElapsedTime(int query) { return query == QUERY_ELAPSED ? getTimeMillis() : 0; }

void clearEglTimers() {
  while (TimerNode* node = egl_timers) {
    Unlink(node);
    delete node;
  }
}

void eglTickCallback(uint32_t value) {
  // With no rate there is no period to re-arm at: the tick stops.
  if (egl_ticks.rate > 0) AddNode(1000 / egl_ticks.rate, eglTickCallback, value + 1, false);
  if (egl_debug) Ostrel_Print("%c", spinner[(value + 1) % 5]);
  CountInto(egl_ticks, NowMillis());
  redisplay_pending = 1;
}

void gluTickCallback(int value) {
  if (glu_ticks.rate > 0 && timers_asks_glut.add_timer)
    timers_asks_glut.add_timer(static_cast<unsigned int>(1000 / glu_ticks.rate), gluTickCallback, value + 1);
  // The unsigned cast keeps the index within 0 to 4 even for a negative value.
  if (glu_debug) Ostrel_Print("%c", spinner[static_cast<unsigned int>(value + 1) % 5]);
  CountInto(glu_ticks, GlutElapsed());
  if (timers_asks_glut.post_redisplay) timers_asks_glut.post_redisplay();
}

// Only stores the rate; a tick that is not already running is not started here.
void setEglTickRate(int32_t rate) { egl_ticks.rate = rate; }
void setGluTickRate(int32_t rate) { glu_ticks.rate = rate; }

void countEglFrame() { CountInto(egl_ticks, NowMillis()); }
void countGluFrame() { CountInto(glu_ticks, GlutElapsed()); }

double getEClockSeconds() {
  if (!platform.timer_iface) return 0.0;
  EClockVal value{};
  uint32_t frequency = platform.timer_iface->ReadEClock(&value);
  if (!frequency) return 0.0;
  // Joins the two 32-bit halves in floating point: hi 1 and lo 0 stand for 4294967296 ticks, which
  // the frequency turns into seconds.
  return (static_cast<double>(value.hi) * 4294967296.0 + value.lo) / frequency;
}

double getTimeSeconds() {
  TimeVal now = Platform_WallClock();
  return now.seconds + now.micros * 0.000001;
}

int64_t getTimeMicros() {
  TimeVal now = Platform_WallClock();
  // Widened before the multiplication, as microseconds since the clock's start do not fit in 32
  // bits.
  return static_cast<int64_t>(now.seconds) * 1000000 + now.micros;
}

uint32_t getTimeMillis() {
  TimeVal now = Platform_WallClock();
  return now.seconds * 1000u + now.micros / 1000u;
}

void logMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintFormatted(format, args);
  va_end(args);
}

void logLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintFormatted(format, args);
  va_end(args);
  // Printed apart from the text, so the line still ends when the message was cut at 1023
  // characters.
  Ostrel_Print("\n");
}

void drawOverlayText(BitMap* bitmap, int x, int y, const char* format, ...) {
  if (fps_overlay != 1) return;
  for (int16_t active : {egl_debug, glu_debug})
    if (active) Ostrel_Print(" x=%ld\n y=%ld\n", static_cast<long>(x), static_cast<long>(y));
  if (!format) return;
  // One static buffer serves all calls, so the text is valid only until the next one; longer text
  // is cut at 255 characters.
  static char buffer[256];
  va_list args;
  va_start(args, format);
  FormatInto(buffer, sizeof(buffer), format, args);
  va_end(args);
  Intuition_PrintText(bitmap, x, y, buffer);
}

}  // namespace ostrel

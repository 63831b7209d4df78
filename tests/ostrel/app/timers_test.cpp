// The framework's timers, tick callbacks, frame counting, clocks and text
// output, on an injected wall clock and a recorded sleep.
#include <string>
#include "ostrel/app/app_test_support.h"

using namespace ostrel;
using apptest::SetMillis;
using apptest::slept;

namespace {

// Drives the timer list egl_timers by hand: a test sets the fake clock, calls dispatchTimers and
// looks at fired, redisplay_pending and slept. One dispatch runs at most one timer, and only once
// the clock is past its due time; with nothing to run and no redraw pending it sleeps instead.
// Repeating timers and ticks are armed again from the moment they ran, so their due times depend
// on when the dispatch happened. The frame counters, clocks and text routines are called directly.
std::vector<uint32_t> fired;
void Fire(uint32_t value) { fired.push_back(value); }

int TimerCount() {
  int count = 0;
  for (TimerNode* node = egl_timers; node; node = node->next) count++;
  return count;
}

// fired and redisplay_pending are globals that outlive a test, so SetUp resets them. A redraw left
// pending would suppress the sleeps that some tests count.
class OstrelTimers : public testing::Test {
 protected:
  void SetUp() override {
    fired.clear();
    redisplay_pending = 0;
  }
  apptest::AppState state_;
};

TEST_F(OstrelTimers, OneTimerFiresPerCallOldestFirstAndNotWhenDueNow) {
  SetMillis(100000);
  addTimer(nullptr, 10, Fire, 1);  // due 100010
  addTimer(nullptr, 20, Fire, 2);  // due 100020
  addTimer(nullptr, 50, Fire, 3);  // due 100050
  EXPECT_EQ(timers_active, 1);
  SetMillis(100020);  // the second is due exactly now: not yet
  dispatchTimers();
  EXPECT_EQ(fired, std::vector<uint32_t>{1});
  dispatchTimers();
  EXPECT_EQ(fired, std::vector<uint32_t>{1});
  SetMillis(100021);
  dispatchTimers();
  EXPECT_EQ(fired, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(TimerCount(), 1);
  // Nothing due: the sleep lasts until the next one.
  slept.clear();
  dispatchTimers();
  // The next timer is due at 100050 and the clock shows 100021: 29 ms, recorded in microseconds.
  EXPECT_EQ(slept, std::vector<uint32_t>{29000});
  SetMillis(100100);
  dispatchTimers();
  EXPECT_EQ(fired, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(egl_timers, nullptr);
}

// Both timers are due at 5001 and overdue at 6000, but one dispatch fires only one, so the order
// of registration settles the tie.
TEST_F(OstrelTimers, TwoDueTimersRegisteredInOrderFireInThatOrder) {
  SetMillis(5000);
  addTimer(nullptr, 1, Fire, 10);
  addTimer(nullptr, 1, Fire, 20);
  SetMillis(6000);
  dispatchTimers();
  EXPECT_EQ(fired, std::vector<uint32_t>{10});
  dispatchTimers();
  EXPECT_EQ(fired, (std::vector<uint32_t>{10, 20}));
}

TEST_F(OstrelTimers, ARepeatingTimerRequestsRedrawsAndStays) {
  SetMillis(1000);
  addRepeatingTimer(40);
  SetMillis(1041);
  dispatchTimers();
  EXPECT_EQ(redisplay_pending, 1);
  ASSERT_EQ(TimerCount(), 1);
  // The next due time counts from the dispatch, not from the old due time: 1041 + 40 = 1081, where
  // 1040 + 40 would give 1080. Late dispatches therefore push the whole series back.
  EXPECT_EQ(egl_timers->due, 1081);
  EXPECT_EQ(egl_timers->repeat, 1);
  // With a redraw pending the dispatch does not sleep.
  EXPECT_TRUE(slept.empty());
  redisplay_pending = 0;
  SetMillis(1082);
  dispatchTimers();
  EXPECT_EQ(redisplay_pending, 1);
  EXPECT_EQ(egl_timers->due, 1122);
}

TEST_F(OstrelTimers, EmptyListSleepsASecondOrTenMicroseconds) {
  dispatchTimers();
  idleWait();
  EXPECT_EQ(slept, (std::vector<uint32_t>{1000000, 10}));
  slept.clear();
  postRedisplay();
  dispatchTimers();
  idleWait();
  EXPECT_TRUE(slept.empty());
}

TEST_F(OstrelTimers, MillisecondTimesWrapAround) {
  // 4294967.290 s: the millisecond count wraps 6 ms later.
  apptest::fake_now = {4294967, 290000};
  // The clock reads 4294967290 ms, so the due time wraps to 4. At 4294967295 a plain unsigned
  // comparison would take 4 as past and fire early; 4294968001 wraps to 705, which is truly later.
  addTimer(nullptr, 10, Fire, 7);
  apptest::fake_now = {4294967, 295000};
  dispatchTimers();
  EXPECT_TRUE(fired.empty());
  apptest::fake_now = {4294968, 1000};
  dispatchTimers();
  EXPECT_EQ(fired, std::vector<uint32_t>{7});
}

TEST_F(OstrelTimers, ClocksAndTheElapsedQuery) {
  apptest::fake_now = {100, 123456};
  // Milliseconds are rounded down: 123456 microseconds add 123.
  EXPECT_EQ(getTimeMillis(), 100123u);
  EXPECT_EQ(getTimeMicros(), 100123456);
  EXPECT_DOUBLE_EQ(getTimeSeconds(), 100.123456);
  EXPECT_EQ(getElapsedTime(700), 100123u);
  for (int query : {0, 699, 701, -1}) EXPECT_EQ(getElapsedTime(query), 0u) << query;
  EXPECT_EQ(getEClockSeconds(), 0.0);  // no timer device yet
  openLibraries();
  // The upper 32 bits are set so that a conversion using only the lower half of the count would
  // fail.
  apptest::fake_eclock = (uint64_t{5} << 32) + 250000;
  EXPECT_DOUBLE_EQ(getEClockSeconds(), (5 * 4294967296.0 + 250000) / ECLOCK_FREQUENCY);
}

TEST_F(OstrelTimers, EglTicksReArmThemselvesAndCountPerSecond) {
  egl_debug = 1;
  setEglTickRate(50);
  SetMillis(10000);
  // A direct call starts the chain. The new timer carries 6 + 1 = 7 and is due after 1000 / 50 =
  // 20 ms.
  eglTickCallback(6);
  ASSERT_EQ(TimerCount(), 1);
  EXPECT_EQ(egl_timers->value, 7u);
  EXPECT_EQ(egl_timers->due, 10020);
  EXPECT_EQ(egl_timers->callback, &eglTickCallback);
  EXPECT_EQ(redisplay_pending, 1);
  EXPECT_EQ(ostrel_test_printed, "-");  // spinner character (6 + 1) mod 5 of "|/-~\\"
  // The chain runs off the dispatch; a timer fires only once strictly past
  // due, so at 1 ms steps the ticks come 21 ms apart: 48 in the first second
  // (10000, 10021 ... 10987), published by the tick at 11008.
  for (uint32_t ms = 10001; ms <= 11008; ms++) {
    SetMillis(ms);
    dispatchTimers();
  }
  EXPECT_EQ(egl_ticks.per_second, 48);
  EXPECT_EQ(TimerCount(), 1);
}

TEST_F(OstrelTimers, ATickRateOfZeroStopsTheTick) {
  setEglTickRate(0);
  eglTickCallback(0);
  EXPECT_EQ(egl_timers, nullptr);
  // A rate of 0 leaves out the re-arming but still requests this one redraw.
  EXPECT_EQ(redisplay_pending, 1);
  setGluTickRate(0);
  // Static because the hook is set from a lambda without captures, which cannot use ordinary
  // locals. It is zeroed separately, since a static is initialised only once even if the test runs
  // again.
  static int added;
  added = 0;
  timers_asks_glut.add_timer = [](unsigned int, void (*)(int), int) { added++; };
  gluTickCallback(0);
  EXPECT_EQ(added, 0);
  setGluTickRate(25);
  static unsigned int delay;
  static int value;
  timers_asks_glut.add_timer = [](unsigned int ms, void (*)(int), int v) {
    delay = ms;
    value = v;
  };
  gluTickCallback(3);
  // 1000 / 25 gives 40 ms, and the value handed on is 3 + 1.
  EXPECT_EQ(delay, 40u);
  EXPECT_EQ(value, 4);
}

TEST_F(OstrelTimers, FramesCountedInASecondArePublishedAtItsEnd) {
  SetMillis(50000);
  countEglFrame();  // opens the window [50000, 51000)
  int counted = 1;
  for (uint32_t ms = 50010; ms < 51000; ms += 10, counted++) {
    SetMillis(ms);
    countEglFrame();
  }
  EXPECT_EQ(egl_ticks.per_second, 0);
  SetMillis(51000);
  countEglFrame();
  // One frame at 50000 and 99 from 50010 to 50990 make 100. The frame at 51000 publishes them and
  // is already the first of the next window, hence the counter of 1.
  EXPECT_EQ(egl_ticks.per_second, counted);
  EXPECT_EQ(egl_ticks.counter, 1);
  // The GLUT side takes its time from the GLUT layer's query.
  timers_asks_glut.elapsed = [](int query) { return query == 700 ? 3000 : 0; };
  countGluFrame();
  EXPECT_EQ(glu_ticks.window_end, 4000);
}

TEST_F(OstrelTimers, OverlayTextOnlyWithTheOverlay) {
  BitMap* bitmap = Graphics_AllocBitMap(64, 64, 0, nullptr);
  egl_debug = glu_debug = 1;
  fps_overlay = 0;
  drawOverlayText(bitmap, 20, 40, "FPS: %d", 60);
  EXPECT_EQ(ostrel_test_printed, "");
  EXPECT_TRUE(bitmap->texts.empty());
  fps_overlay = 1;
  drawOverlayText(bitmap, 20, 40, "FPS: %d", 60);
  // The position is printed once per debug switch, but the text is drawn once.
  EXPECT_EQ(ostrel_test_printed, " x=20\n y=40\n x=20\n y=40\n");
  EXPECT_EQ(bitmap->texts, std::vector<std::string>{"20,40:FPS: 60"});
  std::string longtext(400, 'a');
  drawOverlayText(bitmap, 0, 0, "%s", longtext.c_str());
  // Formatted text is cut to 255 characters before it is drawn.
  EXPECT_EQ(bitmap->texts.back(), "0,0:" + std::string(255, 'a'));
  Graphics_FreeBitMap(bitmap);
}

TEST_F(OstrelTimers, LogRoutinesCutAt1023Characters) {
  std::string longtext(2000, 'b');
  logMessage("%s", longtext.c_str());
  // logMessage adds no newline of its own, whereas logLine below ends its text with one.
  EXPECT_EQ(ostrel_test_printed, std::string(1023, 'b'));
  ostrel_test_printed.clear();
  logLine("n=%d", 5);
  EXPECT_EQ(ostrel_test_printed, "n=5\n");
}

}  // namespace

// The multimedia timer backend: it ticks, and kill waits for a running callback unless it is
// called from that callback.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "MultimediaTimer.h"

namespace {

struct Ticks {
  std::atomic<int> count{0};
  HANDLE reached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  int wanted = 3;
  ~Ticks() { CloseHandle(reached); }
};

void countTick(void* user) {
  auto* ticks = static_cast<Ticks*>(user);
  if (++ticks->count == ticks->wanted) SetEvent(ticks->reached);
}

// Waits for the event, with a bound far beyond any tick so that a busy machine never fails it.
bool waitFor(HANDLE event) { return WaitForSingleObject(event, 10000) == WAIT_OBJECT_0; }

TEST(MultimediaTimer, TicksUntilKilledAndNotAfter) {
  platform::MultimediaTimer timers;
  Ticks ticks;
  const std::uint32_t id = timers.start(20, &countTick, &ticks);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitFor(ticks.reached));
  timers.kill(id);
  const int atKill = ticks.count;
  Sleep(100);
  EXPECT_EQ(ticks.count, atKill);
}

TEST(MultimediaTimer, RefusesAZeroPeriodOrNoCallback) {
  platform::MultimediaTimer timers;
  Ticks ticks;
  EXPECT_EQ(timers.start(0, &countTick, &ticks), 0u);
  EXPECT_EQ(timers.start(20, nullptr, &ticks), 0u);
  timers.kill(12345);  // an unknown id is ignored
}

struct SlowCallback {
  HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> finished{false};
  std::atomic<bool> again{false};
  ~SlowCallback() { CloseHandle(entered); }
};

void slowTick(void* user) {
  auto* slow = static_cast<SlowCallback*>(user);
  if (WaitForSingleObject(slow->entered, 0) == WAIT_OBJECT_0) slow->again = true;
  SetEvent(slow->entered);
  Sleep(150);
  slow->finished = true;
}

TEST(MultimediaTimer, KillFromAnotherThreadWaitsForTheRunningCallback) {
  platform::MultimediaTimer timers;
  SlowCallback slow;
  const std::uint32_t id = timers.start(20, &slowTick, &slow);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitFor(slow.entered));
  timers.kill(id);
  EXPECT_TRUE(slow.finished);
}

struct SelfKill {
  platform::MultimediaTimer* timers;
  std::atomic<std::uint32_t> id{0};
  std::atomic<int> calls{0};
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~SelfKill() { CloseHandle(done); }
};

void killSelf(void* user) {
  auto* self = static_cast<SelfKill*>(user);
  ++self->calls;
  while (self->id == 0) Sleep(1);
  self->timers->kill(self->id);  // must not wait for itself
  SetEvent(self->done);
}

TEST(MultimediaTimer, KillFromItsOwnCallbackReturnsAndEndsTheTimer) {
  platform::MultimediaTimer timers;
  SelfKill self;
  self.timers = &timers;
  self.id = timers.start(20, &killSelf, &self);
  ASSERT_NE(self.id, 0u);
  ASSERT_TRUE(waitFor(self.done));
  Sleep(100);
  EXPECT_EQ(self.calls, 1);
  // Its record is free again for the next timer.
  Ticks ticks;
  const std::uint32_t next = timers.start(20, &countTick, &ticks);
  ASSERT_NE(next, 0u);
  ASSERT_TRUE(waitFor(ticks.reached));
  timers.kill(next);
}

}  // namespace

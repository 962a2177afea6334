// What every timer backend promises the sequencer, written once and instantiated by each
// platform's test with its own limits: ticks carry the user pointer until a kill and none come
// after it, a callback never overlaps itself, a kill from another thread waits for a running
// callback, and a kill from the callback itself returns at once and ends the timer, with no
// other kill needed; a kill from outside after that still waits for the callback to return
// (a player's Stop there may be followed by unloading the library that holds the callback).
//
// The including test specializes timercontract::Limits<Service> with kPeriodMs (the period the
// cases use), kBusyMs (how long a slow callback takes, so that a kill meets it running) and
// kQuietMs (how long the cases watch for a tick that must not come), then instantiates
// TimerContract with the service. Waits are bounded and far above any tick, so a busy machine
// only makes them slower; nothing here measures accuracy.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace timercontract {

template <typename Service>
struct Limits;

// Polls until the condition holds or ten seconds pass; returns whether it held.
template <typename Condition>
bool waitFor(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline void sleepMs(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline void countTick(void* user) { ++*static_cast<std::atomic<int>*>(user); }

// A callback that takes kBusyMs and notes whether it was ever entered while it ran.
template <typename Service>
struct SlowTicks {
  std::atomic<int> inside{0};
  std::atomic<int> entered{0};
  std::atomic<int> left{0};
  std::atomic<bool> overlapped{false};
  static void tick(void* user) {
    auto* self = static_cast<SlowTicks*>(user);
    if (++self->inside > 1) self->overlapped = true;
    ++self->entered;
    sleepMs(Limits<Service>::kBusyMs);
    ++self->left;
    --self->inside;
  }
};

// Kills its own timer on the first tick, then stays busy for a while.
template <typename Service>
struct SelfKiller {
  Service* service = nullptr;
  std::atomic<std::uint32_t> id{0};
  std::atomic<int> ticks{0};
  std::atomic<bool> killReturned{false};
  std::atomic<bool> finished{false};
  static void tick(void* user) {
    auto* self = static_cast<SelfKiller*>(user);
    ++self->ticks;
    // start() may not have returned the id yet.
    if (!waitFor([&] { return self->id != 0; })) return;
    self->service->kill(self->id);
    self->killReturned = true;
    sleepMs(Limits<Service>::kBusyMs);
    self->finished = true;
  }
};

template <typename Service>
class TimerContract : public ::testing::Test {
 protected:
  using L = Limits<Service>;

  // Starts a timer that kills itself on its first tick; false if none started.
  bool startSelfKiller(SelfKiller<Service>& killer) {
    killer.service = &service;
    killer.id = service.start(L::kPeriodMs, SelfKiller<Service>::tick, &killer);
    return killer.id != 0;
  }

  Service service;
};

TYPED_TEST_SUITE_P(TimerContract);

TYPED_TEST_P(TimerContract, TicksCarryTheUserPointerUntilKilledAndNotAfter) {
  std::atomic<int> ticks{0};
  const std::uint32_t id = this->service.start(TestFixture::L::kPeriodMs, countTick, &ticks);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitFor([&] { return ticks >= 5; }));
  this->service.kill(id);
  const int atKill = ticks;
  sleepMs(TestFixture::L::kQuietMs);
  EXPECT_EQ(ticks.load(), atKill);
  this->service.kill(id);  // a second kill of the same id does nothing
}

TYPED_TEST_P(TimerContract, RefusesAZeroPeriodOrNoCallbackAndIgnoresUnknownIds) {
  std::atomic<int> ticks{0};
  EXPECT_EQ(this->service.start(0, countTick, &ticks), 0u);
  EXPECT_EQ(this->service.start(TestFixture::L::kPeriodMs, nullptr, &ticks), 0u);
  const std::uint32_t id = this->service.start(TestFixture::L::kPeriodMs, countTick, &ticks);
  ASSERT_NE(id, 0u);
  this->service.kill(0);
  this->service.kill(id + 1000);
  const int before = ticks;
  EXPECT_TRUE(waitFor([&] { return ticks >= before + 3; }));
  this->service.kill(id);
}

TYPED_TEST_P(TimerContract, KillWaitsForTheRunningCallbackWhichNeverOverlapsItself) {
  SlowTicks<TypeParam> slow;
  // A period far below the callback's time: ticks fall due while it runs.
  const std::uint32_t id =
      this->service.start(TestFixture::L::kPeriodMs, SlowTicks<TypeParam>::tick, &slow);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitFor([&] { return slow.entered >= 2; }));
  this->service.kill(id);
  const int entered = slow.entered;
  EXPECT_EQ(slow.left.load(), entered);  // the callback in progress finished before kill returned
  sleepMs(TestFixture::L::kQuietMs);
  EXPECT_EQ(slow.entered.load(), entered);
  EXPECT_FALSE(slow.overlapped);
}

// Nobody kills a self-killed timer from outside: it ends, whatever it holds is given back by
// the service itself, and the next timer gets its own callback and user.
TYPED_TEST_P(TimerContract, KillFromItsOwnCallbackReturnsAndEndsTheTimer) {
  SelfKiller<TypeParam> killer;
  ASSERT_TRUE(this->startSelfKiller(killer));
  ASSERT_TRUE(waitFor([&] { return killer.finished.load(); }));
  std::atomic<int> other{0};
  const std::uint32_t next = this->service.start(TestFixture::L::kPeriodMs, countTick, &other);
  ASSERT_NE(next, 0u);
  EXPECT_TRUE(waitFor([&] { return other >= 3; }));
  this->service.kill(next);
  EXPECT_EQ(killer.ticks.load(), 1);
}

TYPED_TEST_P(TimerContract, AKillFromOutsideAfterASelfKillWaitsForThatCallback) {
  SelfKiller<TypeParam> killer;
  ASSERT_TRUE(this->startSelfKiller(killer));
  ASSERT_TRUE(waitFor([&] { return killer.killReturned.load(); }));
  // The callback is still busy for kBusyMs after its own kill returned.
  this->service.kill(killer.id);
  EXPECT_TRUE(killer.finished.load());
  EXPECT_EQ(killer.ticks.load(), 1);
  this->service.kill(killer.id);  // and once it has returned, a kill does nothing
}

TYPED_TEST_P(TimerContract, TwoTimersAreIndependent) {
  std::atomic<int> a{0};
  std::atomic<int> b{0};
  const std::uint32_t idA = this->service.start(TestFixture::L::kPeriodMs, countTick, &a);
  const std::uint32_t idB = this->service.start(TestFixture::L::kPeriodMs + 2, countTick, &b);
  ASSERT_NE(idA, 0u);
  ASSERT_NE(idB, 0u);
  EXPECT_NE(idA, idB);
  ASSERT_TRUE(waitFor([&] { return a >= 3 && b >= 3; }));
  this->service.kill(idA);
  const int stoppedAt = a;
  const int bBefore = b;
  EXPECT_TRUE(waitFor([&] { return b >= bBefore + 5; }));
  EXPECT_EQ(a.load(), stoppedAt);
  this->service.kill(idB);
}

REGISTER_TYPED_TEST_SUITE_P(TimerContract, TicksCarryTheUserPointerUntilKilledAndNotAfter,
                            RefusesAZeroPeriodOrNoCallbackAndIgnoresUnknownIds,
                            KillWaitsForTheRunningCallbackWhichNeverOverlapsItself,
                            KillFromItsOwnCallbackReturnsAndEndsTheTimer,
                            AKillFromOutsideAfterASelfKillWaitsForThatCallback,
                            TwoTimersAreIndependent);

}  // namespace timercontract

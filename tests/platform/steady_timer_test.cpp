// The steady-clock timer backend: the timer contract at its limits, then what is its own: the
// ids, making up missed deadlines, and teardown.
// Waits are bounded and generous; nothing here measures accuracy.
#include "posix/SteadyTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "TimerContract.h"

namespace timercontract {

template <>
struct Limits<platform::SteadyTimerService> {
  static constexpr std::uint32_t kPeriodMs = 5;
  static constexpr std::uint32_t kBusyMs = 50;
  static constexpr std::uint32_t kQuietMs = 60;  // a dozen periods
};

INSTANTIATE_TYPED_TEST_SUITE_P(Steady, TimerContract, platform::SteadyTimerService);

}  // namespace timercontract

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using timercontract::countTick;
using timercontract::waitFor;
using SlowTicks = timercontract::SlowTicks<SteadyTimerService>;

TEST(SteadyTimer, IdsAreNonzeroAndNeverReused) {
  std::set<std::uint32_t> seen;
  std::atomic<int> ticks{0};
  SteadyTimerService first;
  SteadyTimerService second;
  for (int round = 0; round < 3; ++round) {
    for (SteadyTimerService* service : {&first, &second}) {
      const std::uint32_t id = service->start(50, countTick, &ticks);
      ASSERT_NE(id, 0u);
      EXPECT_TRUE(seen.insert(id).second) << "id " << id << " given twice";
      if (round != 1) service->kill(id);  // leave some running, kill others
    }
  }
}

TEST(SteadyTimer, MissedDeadlinesAreMadeUpUpToALimit) {
  const Clock::time_point origin{};
  const auto at = [origin](int periods) { return origin + periods * 20ms; };
  const struct {
    int served;  // the deadline just served, in periods
    int now;
    int next;
  } cases[] = {
      {1, 1, 2},      // on time
      {1, 5, 2},      // behind: the next deadline is already due, so it runs at once
      {1, 51, 2},     // as far behind as is made up
      {1, 52, 3},     // further: the oldest are dropped
      {1, 1001, 952},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(SteadyTimerService::nextDeadline(at(c.served), at(c.now), 20ms), at(c.next));
  }
  static_assert(SteadyTimerService::kMostMadeUp == 50, "the table assumes 50");
}

// However the ticks are made up, none comes before its own deadline.
TEST(SteadyTimer, OverrunNeverRunsAhead) {
  struct Overrun {
    std::atomic<int> ticks{0};
    static void tick(void* user) {
      if (++static_cast<Overrun*>(user)->ticks == 1) std::this_thread::sleep_for(100ms);
    }
  } overrun;
  constexpr auto period = 10ms;
  SteadyTimerService service;
  const Clock::time_point before = Clock::now();
  const std::uint32_t id = service.start(10, Overrun::tick, &overrun);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitFor([&] { return overrun.ticks >= 3; }));
  std::this_thread::sleep_for(100ms);
  service.kill(id);
  const int ticks = overrun.ticks;
  const auto periods = (Clock::now() - before) / period;
  EXPECT_LE(ticks, periods);
}

TEST(SteadyTimer, DestructorStopsRunningTimers) {
  std::atomic<int> ticks{0};
  SlowTicks slow;
  {
    SteadyTimerService service;
    ASSERT_NE(service.start(5, countTick, &ticks), 0u);
    ASSERT_NE(service.start(5, SlowTicks::tick, &slow), 0u);
    ASSERT_TRUE(waitFor([&] { return ticks >= 2 && slow.entered >= 1; }));
  }
  const int ticksAfter = ticks;
  const int enteredAfter = slow.entered;
  EXPECT_EQ(slow.left.load(), enteredAfter);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks.load(), ticksAfter);
  EXPECT_EQ(slow.entered.load(), enteredAfter);
}

}  // namespace
}  // namespace platform

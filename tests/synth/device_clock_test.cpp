// The audio port's clock against a driver simulated on a controlled clock: a device that plays
// exactly 44,100 frames a second for half an hour, a driver that asks for them on time, late or
// after a stall, and the frame on which a message for each moment of a click song lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "DeviceClock.h"

namespace {

using synth::DeviceClock;
using Clock = DeviceClock::Clock;

constexpr double kRate = 44100;
constexpr std::uint64_t kPeriod = 1024;
constexpr int kSongMinutes = 30;
constexpr std::int64_t kStallAtMs = 10 * 60 * 1000;
constexpr std::int64_t kStallMs = 200;

Clock::time_point at(double ms) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms)));
}

struct Driver {
  std::string name;
  // How late the driver asks for period k, in ms.
  std::function<double(std::uint64_t k)> lateMs;
  bool stalls;
};

void PrintTo(const Driver& driver, std::ostream* out) { *out << driver.name; }

// The same sequence on every run: no randomness of the machine.
double scatter(std::uint64_t k) { return static_cast<double>((k * 2654435761u) % 1000) / 1000; }

// Woken up to 3 ms late, but on time now and then, as on a busy machine.
double lateWakeups(std::uint64_t k) { return k % 8 == 0 ? 0.0 : 3 * scatter(k); }

class DeviceClockTest : public ::testing::TestWithParam<Driver> {};

// Song time T (ms) is sent on the sequencer's 20 ms tick that passes it, asking for the moment
// T plus a fixed latency. On time the device asks for the frames from f on at f / rate, so the
// moment m is heard from frame m * rate + one period on; after a stall of the device, that much
// later.
TEST_P(DeviceClockTest, AMessageLandsOnItsMomentsFrameForHalfAnHour) {
  const Driver& driver = GetParam();
  DeviceClock clock(kRate, kPeriod);
  const double latencyMs = 20;
  const double songStartMs = 1000;
  std::uint64_t k = 0;
  double lastAskMs = 0;
  int checked = 0;
  for (std::int64_t song = 300; song < kSongMinutes * 60 * 1000; song += 150) {
    const double sendMs = songStartMs + static_cast<double>((song + 19) / 20 * 20);
    // The driver asks for every period due by the moment the message is sent.
    for (;; ++k) {
      const double dueMs = static_cast<double>(k * kPeriod) * 1000 / kRate;
      const bool stalled = driver.stalls && dueMs >= kStallAtMs;
      const double askMs = std::max(lastAskMs, dueMs + (stalled ? kStallMs : 0) + driver.lateMs(k));
      if (askMs > sendMs) break;
      clock.asked(at(askMs), k * kPeriod, kPeriod);
      lastAskMs = askMs;
    }
    const double momentMs = songStartMs + static_cast<double>(song) + latencyMs;
    const bool afterStall = driver.stalls && momentMs >= kStallAtMs;
    // A stall shows at the first callback after it; the messages sent in between cannot know.
    if (afterStall && momentMs < kStallAtMs + kStallMs + 1000) continue;
    const double heardMs = momentMs - (afterStall ? kStallMs : 0);
    const auto expected = static_cast<std::int64_t>(std::llround(heardMs * kRate / 1000)) +
                          static_cast<std::int64_t>(kPeriod);
    const auto landed = static_cast<std::int64_t>(clock.frameAt(at(momentMs)));
    ASSERT_NEAR(landed, expected, 1) << driver.name << ": song time " << song << " ms";
    ++checked;
  }
  EXPECT_GT(checked, kSongMinutes * 60 * 1000 / 150 - 20);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DeviceClockTest,
    ::testing::Values(
        Driver{"on_time", [](std::uint64_t) { return 0.0; }, false},
        Driver{"late_wakeups", lateWakeups, false},
        // At minute 10 nothing asks for 200 ms: the device runs dry and plays the rest later.
        Driver{"stall", lateWakeups, true}),
    [](const ::testing::TestParamInfo<Driver>& info) { return info.param.name; });

TEST(DeviceClock, NeverMapsBeforeTheFramesAlreadyAskedFor) {
  DeviceClock clock(kRate, kPeriod);
  clock.asked(at(1000), 0, kPeriod);
  clock.asked(at(1000 + 1000.0 * kPeriod / kRate), kPeriod, kPeriod);
  EXPECT_EQ(clock.frameAt(at(0)), 2 * kPeriod);
  EXPECT_EQ(clock.asked(), 2 * kPeriod);
}

}  // namespace

// The audio port's clock against a driver simulated on a controlled clock: a device that plays
// at its own pace (44,100 frames a second, or a little off) for half an hour, a driver that asks
// for them on time, late, after a stall or before the device starts, and the frame on which a
// message for each moment of a click song lands.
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
// Closer than the synthesizer's own blocks of 64 frames: a clock that runs at the nominal rate
// instead of the device's is further off than this within seconds.
constexpr std::int64_t kFramesOff = 4;
// In the song's first 300 ms the clock may not yet have seen a callback on time: it is off by
// no more than the callbacks are late (3 ms), but not by how late the device started.
constexpr double kStartMs = 300;
constexpr std::int64_t kFramesOffAtStart = 133;
constexpr int kSongMinutes = 30;
constexpr double kStallAtMs = 10 * 60 * 1000;
// How soon after a stall has shown the messages land on the frames the device now plays.
constexpr double kFollowsStallMs = 250;

Clock::time_point at(double ms) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms)));
}

struct Driver {
  std::string name;
  // How late the driver asks for period k, in ms.
  std::function<double(std::uint64_t k)> lateMs;
  // At minute 10 nothing asks for this long: the device runs dry and plays the rest later.
  double stallMs = 0;
  // The frames the device really plays in a second of the steady clock.
  double rate = kRate;
  std::uint64_t period = kPeriod;
  // How long after the driver's first callback the device starts playing.
  double startsAfterMs = 0;
  // How far the end of a callback's frames is ahead of the frame the device plays then: two
  // periods, or a stream that holds many writes. The callbacks that fill it come at once.
  std::uint64_t ahead = 2 * kPeriod;
};

void PrintTo(const Driver& driver, std::ostream* out) { *out << driver.name; }

// The same sequence on every run: no randomness of the machine.
double scatter(std::uint64_t k) { return static_cast<double>((k * 2654435761u) % 1000) / 1000; }

// Woken up to 3 ms late, but on time every fourth callback (93 ms), as on a busy machine.
double lateWakeups(std::uint64_t k) { return k % 4 == 0 ? 0.0 : 3 * scatter(k); }

class DeviceClockTest : public ::testing::TestWithParam<Driver> {};

// Song time T (ms), from the device's opening on, is sent on the sequencer's 20 ms tick that
// passes it, asking for the moment T plus a fixed latency. The callbacks that fill the device
// come at once; then the device asks for the frames up to f when it starts playing frame
// f - ahead, so the moment m is heard from frame (m - start) * rate + ahead on; after a stall of
// the device, that much later.
TEST_P(DeviceClockTest, AMessageLandsOnItsMomentsFrameForHalfAnHour) {
  const Driver& driver = GetParam();
  DeviceClock clock(kRate, driver.ahead - driver.period);
  const double latencyMs = 20;
  const auto period = static_cast<double>(driver.period);
  std::uint64_t k = 0;
  double lastAskMs = 0;
  int checked = 0;
  for (std::int64_t song = 60; song < kSongMinutes * 60 * 1000; song += 150) {
    const double sendMs = static_cast<double>((song + 19) / 20 * 20);
    // The driver asks for every period due by the moment the message is sent.
    for (;; ++k) {
      const double aheadOfDevice =
          static_cast<double>(k + 1) * period - static_cast<double>(driver.ahead);
      const double dueMs =
          aheadOfDevice <= 0 ? 0 : driver.startsAfterMs + aheadOfDevice * 1000 / driver.rate;
      const double stallMs = dueMs >= kStallAtMs ? driver.stallMs : 0;
      const double askMs = k == 0 ? 0 : std::max(lastAskMs, dueMs + stallMs + driver.lateMs(k));
      if (askMs > sendMs) break;
      clock.asked(at(askMs), k * driver.period, driver.period);
      lastAskMs = askMs;
    }
    const double momentMs = static_cast<double>(song) + latencyMs;
    const double stallMs = momentMs >= kStallAtMs ? driver.stallMs : 0;
    // A stall shows at the first callback after it; the messages sent in between cannot know.
    if (stallMs > 0 && momentMs < kStallAtMs + stallMs + kFollowsStallMs) continue;
    const double heardMs = momentMs - driver.startsAfterMs - stallMs;
    const auto expected = static_cast<std::int64_t>(std::llround(heardMs * driver.rate / 1000)) +
                          static_cast<std::int64_t>(driver.ahead);
    const auto landed = static_cast<std::int64_t>(clock.frameAt(at(momentMs)));
    ASSERT_NEAR(landed, expected, song < kStartMs ? kFramesOffAtStart : kFramesOff)
        << driver.name << ": song time " << song << " ms";
    ++checked;
  }
  EXPECT_GT(checked, kSongMinutes * 60 * 1000 / 150 - 20);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DeviceClockTest,
    ::testing::Values(
        Driver{"on_time", [](std::uint64_t) { return 0.0; }, false},
        Driver{"late_wakeups", lateWakeups},
        Driver{"stall", lateWakeups, 200},
        // Dry for less than a period: no later than late wake-ups can be.
        Driver{"short_stall", lateWakeups, 15},
        // A virtual sink that plays 256 frames every 5,804 us (the block's length cut to whole
        // microseconds), and a device whose crystal is 100 ppm slow.
        Driver{"fast_device", lateWakeups, 0, 256 * 1e6 / 5804},
        Driver{"slow_device", lateWakeups, 0, kRate * (1 - 100e-6)},
        // Falling behind the nominal rate in steps of 64 frames: a window full of callbacks.
        Driver{"slow_device_small_periods", lateWakeups, 0, kRate * (1 - 100e-6), 64},
        // The stream opens, and the device starts 15 ms later: the first callback is early.
        Driver{"starts_after_opening", lateWakeups, 0, kRate, kPeriod, 15},
        // Our own stream to the sound server: writes of 256 frames into a stream of 2048, eight
        // at once to fill it; the sink starts 20 ms after, and runs fast.
        Driver{"small_writes_into_a_long_stream", lateWakeups, 0, 256 * 1e6 / 5804, 256, 20,
               2048}),
    [](const ::testing::TestParamInfo<Driver>& info) { return info.param.name; });

TEST(DeviceClock, NeverMapsBeforeTheFramesAlreadyAskedFor) {
  DeviceClock clock(kRate, kPeriod);
  clock.asked(at(1000), 0, kPeriod);
  clock.asked(at(1000 + 1000.0 * kPeriod / kRate), kPeriod, kPeriod);
  EXPECT_EQ(clock.frameAt(at(0)), 2 * kPeriod);
  EXPECT_EQ(clock.asked(), 2 * kPeriod);
}

}  // namespace

// The multimedia timer backend: the timer contract at this platform's limits (a coarser
// period, and callbacks that are slow by its measure).
#include <gtest/gtest.h>

#include "MultimediaTimer.h"
#include "TimerContract.h"

namespace timercontract {

template <>
struct Limits<platform::MultimediaTimer> {
  static constexpr std::uint32_t kPeriodMs = 20;
  static constexpr std::uint32_t kBusyMs = 150;
  static constexpr std::uint32_t kQuietMs = 100;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Multimedia, TimerContract, platform::MultimediaTimer);

}  // namespace timercontract

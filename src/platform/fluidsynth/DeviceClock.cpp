// The audio device's position estimated from its driver's callbacks.
#include "DeviceClock.h"

#include <cmath>

namespace synth {

double DeviceClock::framesSinceOrigin(Clock::time_point moment) const {
  return std::chrono::duration<double>(moment - origin_).count() * rate_;
}

void DeviceClock::asked(Clock::time_point now, std::uint64_t first, std::uint64_t count) {
  if (lead_.empty()) origin_ = now;
  asked_ = first + count;
  const Lead lead{now, static_cast<double>(asked_) - framesSinceOrigin(now)};
  if (!lead_.empty() && lead.frames < lead_.front().frames - static_cast<double>(bufferFrames_))
    lead_.clear();
  while (!lead_.empty() && lead_.back().frames <= lead.frames) lead_.pop_back();
  lead_.push_back(lead);
  while (lead_.front().at + kWindow < now) lead_.pop_front();
}

std::uint64_t DeviceClock::frameAt(Clock::time_point moment) const {
  const double frame = lead_.front().frames + framesSinceOrigin(moment);
  if (frame <= static_cast<double>(asked_)) return asked_;
  return static_cast<std::uint64_t>(std::llround(frame));
}

}  // namespace synth

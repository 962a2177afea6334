// The audio device's position estimated from its driver's callbacks.
#include "DeviceClock.h"

#include <cmath>

namespace synth {

double DeviceClock::framesSinceOrigin(Clock::time_point moment) const {
  return std::chrono::duration<double>(moment - origin_).count() * rate_;
}

void DeviceClock::popFront() {
  first_ = (first_ + 1) % kMostCallbacks;
  --count_;
}

void DeviceClock::pushBack(const Lead& lead) {
  if (count_ == kMostCallbacks) popFront();
  leads_[(first_ + count_) % kMostCallbacks] = lead;
  ++count_;
}

void DeviceClock::asked(Clock::time_point now, std::uint64_t first, std::uint64_t count) {
  if (callbacks_++ == 0) origin_ = now;
  // The callbacks that fill the device's buffer come at once as the stream opens, before the
  // device plays anything, so they say nothing of its pace: the first one after replaces them.
  if (!paced_ && first > bufferFrames_) {
    paced_ = true;
    count_ = 0;
  }
  asked_ = first + count;
  const Lead lead{now, static_cast<double>(asked_) - framesSinceOrigin(now)};
  if (count_ > 0 && lead.frames < front().frames - static_cast<double>(bufferFrames_)) count_ = 0;
  while (count_ > 0 && back().frames <= lead.frames) --count_;
  pushBack(lead);
  while (front().at + kWindow < now) popFront();
}

std::uint64_t DeviceClock::frameAt(Clock::time_point moment) const {
  const double frame = front().frames + framesSinceOrigin(moment);
  if (frame <= static_cast<double>(asked_)) return asked_;
  return static_cast<std::uint64_t>(std::llround(frame));
}

}  // namespace synth

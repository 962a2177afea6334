// Where the audio device is, in frames, at a moment of the steady clock: learnt from the moments
// at which its driver asks for frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace synth {

// A driver asks for the next frames once the device has room for them, and it never asks early,
// only late (its thread woken late, its server busy). So the callback least late in the last
// kWindow tells where the device is; the latest one alone moves every message by however late
// that callback happened to be. A callback later than the device's buffer lasts means the device
// ran dry and plays all that follows later: the clock starts afresh from it.
class DeviceClock {
 public:
  using Clock = std::chrono::steady_clock;

  // bufferFrames: what the device holds beyond the frames being asked for.
  DeviceClock(double framesPerSecond, std::uint64_t bufferFrames)
      : rate_(framesPerSecond), bufferFrames_(bufferFrames) {}

  // The driver asks, at `now`, for `count` frames from `first` on.
  void asked(Clock::time_point now, std::uint64_t first, std::uint64_t count);
  // The end of the frames asked for so far.
  std::uint64_t asked() const { return asked_; }
  // Whether the driver has asked at all.
  bool started() const { return !lead_.empty(); }
  // The first frame that no callback has asked for yet at `moment`, had every callback come on
  // time: the frame on which a message for that moment starts to be heard, before any latency.
  // Never before the frames already asked for. Only after started().
  std::uint64_t frameAt(Clock::time_point moment) const;

  static constexpr Clock::duration kWindow = std::chrono::milliseconds(500);

 private:
  struct Lead {
    Clock::time_point at;
    double frames;  // the callback's end frame less the frames the clock ran since origin_
  };
  double framesSinceOrigin(Clock::time_point moment) const;

  const double rate_;
  const std::uint64_t bufferFrames_;
  Clock::time_point origin_;
  // Rising in time, falling in lead: the front is the largest lead within kWindow.
  std::deque<Lead> lead_;
  std::uint64_t asked_ = 0;  // the end of the frames asked for so far
};

}  // namespace synth

// Where the audio device is, in frames, at a moment of the steady clock: learnt from the moments
// at which its driver asks for frames.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace synth {

// A driver asks for the next frames once the device has room for them, and it never asks early,
// only late (its thread woken late, its server busy). So the callback least late in the last
// kWindow tells where the device is; the latest one alone moves every message by however late
// that callback happened to be. A callback later than the device's buffer lasts means the device
// ran dry and plays all that follows later: the clock starts afresh from it. A shorter dry spell
// shows only as callbacks that stay later: the window is short (four periods of 1024 frames)
// so that the clock follows within it.
//
// The device keeps its own pace, which is not exactly the nominal rate (a virtual sink that
// counts whole microseconds per block runs 0.02 % fast): between callbacks the clock runs at the
// nominal rate, but each callback puts it back on the device's pace.
//
// The audio thread calls asked(): nothing here allocates.
class DeviceClock {
 public:
  using Clock = std::chrono::steady_clock;

  // bufferFrames: what the device holds beyond the frames being asked for.
  DeviceClock(double framesPerSecond, std::uint64_t bufferFrames)
      : rate_(framesPerSecond), bufferFrames_(bufferFrames) {}

  // Before the first callback: the driver's buffer is known only once it is open.
  void setBufferFrames(std::uint64_t frames) { bufferFrames_ = frames; }
  // The driver asks, at `now`, for `count` frames from `first` on.
  void asked(Clock::time_point now, std::uint64_t first, std::uint64_t count);
  // The end of the frames asked for so far.
  std::uint64_t asked() const { return asked_; }
  // Whether the driver has asked at all.
  bool started() const { return callbacks_ > 0; }
  // The first frame that no callback has asked for yet at `moment`, had every callback come on
  // time: the frame on which a message for that moment starts to be heard, before any latency.
  // Never before the frames already asked for. Only after started().
  std::uint64_t frameAt(Clock::time_point moment) const;

  static constexpr Clock::duration kWindow = std::chrono::milliseconds(100);
  // Callbacks remembered at most: a window's worth at 64 frames a callback. When more come,
  // the oldest is forgotten first.
  static constexpr std::size_t kMostCallbacks = 128;

 private:
  struct Lead {
    Clock::time_point at;
    double frames;  // the callback's end frame less the frames the clock ran since origin_
  };
  double framesSinceOrigin(Clock::time_point moment) const;
  const Lead& front() const { return leads_[first_]; }
  const Lead& back() const { return leads_[(first_ + count_ - 1) % kMostCallbacks]; }
  void popFront();
  void pushBack(const Lead& lead);

  const double rate_;
  std::uint64_t bufferFrames_;
  Clock::time_point origin_;
  // Rising in time, falling in lead: the front is the largest lead within kWindow. A ring of
  // count_ leads from first_ on.
  std::array<Lead, kMostCallbacks> leads_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::uint64_t callbacks_ = 0;
  bool paced_ = false;       // a callback past the frames that fill the buffer has come
  std::uint64_t asked_ = 0;  // the end of the frames asked for so far
};

}  // namespace synth

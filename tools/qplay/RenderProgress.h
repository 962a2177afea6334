// How far a render into a file has come, as `progress N %` lines in line mode: a few a second
// at most, however fast the song renders.
#pragma once

#include <cstdint>
#include <string>

namespace qplay {

// "progress 42 %": the share of the song's length that the position has passed, rounded down,
// so that 100 % is only ever its end.
std::string progressLine(std::int32_t positionMs, std::int32_t lengthMs);

class RenderProgress {
 public:
  static constexpr std::int64_t kIntervalMs = 500;

  // `startMs` is the wall clock when the render began; the first line waits one interval.
  explicit RenderProgress(std::int64_t startMs) : lastMs_(startMs) {}

  // The line to print at wall time `nowMs`, or empty: too soon after the last one, the same
  // figure as the last one, or a song of no known length.
  std::string update(std::int32_t positionMs, std::int32_t lengthMs, std::int64_t nowMs);
  // The song played to its end: "progress 100 %" unless that was the last line printed.
  std::string finish();

 private:
  std::int64_t lastMs_;
  std::string last_;
};

}  // namespace qplay

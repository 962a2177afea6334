// Progress lines of a render into a file.
#include "RenderProgress.h"

#include <algorithm>

namespace qplay {

// Widened to 64 bits so that position * 100 cannot overflow on songs past about six hours; the
// clamp keeps the figure within 0 to 100, e.g. 30000 of 120000 ms gives "progress 25 %".
std::string progressLine(std::int32_t positionMs, std::int32_t lengthMs) {
  if (lengthMs <= 0) return {};
  const std::int64_t position = std::clamp<std::int64_t>(positionMs, 0, lengthMs);
  return "progress " + std::to_string(position * 100 / lengthMs) + " %";
}

std::string RenderProgress::update(std::int32_t positionMs, std::int32_t lengthMs, std::int64_t nowMs) {
  // The clock and the last figure move only when a line is returned, so a repeated figure does not
  // restart the interval.
  if (nowMs - lastMs_ < kIntervalMs) return {};
  std::string line = progressLine(positionMs, lengthMs);
  if (line.empty() || line == last_) return {};
  lastMs_ = nowMs;
  last_ = line;
  return line;
}

std::string RenderProgress::finish() {
  // One of one is how "progress 100 %" is made.
  std::string line = progressLine(1, 1);
  if (line == last_) return {};
  last_ = line;
  return line;
}

}  // namespace qplay

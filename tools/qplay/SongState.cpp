// Helpers every view uses on the song state: the wipe's progress, texts made one row.
#include "SongState.h"

#include <algorithm>

namespace qplay {

namespace {

constexpr std::uint32_t kLongestWipeMs = 3000;
// The engine and the look-ahead round their millisecond times each their own way.
constexpr std::uint32_t kSameTimeMs = 2;

}  // namespace

double syllableShare(std::uint32_t cueTime, std::int32_t position,
                     const std::vector<std::uint32_t>& lyricTimes) {
  const auto next = std::upper_bound(lyricTimes.begin(), lyricTimes.end(), cueTime + kSameTimeMs);
  if (next == lyricTimes.end()) return 1.0;
  const std::uint32_t span = std::min(*next - cueTime, kLongestWipeMs);
  const double share = (static_cast<double>(position) - cueTime) / span;
  return std::clamp(share, 0.0, 1.0);
}

std::string singleRow(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += " \xC2\xB7 ";  // middle dot
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qplay

// The desktop window's rows as shares of its height, and where a long lyric line is broken.
#include "WindowLayout.h"

#include <algorithm>

namespace qplay {

// Sizes below 1 are raised to 1, and each side keeps a margin of a 25th of the width: a width of
// 1000 gives a margin of 40 and rows 920 wide.
WindowLayout layoutWindow(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  const int margin = width / 25;
  const int inner = std::max(width - 2 * margin, 1);
  // A row from `top` to `top + size`, both shares of the height.
  auto row = [&](double top, double size) {
    // Top and size are truncated to whole pixels, with the size at least 1: at a height of 600,
    // the title row starts at 12 and is 42 tall.
    return Box{margin, static_cast<int>(top * height), inner,
               std::max(static_cast<int>(size * height), 1)};
  };
  WindowLayout layout;
  layout.title = row(0.02, 0.07);
  layout.info = row(0.095, 0.045);
  layout.line = row(0.24, 0.15);
  layout.next = row(0.42, 0.11);
  layout.bar = row(0.63, 0.035);
  layout.clock = row(0.675, 0.04);
  layout.meter = row(0.74, 0.10);
  layout.controls = row(0.86, 0.04);
  layout.notice = row(0.905, 0.04);
  layout.keys = row(0.955, 0.035);
  return layout;
}

Box fitInto(const Box& box, int textW, int textH, Align align) {
  textW = std::max(textW, 1);
  textH = std::max(textH, 1);
  // Never above 1, so text is only shrunk: text 400x40 in a box 200x50 gets scale 0.5, giving
  // 200x20 placed 15 down.
  const double scale =
      std::min({1.0, static_cast<double>(box.w) / textW, static_cast<double>(box.h) / textH});
  Box out;
  // The min keeps float rounding from ever giving a size past the box.
  out.w = std::min(box.w, static_cast<int>(textW * scale));
  out.h = std::min(box.h, static_cast<int>(textH * scale));
  out.y = box.y + (box.h - out.h) / 2;
  switch (align) {
    case Align::Left:
      out.x = box.x;
      break;
    case Align::Centre:
      out.x = box.x + (box.w - out.w) / 2;
      break;
    case Align::Right:
      out.x = box.x + box.w - out.w;
      break;
  }
  return out;
}

std::size_t lineBreak(std::string_view line, const std::function<int(std::string_view)>& width) {
  std::size_t best = std::string_view::npos;
  int bestLonger = 0;
  for (std::size_t at = line.find(' '); at != std::string_view::npos; at = line.find(' ', at + 1)) {
    const std::string_view first = line.substr(0, at), second = line.substr(at + 1);
    if (first.find_first_not_of(' ') == std::string_view::npos ||
        second.find_first_not_of(' ') == std::string_view::npos)
      continue;  // a row of spaces alone
    const int longer = std::max(width(first), width(second));
    // Strictly shorter only, so on a tie the earlier space wins.
    if (best == std::string_view::npos || longer < bestLonger) {
      best = at;
      bestLonger = longer;
    }
  }
  return best;
}

}  // namespace qplay

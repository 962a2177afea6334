// Where each row of the desktop window goes, as shares of the window's size, so that the text
// scales with the window; and how a piece of text is fitted into its row, never cut.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace qplay {

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

struct WindowLayout {
  Box title, info;       // at the top
  Box line, next;        // the lyrics, large and centred; the title before the first line
  Box bar, clock;        // progress: a click on the bar seeks
  Box meter;             // the 20 bands
  Box controls, notice;  // tempo and key; failures and messages
  Box keys;
};

// The smallest window the layout is made for; the window does not let itself be made smaller.
inline constexpr int kMinWindowWidth = 240;
inline constexpr int kMinWindowHeight = 180;

WindowLayout layoutWindow(int width, int height);

enum class Align { Left, Centre, Right };

// Where text of `textW` x `textH` pixels goes in `box`: scaled down to fit when it is larger,
// never up, and placed by `align`, centred in height.
Box fitInto(const Box& box, int textW, int textH, Align align);

// A lyric line set smaller than this share of its row's size is broken over two rows instead.
inline constexpr double kSmallestLineShare = 0.5;

// Where a line too long for one row is broken in two: the space after which the longer of the
// two rows is shortest by `width`; npos when the line has no space between two words.
std::size_t lineBreak(std::string_view line, const std::function<int(std::string_view)>& width);

}  // namespace qplay

// One frame of qplay's screen, built as text with ANSI attributes and drawn over the last one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "SongState.h"

namespace qplay {

// Columns that UTF-8 text takes on a terminal, by the C library's width table (East Asian wide
// characters and emoji take two, combining marks none).
std::size_t displayWidth(std::string_view utf8);
// The longest start of the text that fits into `columns`, cut between characters.
std::string fitWidth(std::string_view utf8, std::size_t columns);
// The current lyric line in `columns`: when it is too long, the sung part loses its start (shown
// as an ellipsis) so that the point being sung stays in view, and the rest is cut at the edge.
std::pair<std::string, std::string> lyricWindow(const std::string& sung, const std::string& unsung,
                                                std::size_t columns);
// "m:ss" for milliseconds.
std::string clockText(std::int32_t milliseconds);

// The whole frame from the top-left corner: each row is cleared to its end and whatever stood
// below the last row is cleared, so that drawing it over the previous frame leaves no trace.
// Rows beyond `rows` are left out: writing past the bottom would scroll the screen.
std::string renderFrame(const SongState& frame, int columns, int rows = 1000);

// Attributes used on screen, named so tests can look for them.
inline constexpr std::string_view kSungStyle = "\x1b[1;33m";
inline constexpr std::string_view kDimStyle = "\x1b[2m";
inline constexpr std::string_view kBoldStyle = "\x1b[1m";
inline constexpr std::string_view kPlainStyle = "\x1b[0m";

}  // namespace qplay

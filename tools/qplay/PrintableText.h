// Names and texts as qplay prints them on any stream: nothing in them can move a terminal's
// cursor, change its colours or break a line, and bytes that are not UTF-8 stay visible.
#pragma once

#include <string>

namespace qplay {

// Control characters (C0, DEL and C1) and bytes outside valid UTF-8 as \xHH, a backslash as
// \\ and a line feed as \n; valid UTF-8 text stays as it is.
std::string printable(const std::string& text);

// printable() in double quotes, with the quote escaped too: a text in an event line.
std::string quoted(const std::string& text);

}  // namespace qplay

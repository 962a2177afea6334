// Laying out qplay's frame: text cut to the terminal's width, the progress bar and the meter.
#include "Screen.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qplay {

namespace {

// Decodes one UTF-8 character at `i` (the text is valid UTF-8: it went through the decoder).
char32_t decodeAt(std::string_view s, std::size_t& i) {
  // The lead byte gives the count of continuation bytes and the mask keeps its payload bits; e.g.
  // C3 A9 gives extra 1, code 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  const auto c = static_cast<unsigned char>(s[i]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  char32_t code = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
  ++i;
  while (extra-- > 0 && i < s.size()) code = (code << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return code;
}

// The C library's width table, the one terminals and shells on the same system use, read in a
// UTF-8 locale whatever the user's locale is.
int charWidth(char32_t c) {
  // C0, DEL and C1 controls count as no columns without asking the locale.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  // Made once for the process; when no "C.UTF-8" locale exists, every character counts as one
  // column.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8) return 1;
  // uselocale() switches only the calling thread's locale, and the previous one is put back after
  // the lookup.
  const locale_t previous = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(c));
  uselocale(previous);
  return width < 0 ? 1 : width;  // unassigned: terminals show one cell
}

// The longest end of the text that fits into `columns`, cut between characters.
std::string fitTail(std::string_view utf8, std::size_t columns) {
  // Each character's byte offset and width, then a walk from the end that adds widths while they
  // fit; e.g. "abc" in 2 columns starts at offset 1 and gives "bc", and a wide last character in 1
  // column gives nothing.
  std::vector<std::pair<std::size_t, std::size_t>> starts;  // byte offset, width
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t at = i;
    starts.emplace_back(at, static_cast<std::size_t>(charWidth(decodeAt(utf8, i))));
  }
  std::size_t width = 0;
  std::size_t from = utf8.size();
  for (auto it = starts.rbegin(); it != starts.rend() && width + it->second <= columns; ++it) {
    width += it->second;
    from = it->first;
  }
  return std::string(utf8.substr(from));
}

constexpr char kEllipsis[] = "\xE2\x80\xA6";

// Text cut to `columns`, with an ellipsis where something was left out.
std::string cutWithEllipsis(const std::string& text, std::size_t columns) {
  // One column is kept for the ellipsis: "abcdef" in 4 columns gives "abc" and the ellipsis.
  if (displayWidth(text) <= columns) return text;
  if (columns == 0) return {};
  return fitWidth(text, columns - 1) + kEllipsis;
}

std::string styled(std::string_view style, const std::string& text) {
  // Empty text gets no attributes, so blank rows carry no escape codes; the reset after the text
  // keeps the style from spreading into the rest of the row.
  if (text.empty()) return text;
  return std::string(style) + text + std::string(kPlainStyle);
}

std::string progressBar(std::int32_t position, std::int32_t length, int width) {
  // `width` counts the two brackets; under 3 there is no room for a single cell.
  if (width < 3) return {};
  const int inner = width - 2;
  int filled = 0;
  if (length > 0) {
    const double part = std::clamp(static_cast<double>(position) / length, 0.0, 1.0);
    // Rounded to the nearest cell: position 30000 of 120000 in width 22 gives 20 inner cells and
    // 0.25 * 20 = 5 filled; a length of 0 or less leaves all cells empty.
    filled = static_cast<int>(part * inner + 0.5);
  }
  std::string bar = "[";
  for (int i = 0; i < inner; ++i) bar += i < filled ? "\xE2\x96\x88" : "\xC2\xB7";  // block, dot
  return bar + "]";
}

}  // namespace

std::size_t displayWidth(std::string_view utf8) {
  std::size_t width = 0;
  // The sum of every character's width, so combining marks add nothing and wide characters two.
  for (std::size_t i = 0; i < utf8.size();) width += static_cast<std::size_t>(charWidth(decodeAt(utf8, i)));
  return width;
}

std::string fitWidth(std::string_view utf8, std::size_t columns) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t next = i;
    const std::size_t w = static_cast<std::size_t>(charWidth(decodeAt(utf8, next)));
    // Stops at the first character that does not fit, so a wide character is never split and
    // nothing after it is taken.
    if (width + w > columns) break;
    width += w;
    i = next;
  }
  return std::string(utf8.substr(0, i));
}

std::pair<std::string, std::string> lyricWindow(const std::string& sung, const std::string& unsung,
                                                std::size_t columns) {
  const std::size_t sungWidth = displayWidth(sung);
  if (sungWidth + displayWidth(unsung) <= columns) return {sung, unsung};
  // The singing point stays within the first two thirds; what was sung before it scrolls off.
  const std::size_t reach = std::max<std::size_t>(columns * 2 / 3, 1);
  std::string shownSung = sung;
  // The ellipsis plus a tail of reach - 1 columns keeps the sung part within reach columns.
  if (sungWidth > reach) shownSung = std::string(kEllipsis) + fitTail(sung, reach - 1);
  // Floored at zero when the sung part alone fills the row, leaving no room for the unsung part.
  const std::size_t left = columns - std::min(columns, displayWidth(shownSung));
  return {shownSung, cutWithEllipsis(unsung, left)};
}

std::string clockText(std::int32_t milliseconds) {
  // Negative times show as 0:00; minutes are not carried into hours, so 3725000 ms gives "62:05"
  // and 75500 ms gives "1:15".
  const std::int32_t seconds = std::max<std::int32_t>(milliseconds, 0) / 1000;
  char text[24];
  std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
  return text;
}

std::string renderFrame(const SongState& frame, int columns, int rowLimit) {
  // The last column stays empty: writing there makes some terminals wrap.
  const std::size_t width = static_cast<std::size_t>(std::max(columns - 1, 1));
  // The lyric margin is given only when at least 12 columns remain.
  const std::size_t indent = width >= 12 ? 2 : 0;
  auto fit = [&](const std::string& text, std::size_t indent = 0) {
    return fitWidth(singleRow(text), width > indent ? width - indent : 0);
  };
  std::vector<std::string> rows;
  rows.push_back(styled(kDimStyle, fit(frame.heading)));
  rows.push_back(styled(kBoldStyle, fit(frame.title)));
  rows.push_back(styled(kDimStyle, fit(frame.info)));
  // Blank rows stand in for the lyrics and the meter when they are off, so the rows below keep
  // their places from frame to frame.
  rows.emplace_back();
  if (frame.karaoke) {
    const auto [sung, unsung] =
        lyricWindow(singleRow(frame.sung), singleRow(frame.unsung), width - indent);
    const std::string margin(indent, ' ');
    rows.push_back(margin + styled(kSungStyle, sung) + unsung);
    rows.push_back(margin +
                   styled(kDimStyle, cutWithEllipsis(singleRow(frame.next), width - indent)));
  } else {
    rows.emplace_back();
    rows.emplace_back();
  }
  rows.emplace_back();
  // The shown position never passes the length, and a negative length counts as 0.
  const std::string times = clockText(std::min(frame.position, std::max(frame.length, 0))) + " / " +
                            clockText(frame.length);
  const std::string state = (frame.loading  ? ""
                             : frame.paused ? "\xE2\x8F\xB8 "
                                            : "\xE2\x96\xB6 ") +
                            frame.state;  // ⏸ or ▶
  // What is left after the state, the clock and the four spaces around the bar; the bar itself is
  // held to 60 columns.
  const int barWidth = static_cast<int>(width) - static_cast<int>(displayWidth(state) + times.size()) - 4;
  if (barWidth >= 3) {
    rows.push_back(fit(state + "  " + progressBar(frame.position, frame.length, std::min(barWidth, 60)) + "  " + times));
  } else {
    rows.push_back(fit(times + "  " + state));  // no room for the bar: the clock matters most
  }
  rows.emplace_back();
  if (frame.meter) {
    static const char* const eighths[] = {" ", "\xE2\x96\x81", "\xE2\x96\x82", "\xE2\x96\x83", "\xE2\x96\x84",
                                          "\xE2\x96\x85", "\xE2\x96\x86", "\xE2\x96\x87", "\xE2\x96\x88"};
    // Each band takes three columns, two cells and a space, so width / 3 bands fit, at most 20.
    const std::size_t bands = std::min<std::size_t>(20, width / 3);
    // The top row comes first, since rows are printed from the top down.
    for (int row = 2; row >= 0; --row) {
      std::string line;
      for (std::size_t b = 0; b < bands; ++b) {
        // Levels 0 to 25 are scaled to 0 to 24, three rows of eight eighths; e.g. 10 becomes 9: a
        // full bottom cell, one eighth in the middle row and nothing on top.
        const int level = std::clamp(frame.bands[b], 0, 25) * 24 / 25;
        const int cell = std::clamp(level - row * 8, 0, 8);
        line += eighths[cell];
        line += eighths[cell];
        line += ' ';
      }
      rows.push_back(line);
    }
  } else {
    rows.insert(rows.end(), 3, std::string());
  }
  rows.emplace_back();
  rows.push_back(fit(frame.controls));
  rows.push_back(fit(frame.notice));
  rows.push_back(styled(kDimStyle, fit(kKeyHelp)));
  // At least one row is kept; rows beyond the limit are dropped from the bottom, the key help
  // first.
  rows.resize(std::min(rows.size(), static_cast<std::size_t>(std::max(rowLimit, 1))));
  // The cursor goes home first; each row is cleared to its end and everything below the last one
  // at the end.
  std::string out = "\x1b[H";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += rows[i];
    out += "\x1b[K";
    // No line break after the last row, so the cursor never moves below it and the screen cannot
    // scroll.
    if (i + 1 < rows.size()) out += "\r\n";
  }
  out += "\x1b[J";
  return out;
}

}  // namespace qplay

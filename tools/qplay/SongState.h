// What every view of qplay shows of the song being played: the terminal screen, the lines of
// line mode and the desktop window all read this one state, built once per turn of the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qplay {

// Everything shown, already in UTF-8.
struct SongState {
  std::string heading;  // which source of how many
  std::string title;
  std::string info;
  bool module = false;
  bool karaoke = false;
  std::string sung, unsung;       // the current lyric line, split after the syllable being sung
  std::size_t syllableStart = 0;  // bytes of `sung` before the syllable being sung
  double syllableShare = 1.0;     // how much of that syllable the song has reached, 0 to 1
  std::string next;               // the line after it
  bool loading = false;
  bool paused = false;
  std::string state;  // playing, paused, downloading: each view adds its own sign
  std::int32_t position = 0;
  std::int32_t length = 0;
  bool meter = false;  // the MIDI engine has a meter, the module engine does not
  std::int32_t bands[20] = {};
  std::string controls;  // tempo and key, empty when the song has none
  std::string notice;
};

// How far the wipe has moved through the syllable cued at `cueTime`, 0 to 1, at song time
// `position`: it runs until the next syllable's time in `lyricTimes` (sorted), for at most a few
// seconds so that a line's last syllable does not creep through a long rest. Without a later
// time the syllable is sung whole at once.
double syllableShare(std::uint32_t cueTime, std::int32_t position,
                     const std::vector<std::uint32_t>& lyricTimes);

// Text for one row: a title's line breaks become a separator and other control characters spaces.
std::string singleRow(std::string_view text);

// The line of keys shown under every view.
inline constexpr char kKeyHelp[] =
    "space pause \xC2\xB7 \xE2\x86\x90/\xE2\x86\x92 seek 5 s \xC2\xB7 \xE2\x86\x91/\xE2\x86\x93 "
    "tempo \xC2\xB7 [ ] key "
    "\xC2\xB7 n next \xC2\xB7 p previous \xC2\xB7 q quit";

}  // namespace qplay

// The texts a MIDI file carries and when they fall, gathered before it plays: one charset for all
// of them, and the times that the karaoke wipe runs between.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qplay {

// The data of every text meta event (types 1 to 15) in the file's tracks, each followed by a
// line feed. What cannot be parsed ends the walk of its track.
std::string midiTexts(std::string_view file);

// midiTexts of the file at `path`; empty when it cannot be read.
std::string midiFileTexts(const std::string& path);

// The song times in ms of the lyric and text events that are not tags ("@..."), in order: where
// the syllables fall, read ahead so that a wipe knows when the next one comes. Empty for files
// that count time in time code frames.
std::vector<std::uint32_t> lyricTimes(std::string_view file);
std::vector<std::uint32_t> midiFileLyricTimes(const std::string& path);

}  // namespace qplay

// The texts a MIDI file carries, gathered before it plays so that one charset can be chosen for
// all of them.
#pragma once

#include <string>
#include <string_view>

namespace qplay {

// The data of every text meta event (types 1 to 15) in the file's tracks, each followed by a
// line feed. What cannot be parsed ends the walk of its track.
std::string midiTexts(std::string_view file);

// midiTexts of the file at `path`; empty when it cannot be read.
std::string midiFileTexts(const std::string& path);

}  // namespace qplay

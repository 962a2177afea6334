// qplay's command line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qplay {

struct Options {
  std::vector<std::string> sources;
  std::string out;      // --out DEVICE; empty: the default devices, with the WAV fallback
  std::string charset;  // --charset NAME; empty: guessed per song
  int tempoPercent = 100;
  int repeat = 1;                // times through the list; 0: until the listener quits
  std::int32_t startMs = 0;      // --start: where each song begins
  bool force = false;            // output files may replace existing ones
  bool lines = false;            // one line per event even on a terminal
  bool window = false;           // also show the song in a desktop window
  bool help = false;
  bool version = false;
};

// False with `error` set when the arguments make no sense. Options take their value as the next
// argument or after "=" (--tempo=50).
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// "90", "1:30", "1:02:03" or "12.5" seconds; -1 when it is none of those.
std::int32_t parseTime(const std::string& text);

extern const char* const kUsage;

// The engines' device variables for an --out value: QMID_MIDI_OUT first, then QMOD_AUDIO.
std::pair<std::string, std::string> outputDevices(const std::string& out);

// The usage error status; a source that fails makes the status 1.
inline constexpr int kUsageStatus = 2;

}  // namespace qplay

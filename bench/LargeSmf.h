// A large, dense, deterministic Standard MIDI File built in memory, for measuring the reader:
// a tempo track plus many note tracks with the usual mix of channel messages, system
// exclusive and lyrics, in one of several track layouts. The same options give the same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

enum class Layout {
  Grid,        // 50 tracks whose events share the ticks of a 32nd-note grid
  Humanized,   // 50 tracks, each a few ticks off the grid, so that almost no two share a tick
  ManyTracks,  // 255 tracks (the most a song may have) on the grid
  OneTrack,    // the grid song folded into a single track (format 0)
  Karaoke,     // 51 tracks: tempo changes off the note grid, a words track of its own, note
               // tracks on ticks of their own, a complete system exclusive every few dozen notes
};

constexpr Layout kLayouts[] = {Layout::Grid, Layout::Humanized, Layout::ManyTracks,
                               Layout::OneTrack, Layout::Karaoke};
const char* layoutName(Layout layout);
// False for a name that is not a layout's.
bool layoutNamed(const char* name, Layout& layout);

struct LargeSmfOptions {
  Layout layout = Layout::Grid;
  // Track 1 holds the tempo map; the others are note tracks. 0: the layout's own count.
  int tracks = 0;
  // Song length in 4/4 bars; 0: the layout's own, about 11 MB and 3.5 million events.
  std::uint32_t bars = 0;
  std::uint64_t seed = 0x5EED0F5A11ADu;
};

struct LargeSmf {
  std::vector<std::uint8_t> bytes;
  // Every event written, end-of-track included; a reader that reports each of them once
  // reports this many.
  std::uint64_t events = 0;
  std::uint64_t tempoChanges = 0;
  std::uint32_t lengthTicks = 0;
};

LargeSmf makeLargeSmf(const LargeSmfOptions& options = {});

}  // namespace bench

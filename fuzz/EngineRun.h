// One run of the MIDI engine over a fuzz input, on the fake platform: the song is loaded, its
// information text taken at several buffer sizes, a few seeks made and ticks played through
// the recording output; the run traps as soon as a promise a host relies on is broken
// (records well formed, cues inside the tables, texts zero-terminated, seeks inside the song).
//
// Input: one configuration byte, then the song. The byte's low two bits give the number of seeks
// (their times are the song's last bytes), the next three the number of ticks played after each
// (times 8, plus 1). A song over kMaxSong bytes is played as its slice (sliceSong), so that a
// large real song is tested too and costs no more than a small one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace enginefuzz {

constexpr std::size_t kMaxSong = 64 * 1024;

// At most kMaxSong bytes of the song: its chunks in order, each cut to a fair share with its
// length field made to match, so that every track still starts as written; the first kMaxSong
// bytes where the song does not open with a header chunk.
std::vector<std::uint8_t> sliceSong(const std::uint8_t* song, std::size_t size);

void run(const std::uint8_t* data, std::size_t size);

}  // namespace enginefuzz

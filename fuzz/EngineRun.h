// One run of the MIDI engine over a fuzz input, on the fake platform: the song is loaded, its
// information text taken at several buffer sizes, a few seeks made and ticks played through
// the recording output; the run traps as soon as a promise a host relies on is broken
// (records well formed, cues inside the tables, texts zero-terminated, seeks inside the song).
//
// Input: one configuration byte, then the song (at most kMaxSong bytes; longer inputs are
// skipped). The byte's low two bits give the number of seeks (their times are the song's last
// bytes), the next three the number of ticks played after each (times 8, plus 1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace enginefuzz {

constexpr std::size_t kMaxSong = 64 * 1024;

void run(const std::uint8_t* data, std::size_t size);

}  // namespace enginefuzz

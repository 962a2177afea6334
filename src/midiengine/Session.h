// A song's life: the library's one engine object and play mode, Play and the unload, and the
// download thread with the lock and the flag that keep it apart from them (docs/threads.md).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "MidiEngine.h"

namespace qmid {

// With its terminating zero; a longer URL is refused before any thread starts.
constexpr std::size_t kUrlField = 512;

MidiEngine& theEngine();
std::atomic<std::int32_t>& playMode();
std::atomic<std::int32_t>& callerId();

std::int32_t play(platform::WindowHandle window, const char* source, std::int32_t caller);
std::int32_t beginSong(platform::WindowHandle window, const char* source);
// Stops the sequencer, breaks and waits for a download, releases the song store and leaves
// MCI_MODE_NOT_READY.
void unloadSong();
// Stop: the sequencer's own stop, then the unload (the player sees the stop cues twice).
void stopSong();

// True from a download's hand-off until its thread is done with the song store and the
// sequencer; the exports that read or change them do nothing meanwhile.
bool downloadPending();
// True while a download thread has not been waited for.
bool downloadThreadHeld();

}  // namespace qmid

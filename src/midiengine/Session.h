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

// Play: only in MCI_MODE_NOT_READY; unloads what was left, opens the output and loads and
// starts a file, or hands a URL to the download thread (QMID_LOADING).
std::int32_t play(platform::WindowHandle window, const char* source, std::int32_t caller);
// Stop: the sequencer's own stop, then the unload, which stops the sequencer again (the player
// sees the stop cues twice), breaks and joins a download, releases the song store and leaves
// MCI_MODE_NOT_READY.
void stopSong();

// The library's unload: cancels a running download and waits for its thread, leaving the song
// and the mode as they are.
void endDownloadAtUnload();

// True from a download's hand-off until its thread is done with the song store and the
// sequencer; the exports that read or change them do nothing meanwhile.
bool downloadPending();
// True while a download thread has not been waited for.
bool downloadThreadHeld();

}  // namespace qmid

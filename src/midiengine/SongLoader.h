// The engine's reader: a merged reader whose events fill the song store of one engine.
#pragma once

#include <atomic>
#include <cstdint>

#include "MergedMidiReader.h"
#include "MidiEngine.h"
#include "PageFaulter.h"
#include "RegularFile.h"

namespace qmid {

// No song comes near this; a file or a download body over it is refused before it is read.
constexpr std::int64_t kMaxSongBytes = std::int64_t{64} << 20;

class SongLoader : public midifile::MergedMidiReader {
 public:
  // Every channel and system message arrives raw; meta events keep their own operations.
  static constexpr std::uint32_t kRouting = 0x7F8;

  // Only a regular file up to kMaxSongBytes is read; refusal says why another was not.
  SongLoader(const char* fileName, MidiEngine& engine);
  SongLoader(const void* block, std::int32_t length, MidiEngine& engine);
  ~SongLoader() override;

  // Silent: a failed load reaches the host as a result code.
  void error(const char*) override {}
  void warning(const char*) override {}
  int readEvent(std::int32_t trackEnd) override;
  void onRawEvent(int status, std::int32_t count, const std::uint8_t* data) override;
  void onText(int type, std::int32_t length, const char* name, const std::uint8_t* data) override;
  void onTempo(std::uint32_t microsecondsPerQuarter) override;

  MidiEngine& engine;
  common::Refusal refusal = common::Refusal::none;
  int openError = 0;  // why the file could not be opened, as errno says
  // Set from another thread to end the read early; the load then gives up the song.
  const std::atomic<bool>* cancel = nullptr;
  // The time of the latest event stored; the song is at least this long.
  std::uint32_t lastTime = 0;
  // Told the event list's progress after every record, when the list is faulted in ahead.
  PageFaulter* faulter = nullptr;

 private:
  SongLoader(common::OpenedFile file, const char* fileName, MidiEngine& engine);
  // False once the 32-bit millisecond clock has wrapped: the song ends before that event.
  bool inTime() {
    if (trackMilliseconds < lastTime) {
      abortRequested = true;
      return false;
    }
    lastTime = trackMilliseconds;
    return true;
  }

  std::FILE* file_ = nullptr;
};

// Reads the whole song through the loader into the engine's store: 1, QMID_ERR_MEMORY, or
// QMID_ERR_DEVICE when the loader's cancel was set meanwhile.
std::int32_t buildSong(MidiEngine& engine, SongLoader& loader);

}  // namespace qmid

// Loading a song from a file or a memory block into the song store.
#include "SongLoader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LargePages.h"

namespace qmid {

namespace {
// From this size on a song's event list is faulted in by a second thread (about 5 MB of list).
constexpr std::int32_t kFaultAheadSongBytes = 1 << 20;
}  // namespace

SongLoader::SongLoader(const char* fileName, MidiEngine& target)
    : SongLoader(common::openRegularFile(fileName, kMaxSongBytes), fileName, target) {}

// Without a stream the base must not open the name itself: it could be a pipe.
SongLoader::SongLoader(common::OpenedFile file, const char* fileName, MidiEngine& target)
    : MergedMidiReader(file.stream ? fileName : nullptr, file.stream,
                       midifile::ByteSource::kWholeFile, DeferHeader{}),
      engine(target),
      refusal(file.refusal),
      openError(file.systemError),
      file_(file.stream) {
  routingFlags = kRouting;
  prepareTracks();
}

SongLoader::SongLoader(const void* block, std::int32_t length, MidiEngine& target)
    : MergedMidiReader(block, length, false, DeferHeader{}), engine(target) {
  routingFlags = kRouting;
  prepareTracks();
}

SongLoader::~SongLoader() {
  if (file_) std::fclose(file_);
}

int SongLoader::readEvent(std::int32_t trackEnd) {
  if (cancel && cancel->load(std::memory_order_relaxed)) {
    abortRequested = true;
    return 0;
  }
  return MergedMidiReader::readEvent(trackEnd);
}

void SongLoader::onRawEvent(int status, std::int32_t count, const std::uint8_t* data) {
  if (!inTime()) return;
  appendEvent(engine, trackMilliseconds, status, count, data);
  if (faulter) faulter->filled(static_cast<std::size_t>(engine.eventWords) * sizeof(std::uint32_t));
}

void SongLoader::onText(int type, std::int32_t length, const char*, const std::uint8_t* data) {
  if (inTime()) captureText(engine, type, length, data, currentTrack, trackMilliseconds);
}

void SongLoader::onTempo(std::uint32_t microsecondsPerQuarter) {
  // A tempo of 0 has no beats per minute; the nominal tempo waits for a usable one.
  if (engine.initialTempo == 0 && microsecondsPerQuarter != 0)
    engine.initialTempo = static_cast<std::int32_t>(60000000u / microsecondsPerQuarter);
}

// The store is empty: openOutput has cleared it before any load.
std::int32_t buildSong(MidiEngine& e, SongLoader& loader) {
  e.syllables = static_cast<LyricSyllable*>(std::calloc(kSyllableBlock, sizeof(LyricSyllable)));
  e.lines = static_cast<LyricLine*>(std::calloc(kLineBlock, sizeof(LyricLine)));
  // Room for every record the file can hold, so that the list never moves while it fills:
  // a record of 4 words takes at least 2 bytes of the file. Untouched room costs no memory.
  const std::int64_t bound = 2 * static_cast<std::int64_t>(loader.size()) + kEventBlockWords;
  const std::int32_t room = static_cast<std::int32_t>(
      std::min<std::int64_t>(bound / kEventBlockWords + 1, kMaxEventBlocks) * kEventBlockWords);
  e.events = static_cast<std::uint32_t*>(std::calloc(static_cast<std::size_t>(room), sizeof(std::uint32_t)));
  e.eventRoom = room;
  if (!e.events) {
    e.events = static_cast<std::uint32_t*>(std::calloc(kEventBlockWords, sizeof(std::uint32_t)));
    e.eventRoom = kEventBlockWords;
  }
  if (!e.events) return QMID_ERR_MEMORY;
  const std::size_t roomBytes = static_cast<std::size_t>(e.eventRoom) * sizeof(std::uint32_t);
  common::adviseLargePages(e.events, roomBytes);

  {
    // Zeroing the list's fresh pages would take about as long as the parse: a second thread
    // does it ahead of the reader, a quarter of the file's size ahead at most, so that a song
    // with few records does not pay for pages it never uses. A small song's few pages cost
    // less than a thread.
    const std::size_t songBytes = static_cast<std::size_t>(loader.size());
    PageFaulter faulter(songBytes >= kFaultAheadSongBytes ? e.events : nullptr, roomBytes,
                        std::max<std::size_t>(songBytes / 4, std::size_t{2} << 20));
    loader.faulter = &faulter;
    loader.readFile();  // whatever was read before a parse error stays in the song
    loader.faulter = nullptr;
  }  // the thread ends here, before the list moves
  if (loader.cancel && loader.cancel->load()) return QMID_ERR_DEVICE;
  // Give back the room the song did not need: the list keeps the growth rule's size.
  const std::int32_t block = (e.eventWords / kEventBlockWords + 1) * kEventBlockWords;
  if (e.events && e.eventRoom > block) resizeEvents(e, block);
  // A clock that wrapped after the last event would make the song shorter than its events.
  e.songLength = static_cast<std::int32_t>(std::max(loader.trackMilliseconds, loader.lastTime));
  if (e.initialTempo == 0) e.initialTempo = 120;
  e.tempo = e.initialTempo;
  e.tempoRatio = 1.0f;
  if (!e.events) return QMID_ERR_MEMORY;
  rewind(e);
  return 1;
}

std::int32_t loadFile(MidiEngine& e, const char* path) {
  e.initialTempo = 0;
  if (!e.outputDevice) return QMID_ERR_DEVICE;
  SongLoader loader(path, e);
  // The host only sees QMID_ERR_OPEN, which already means a missing file: anything else says why.
  if (loader.openError != 0 && loader.openError != ENOENT) {
    std::fprintf(stderr, "qmid: %s: %s\n", path, std::strerror(loader.openError));
    return QMID_ERR_OPEN;
  }
  if (loader.refusal == common::Refusal::notRegular) {
    std::fprintf(stderr, "qmid: %s: not a regular file\n", path);
    return QMID_ERR_OPEN;
  }
  if (loader.refusal == common::Refusal::tooLarge || loader.size() > kMaxSongBytes) {
    std::fprintf(stderr, "qmid: %s: larger than %lld MiB, the limit for a song\n", path,
                 static_cast<long long>(kMaxSongBytes >> 20));
    return QMID_ERR_OPEN;
  }
  if (loader.size() <= 0) return QMID_ERR_OPEN;
  return buildSong(e, loader);
}

std::int32_t loadMemory(MidiEngine& e, const void* block, std::int32_t size,
                        const std::atomic<bool>* cancel) {
  e.initialTempo = 0;
  if (!e.outputDevice) return QMID_ERR_DEVICE;
  SongLoader loader(block, size, e);
  loader.cancel = cancel;
  if (loader.size() <= 0) return QMID_ERR_OPEN;
  return buildSong(e, loader);
}

}  // namespace qmid

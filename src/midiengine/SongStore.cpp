// The song store: emptying, rewinding and releasing the engine object, and the event list.
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "MidiEngine.h"

namespace qmid {

namespace {

// The shared values one by one, as atomics cannot be assigned as a struct.
void resetShared(MidiEngine& e) {
  for (auto& level : e.levels) level = 0;
  e.tempo = 0;
  e.tempoRatio = 1.0f;
  e.keyOffset = 0;
  e.position = 0;
  e.seeking = 0;
  e.ended = 0;
  e.timerId = 0;
  e.busy = 0;
  for (auto& channel : e.noteOn)
    for (auto& key : channel) key = 0;
  e.soundingKey = 0;
  e.keyChanges = 0;
  e.keyChangesSeen = 0;
  e.tickStep = static_cast<std::int32_t>(kTickMs);
}

}  // namespace

void clear(MidiEngine& e) {
  static_cast<SongState&>(e) = SongState{};
  resetShared(e);
}

void rewind(MidiEngine& e) {
  e.syllableCursor = 0;
  e.lineCursor = 0;
  e.lineTextLength = 0;
  e.lastLineTime = 0;
  e.eventCursor = 0;
  e.position = 0;
}

void release(MidiEngine& e) {
  delete e.outputDevice;
  std::free(e.syllables);
  std::free(e.lines);
  std::free(e.events);
  clear(e);
}

bool resizeEvents(MidiEngine& e, std::int32_t words) {
  // With a 32-bit size_t the byte count of a large word count would wrap to a small block.
  const bool fits = words >= 0 && static_cast<std::uint64_t>(words) <= SIZE_MAX / sizeof(std::uint32_t);
  void* resized =
      fits ? std::realloc(e.events, static_cast<std::size_t>(words) * sizeof(std::uint32_t)) : nullptr;
  if (!resized) {
    std::free(e.events);
    e.events = nullptr;
    e.eventRoom = 0;
    return false;
  }
  e.events = static_cast<std::uint32_t*>(resized);
  e.eventRoom = words;
  return true;
}

namespace {

// Crossing into the next block: the list grows there, or is given up before the word count
// could overflow.
bool growForRecord(MidiEngine& e, std::int32_t words) {
  if (e.eventWords > INT32_MAX - 2 * kEventBlockWords - words) {
    std::free(e.events);
    e.events = nullptr;
    return false;
  }
  const std::int32_t newWords = ((e.eventWords + words) / kEventBlockWords + 1) * kEventBlockWords;
  return newWords <= e.eventRoom || resizeEvents(e, newWords);
}

}  // namespace

void appendAnyRecord(MidiEngine& e, std::uint32_t time, int status, std::int32_t count,
                     const std::uint8_t* data) {
  if (count < 0 || count > EventRecord::kMaxLongBytes || (count > 0 && !data) || !e.events) return;
  const std::int32_t words = recordWords(count);
  if (!staysInBlock(e, words) && !growForRecord(e, words)) return;
  e.eventWords += words;
  e.eventCursor += writeRecord(e.events + e.eventCursor, time, status, count, data);
}

}  // namespace qmid

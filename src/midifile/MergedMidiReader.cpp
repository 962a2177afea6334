// Index pass over the track chunks, then a merge that always delivers the earliest pending
// event, lowest track first on equal ticks, with each track's own running status.
#include "MergedMidiReader.h"

#include <algorithm>
#include <new>

namespace midifile {

MergedMidiReader::MergedMidiReader(const char* fileName, std::FILE* stream, std::uint8_t mode)
    : MidiFileReader(fileName, stream, mode) {
  prepareTracks();
}

MergedMidiReader::MergedMidiReader(const void* block, std::int32_t length, bool owns)
    : MidiFileReader(block, length, owns) {
  prepareTracks();
}

MergedMidiReader::MergedMidiReader(const char* fileName, std::FILE* stream, std::uint8_t mode,
                                   DeferHeader)
    : MidiFileReader(fileName, stream, mode) {}

MergedMidiReader::MergedMidiReader(const void* block, std::int32_t length, bool owns, DeferHeader)
    : MidiFileReader(block, length, owns) {}

MergedMidiReader::~MergedMidiReader() { trackCount = 0; }

void MergedMidiReader::prepareTracks() {
  if (!MidiFileReader::readHeader()) return;
  if (trackCount < 0 || trackCount > kMaxTracks) {
    trackCount = 0;
    return;
  }
  const std::size_t n = static_cast<std::size_t>(trackCount);
  trackNext.reset(new (std::nothrow) std::int32_t[n]);
  trackEnd.reset(new (std::nothrow) std::int32_t[n]);
  trackTick.reset(new (std::nothrow) std::uint32_t[n]);
  trackDone.reset(new (std::nothrow) std::uint8_t[n]);
  trackStatus.reset(new (std::nothrow) std::int32_t[n]);
  if (!trackNext || !trackEnd || !trackTick || !trackDone || !trackStatus) {
    trackNext.reset();
    trackEnd.reset();
    trackTick.reset();
    trackDone.reset();
    trackStatus.reset();
    trackCount = 0;
  }
}

int MergedMidiReader::indexTracks(std::uint32_t& longestLength, int& longestIndex) {
  const std::uint32_t savedFlags = routingFlags;
  routingFlags = kRouteSkipTrackEvents;
  longestLength = 0;
  longestIndex = 0;
  for (int i = 0; i < trackCount; ++i) {
    trackNext[i] = chunkEnd(position, 8);  // a clamped end of a huge chunk must not overflow
    currentTrack = i + 1;
    if (!readTrack(i + 1)) {
      routingFlags = savedFlags;
      return 0;
    }
    trackEnd[i] = chunkEnd(trackNext[i], trackLength);
    if (trackLength > longestLength) {
      longestLength = trackLength;
      longestIndex = i;
    }
    if (trackLength == 0) {
      trackDone[i] = 1;
      continue;
    }
    position = trackNext[i];
    trackTick[i] = readVarLen();
    if (trackTick[i] >= kLargePause) {
      onLargePause(trackTick[i]);
      trackEnded = true;
    }
    trackNext[i] = position;
    position = trackEnd[i];
  }
  routingFlags = savedFlags;
  return 1;
}

// Inline in the merge's loop: the call alone cost about a tenth of the per-event work.
[[gnu::always_inline]] inline int MergedMidiReader::deliverTick(int i, std::uint32_t tick,
                                                                std::uint32_t longestLength,
                                                                int longestIndex) {
  // Held in locals: the reads and callbacks below could otherwise make the compiler fetch them
  // again after every store.
  std::int32_t* const next = &trackNext[i];
  std::uint32_t* const trackClock = &trackTick[i];
  std::uint8_t* const done = &trackDone[i];
  std::int32_t* const status = &trackStatus[i];
  const std::int32_t end = trackEnd[i];
  const bool reportsProgress = i == longestIndex && longestLength != 0;
  while (!*done && *trackClock == tick) {
    if (reportsProgress) {
      // A delta that ran past the chunk's end leaves nothing of it to read.
      const std::uint64_t left = *next < end ? static_cast<std::uint32_t>(end - *next) : 0;
      const int percent = static_cast<int>((longestLength - left) * 100 / longestLength);
      if (percent > lastProgress) {
        lastProgress = percent;
        onProgress(percent);
      }
    }
    currentTrack = i + 1;
    runningStatus = *status;
    position = *next;
    trackTicks = tick;
    if (readEvent(end) < 1) return 0;
    if (position >= end) {
      *done = 1;
    } else {
      *status = runningStatus;
      const std::uint32_t delta = readVarLen();
      *trackClock += delta;
      // Left scheduled at its far tick, where the long-pause stop normally ends the merge.
      if (delta >= kLargePause) onLargePause(delta);
      *next = position;
    }
  }
  return 1;
}

inline std::uint64_t MergedMidiReader::keyOf(int i) const {
  if (trackDone[i]) return kNoEvent;
  return std::uint64_t{trackTick[i]} << 8 | static_cast<std::uint64_t>(i);
}

void MergedMidiReader::buildTournament() {
  Tournament& t = tournament_;
  t.leaves = 1;
  while (t.leaves < trackCount) t.leaves *= 2;
  std::uint64_t winner[2 * kLeaves];
  for (int i = 0; i < t.leaves; ++i) winner[t.leaves + i] = i < trackCount ? keyOf(i) : kNoEvent;
  for (int n = t.leaves - 1; n >= 1; --n) {
    winner[n] = std::min(winner[2 * n], winner[2 * n + 1]);
    t.node[n] = std::max(winner[2 * n], winner[2 * n + 1]);
  }
  t.node[0] = winner[1];
}

// Valid for the winner's leaf only: the losers on its path are the ones it met.
inline void MergedMidiReader::replay(int i, std::uint64_t key) {
  Tournament& t = tournament_;
  for (int n = (t.leaves + i) / 2; n >= 1; n /= 2) {
    // Without a branch: who wins a match is a coin toss for the branch predictor.
    const std::uint64_t other = t.node[n];
    const std::uint64_t swap = (other ^ key) & (std::uint64_t{0} - (other < key));
    t.node[n] = other ^ swap;
    key ^= swap;
  }
  t.node[0] = key;
}

// One delivery pass: every track whose next event is at `tick`, in track order, each with
// its whole chain of events at that tick.
int MergedMidiReader::deliverAll(std::uint32_t tick, std::uint32_t longestLength,
                                 int longestIndex) {
  Tournament& t = tournament_;
  bool wrapped = false;
  while (t.node[0] >> 8 == tick) {
    const int i = static_cast<int>(t.node[0] & 0xFF);
    if (!deliverTick(i, tick, longestLength, longestIndex)) return 0;
    // A track whose clock wrapped below `tick` waits until the pass is over, as in a scan
    // of the tracks in order.
    const bool early = !trackDone[i] && trackTick[i] < tick;
    wrapped = wrapped || early;
    replay(i, early ? kNoEvent : keyOf(i));
  }
  if (wrapped) buildTournament();
  return 1;
}

void MergedMidiReader::finish() {
  lastProgress = 100;
  onProgress(100);
  onEndOfFile();
}

int MergedMidiReader::readFile() {
  if (trackCount == 1) return MidiFileReader::readFile();
  if (!tracksPresent()) return 0;
  trackEnded = false;
  position = 0;
  eventStart = 0;
  if (!readHeader()) return 0;
  for (int i = 0; i < trackCount; ++i) {
    trackNext[i] = 0;
    trackEnd[i] = 0;
    trackTick[i] = 0;
    trackDone[i] = 0;
    trackStatus[i] = -1;
  }
  std::uint32_t longestLength = 0;
  int longestIndex = 0;
  if (!indexTracks(longestLength, longestIndex)) return 0;
  lastProgress = 0;
  trackTicks = 0;

  // After each pass no track is left on the song's clock, so the earliest (tick, track) is
  // the track that a scan in track order would choose, also once a clock has wrapped.
  buildTournament();
  while (!trackEnded) {
    const std::uint64_t first = tournament_.node[0];
    const int candidate = first == kNoEvent ? -1 : static_cast<int>(first & 0xFF);
    currentTrack = candidate + 1;
    if (candidate < 0) break;
    const std::uint32_t next = trackTick[candidate];
    const std::uint32_t gap = next - trackTicks;
    onDeltaTime(gap);
    // gap's milliseconds, tempo * gap / timeDivisor rounded down, above the limit; no division.
    if (timeDivisor != 0 &&
        std::uint64_t{tempo} * gap >= (kLongPauseMilliseconds + 1) * std::uint64_t{timeDivisor}) {
      break;
    }
    ticksToMilliseconds(gap, trackMilliseconds, millisecondRemainder);
    if (!deliverAll(next, longestLength, longestIndex)) return 0;
  }
  finish();
  return 1;
}

}  // namespace midifile

// Index pass over the track chunks, then a merge that always delivers the earliest pending
// event, lowest track first on equal ticks, with each track's own running status.
#include "MergedMidiReader.h"

#include <new>

namespace midifile {

namespace {
constexpr std::uint32_t kLargePause = 0x1000000;
}  // namespace

MergedMidiReader::MergedMidiReader(const char* fileName, std::FILE* stream, std::uint8_t mode)
    : MidiFileReader(fileName, stream, mode) {
  prepareTracks();
}

MergedMidiReader::MergedMidiReader(const void* block, std::int32_t length, bool owns)
    : MidiFileReader(block, length, owns) {
  prepareTracks();
}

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

int MergedMidiReader::deliverTick(int i, std::uint32_t tick, std::uint32_t longestLength,
                                  int longestIndex) {
  while (!trackDone[i] && trackTick[i] == tick) {
    if (i == longestIndex && longestLength != 0) {
      // A delta that ran past the chunk's end leaves nothing of it to read.
      const std::uint64_t left =
          trackNext[i] < trackEnd[i] ? static_cast<std::uint32_t>(trackEnd[i] - trackNext[i]) : 0;
      const int percent = static_cast<int>((longestLength - left) * 100 / longestLength);
      if (percent > lastProgress) {
        lastProgress = percent;
        onProgress(percent);
      }
    }
    currentTrack = i + 1;
    runningStatus = trackStatus[i];
    position = trackNext[i];
    trackTicks = tick;
    if (readEvent(trackEnd[i]) < 1) return 0;
    if (position >= trackEnd[i]) {
      trackDone[i] = 1;
    } else {
      trackStatus[i] = runningStatus;
      const std::uint32_t delta = readVarLen();
      trackTick[i] += delta;
      // Left scheduled at its far tick, where the long-pause stop normally ends the merge.
      if (delta >= kLargePause) onLargePause(delta);
      trackNext[i] = position;
    }
  }
  return 1;
}

std::uint64_t MergedMidiReader::keyOf(int i) const {
  if (trackDone[i]) return kNoEvent;
  return std::uint64_t{trackTick[i]} << 8 | static_cast<std::uint64_t>(i);
}

void MergedMidiReader::buildTournament() {
  Tournament& t = tournament_;
  t.leaves = 1;
  while (t.leaves < trackCount) t.leaves *= 2;
  std::uint8_t winner[2 * kLeaves];
  for (int i = 0; i < t.leaves; ++i) {
    t.key[i] = i < trackCount ? keyOf(i) : kNoEvent;
    winner[t.leaves + i] = static_cast<std::uint8_t>(i);
  }
  for (int node = t.leaves - 1; node >= 1; --node) {
    const std::uint8_t a = winner[2 * node];
    const std::uint8_t b = winner[2 * node + 1];
    const bool aWins = t.key[a] < t.key[b];
    winner[node] = aWins ? a : b;
    t.loser[node] = aWins ? b : a;
  }
  t.loser[0] = winner[1];
}

void MergedMidiReader::replay(int i) {
  Tournament& t = tournament_;
  std::uint8_t winner = static_cast<std::uint8_t>(i);
  std::uint64_t best = t.key[i];
  for (int node = (t.leaves + i) / 2; node >= 1; node /= 2) {
    const std::uint8_t other = t.loser[node];
    if (t.key[other] < best) {
      t.loser[node] = winner;
      winner = other;
      best = t.key[other];
    }
  }
  t.loser[0] = winner;
}

// One delivery pass: every track whose next event is at `tick`, in track order, each with
// its whole chain of events at that tick.
int MergedMidiReader::deliverAll(std::uint32_t tick, std::uint32_t longestLength,
                                 int longestIndex) {
  Tournament& t = tournament_;
  const std::uint64_t atTick = std::uint64_t{tick} << 8;
  // A track whose clock wrapped below `tick` waits for the next pass, as the scan would.
  std::uint8_t wrapped[kLeaves];
  int wrappedCount = 0;
  for (;;) {
    const int i = t.loser[0];
    if ((t.key[i] & ~std::uint64_t{0xFF}) != atTick) break;
    if (!deliverTick(i, tick, longestLength, longestIndex)) return 0;
    if (!trackDone[i] && trackTick[i] < tick) {
      wrapped[wrappedCount++] = static_cast<std::uint8_t>(i);
      t.key[i] = kNoEvent;
    } else {
      t.key[i] = keyOf(i);
    }
    replay(i);
  }
  for (int w = 0; w < wrappedCount; ++w) {
    t.key[wrapped[w]] = keyOf(wrapped[w]);
    replay(wrapped[w]);
  }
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
    const int winner = tournament_.loser[0];
    const int candidate = tournament_.key[winner] == kNoEvent ? -1 : winner;
    currentTrack = candidate + 1;
    if (candidate < 0) break;
    const std::uint32_t next = trackTick[candidate];
    const std::uint32_t gap = next - trackTicks;
    onDeltaTime(gap);
    if (timeDivisor != 0 &&
        std::uint64_t{tempo} * gap / timeDivisor > kLongPauseMilliseconds) {
      break;
    }
    ticksToMilliseconds(gap, trackMilliseconds, millisecondRemainder);
    if (!deliverAll(next, longestLength, longestIndex)) return 0;
  }
  finish();
  return 1;
}

}  // namespace midifile

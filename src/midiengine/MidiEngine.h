// The one engine object of QMID: the song store (texts, lyric tables, event list) and the
// state of the output and the sequencer, with the plain functions that work on it.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "EventRecord.h"
#include "Platform.h"
#include "qmid.h"

namespace qmid {

constexpr int kBands = 20;
constexpr int kTrackNames = 100;
constexpr int kTextSize = 256;
constexpr std::int32_t kEventBlockWords = 10000;
// The most blocks a list can have: appendEvent gives up before the word count could overflow.
constexpr std::int32_t kMaxEventBlocks = INT32_MAX / kEventBlockWords - 2;
constexpr int kSyllableBlock = 100;
constexpr int kLineBlock = 10;
constexpr std::uint32_t kTickMs = 20;
// The tempo ratio is kept within this range: a tick then adds 0 to 2000 ms of song time.
constexpr float kMaxTempoRatio = 100.0f;

// The engine's plain fields, each initialised to its value after clear, which resets them
// whole. The song's content is written before the timer starts and only read while it runs.
struct SongState {
  char title[kTextSize] = {};  // at offset 0: the start cue hands the player the engine's address
  char copyright[kTextSize] = {};
  char trackNames[kTrackNames][kTextSize] = {};
  std::int32_t syllableCount = 1;
  std::int32_t syllableCursor = 0;
  std::int32_t lineCount = 1;
  std::int32_t lineCursor = 0;
  LyricSyllable* syllables = nullptr;
  LyricLine* lines = nullptr;
  std::int32_t lineTextLength = 0;
  std::uint32_t lastLineTime = 0;
  std::int32_t eventCursor = 0;
  std::int32_t eventWords = 0;
  std::uint32_t* events = nullptr;
  std::int32_t eventRoom = 0;  // words allocated; the growth rule's block always fits in it
  std::int32_t initialTempo = 0;
  std::int32_t trackNameCount = 0;
  platform::MidiOutput* outputDevice = nullptr;
  platform::WindowHandle playerWindow = nullptr;
  std::int32_t songLength = 0;
};

// The values that the timer thread, the player's thread or a download thread share are
// atomic; clear resets them one by one (resetShared in SongStore.cpp).
struct MidiEngine : SongState {
  std::atomic<std::int32_t> levels[kBands] = {};
  std::atomic<std::int32_t> tempo{0};
  std::atomic<float> tempoRatio{1.0f};
  std::atomic<std::int32_t> keyOffset{0};
  std::atomic<std::int32_t> position{0};
  std::atomic<std::int32_t> seeking{0};
  std::atomic<std::int32_t> ended{0};
  std::atomic<std::uint32_t> timerId{0};
  std::atomic<std::int32_t> busy{0};
  std::atomic<std::int32_t> noteOn[16][128] = {};
  // The key offset that the notes on the output carry. A setKey while the timer runs only
  // counts a change; the next tick silences and takes keyOffset over before it sends anything.
  std::atomic<std::int32_t> soundingKey{0};
  std::atomic<std::uint32_t> keyChanges{0};
  std::atomic<std::uint32_t> keyChangesSeen{0};
  // Song ms that the last tick added: turns a record's place in its tick into real lateness.
  std::atomic<std::int32_t> tickStep{static_cast<std::int32_t>(kTickMs)};
};

static_assert(std::is_standard_layout<SongState>::value, "the player reads the title at offset 0");
static_assert(offsetof(SongState, title) == 0, "the title opens the engine object");
// The engine splits its fields between itself and its base, so it is not standard layout;
// a class without virtual functions or bases still starts with its first base.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(MidiEngine, title) == 0, "the start cue hands the player the title");
#pragma GCC diagnostic pop

// Song store.
void clear(MidiEngine& engine);
void rewind(MidiEngine& engine);
void release(MidiEngine& engine);
// Reallocates the event list to `words`; on failure frees it (events becomes none), false.
bool resizeEvents(MidiEngine& engine, std::int32_t words);
inline bool staysInBlock(const MidiEngine& e, std::int32_t words) {
  return e.eventWords % kEventBlockWords + words < kEventBlockWords;
}
// Any record, the block's last ones and long messages included; a malformed one is dropped.
void appendAnyRecord(MidiEngine& engine, std::uint32_t time, int status, std::int32_t count,
                     const std::uint8_t* data);
// Almost every record is short and lands inside the current block, which was allocated whole:
// inline here, so that the loader writes it with no call.
inline void appendEvent(MidiEngine& e, std::uint32_t time, int status, std::int32_t count,
                        const std::uint8_t* data) {
  if (count >= 0 && count < 3 && (count == 0 || data) && e.events &&
      staysInBlock(e, EventRecord::kShortWords)) {
    e.eventWords += EventRecord::kShortWords;
    e.eventCursor += writeRecord(e.events + e.eventCursor, time, status, count, data);
    return;
  }
  appendAnyRecord(e, time, status, count, data);
}

// Loading (the loader class is in SongLoader.h).
std::int32_t loadFile(MidiEngine& engine, const char* path);
// A cancel set from another thread ends the read early with QMID_ERR_DEVICE.
std::int32_t loadMemory(MidiEngine& engine, const void* block, std::int32_t size,
                        const std::atomic<bool>* cancel = nullptr);

// Lyrics and song texts, fed by the loader's text events.
void captureText(MidiEngine& engine, int type, std::int32_t length, const std::uint8_t* data,
                 int track, std::uint32_t time);

// Sequencer.
int openOutput(MidiEngine& engine, platform::WindowHandle window);
void sendShort(MidiEngine& engine, std::uint32_t message);
// lateMs below 0 sends at once; otherwise the output may schedule it (MidiOutput::scheduleLong).
void sendLong(MidiEngine& engine, std::int32_t count, const std::uint8_t* bytes,
              double lateMs = -1);
void resetOutput(MidiEngine& engine);
void allNotesOff(MidiEngine& engine);
std::int32_t start(MidiEngine& engine);
std::int32_t pause(MidiEngine& engine);
std::int32_t stop(MidiEngine& engine);
void onTimer(void* engine);
void advanceClock(MidiEngine& engine, std::uint32_t ms);
std::uint32_t dispatch(MidiEngine& engine, std::uint32_t time, bool chase);
std::int32_t seek(MidiEngine& engine, std::uint32_t time);
void setTempo(MidiEngine& engine, std::int32_t beatsPerMinute);
void setKey(MidiEngine& engine, std::int32_t semitones);
void waitIdle(MidiEngine& engine);
int drumBand(int key);

// The one-line information text; returns 1, or 0 when no song is loaded.
std::int32_t fileInfo(const MidiEngine& engine, bool songLoaded, char* buffer, std::int32_t size);

}  // namespace qmid

// One run of the MIDI engine over a fuzz input on the fake platform, shared by the fuzz target
// and the replay of saved inputs in every build (docs in EngineRun.h).
#include "EngineRun.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "FakePlatform.h"
#include "MidiEngine.h"

// Present in the sanitizer builds only.
extern "C" __attribute__((weak)) void __sanitizer_report_error_summary(const char* summary);

namespace {

// libFuzzer may run with the target's standard error closed; the sanitizer report channel
// survives that, so the broken rule is named there too before the trap.
[[noreturn]] __attribute__((noinline)) void broken(const char* rule) {
  char line[160];
  std::snprintf(line, sizeof line, "engine_fuzz: broken rule: %s", rule);
  std::fprintf(stderr, "%s\n", line);
  if (__sanitizer_report_error_summary) __sanitizer_report_error_summary(line);
  __builtin_trap();
}

#define REQUIRE(condition, rule)    \
  do {                              \
    if (!(condition)) broken(rule); \
  } while (0)

bool terminated(const char* text, std::size_t size) {
  return std::memchr(text, 0, size) != nullptr;
}

struct World {
  fakes::FakePlatform fake;
  platform::WindowHandle window = fake.windows.create();
};

// Built once and never destroyed: libFuzzer may end the process from any point.
World& world() {
  static auto* w = new World;
  return *w;
}

qmid::MidiEngine engine;

template <class T>
bool inTable(const void* address, const T* table, std::int32_t count) {
  const auto* p = static_cast<const T*>(address);
  return table && count > 0 && p >= table && p < table + count &&
         (reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(table)) % sizeof(T) == 0;
}

void checkStore(const qmid::MidiEngine& e) {
  REQUIRE(e.eventWords >= 0 && e.eventWords <= e.eventRoom, "the event list fits its room");
  REQUIRE(e.events != nullptr, "a loaded song has an event list");
  const std::uint32_t* end = e.events + e.eventWords;
  for (qmid::EventRecord r(e.events); r.address() < end; r = r.next()) {
    if (r.isLong()) {
      REQUIRE(r.longLength() >= 0, "a long record's length is not negative");
      REQUIRE(r.address() + qmid::recordWords(r.longLength()) <= end,
              "a long record ends inside the list");
    } else {
      REQUIRE(r.address() + qmid::EventRecord::kShortWords <= end,
              "a short record ends inside the list");
      REQUIRE((r.message() & 0x80) != 0, "a short record starts with a status byte");
    }
  }
  REQUIRE(terminated(e.title, sizeof e.title), "the title is zero-terminated");
  REQUIRE(terminated(e.copyright, sizeof e.copyright), "the copyright is zero-terminated");
  REQUIRE(e.trackNameCount >= 0 && e.trackNameCount <= qmid::kTrackNames,
          "the track names fit their table");
  for (int i = 0; i < e.trackNameCount; ++i)
    REQUIRE(terminated(e.trackNames[i], qmid::kTextSize), "a track name is zero-terminated");
  REQUIRE(e.lines && e.lineCount >= 1, "the line table has its line 0");
  REQUIRE(e.syllables && e.syllableCount >= 1, "the syllable table has its entry 0");
  for (int i = 0; i < e.lineCount; ++i)
    REQUIRE(terminated(e.lines[i].text, sizeof e.lines[i].text), "a line is zero-terminated");
  for (int i = 1; i < e.syllableCount; ++i) {
    const LyricSyllable& s = e.syllables[i];
    REQUIRE(s.line >= 0 && s.line < e.lineCount, "a syllable names a line of the table");
    // A syllable that did not fit its line may point past the stored text, by design.
    REQUIRE(s.offset >= 0 && s.length >= 0, "a syllable's offset and length are not negative");
  }
}

// Every size from none to more than the text, with a guard byte after the given size.
void checkFileInfo(const qmid::MidiEngine& e) {
  static const std::int32_t sizes[] = {0, 1, 2, 7, 64, 255, 1024};
  char buffer[1025];
  for (std::int32_t size : sizes) {
    std::memset(buffer, 0x5A, sizeof buffer);
    const std::int32_t result = qmid::fileInfo(e, true, buffer, size);
    REQUIRE(result == (size > 0 ? 1 : 0), "the information text of a loaded song is there");
    REQUIRE(buffer[size] == 0x5A, "the information text stays inside its buffer");
    if (size > 0) REQUIRE(terminated(buffer, static_cast<std::size_t>(size)),
                          "the information text is zero-terminated");
  }
}

// Karaoke cues point into the tables; the start and stop cues carry the engine or nothing.
void checkCues(const qmid::MidiEngine& e) {
  for (const fakes::Posted& p : world().fake.windows.posted()) {
    if (p.message != MSG_KARAOKE) continue;
    const auto address = reinterpret_cast<const void*>(p.lParam);
    if (p.wParam == QMID_CUE_SYLLABLE || p.wParam == QMID_CUE_SEEK_SYLLABLE) {
      REQUIRE(inTable(address, e.syllables, e.syllableCount), "a syllable cue points into its table");
    } else if (p.wParam >= QMID_CUE_SEEK_LINE) {
      const std::uintptr_t line = p.wParam - QMID_CUE_SEEK_LINE;
      REQUIRE(line < static_cast<std::uintptr_t>(e.lineCount) && address == &e.lines[line],
              "a seek's line cue names its line");
    } else if (address == nullptr) {
      REQUIRE(p.wParam <= 1, "only the stop cues carry nothing");
    } else if (p.wParam == 0) {
      REQUIRE(address == &e, "the start cue carries the engine");
    } else {
      REQUIRE(p.wParam < static_cast<std::uintptr_t>(e.lineCount) && address == &e.lines[p.wParam],
              "a line cue names its line");
    }
  }
  world().fake.windows.clearPosted();
}

}  // namespace

namespace enginefuzz {

std::vector<std::uint8_t> sliceSong(const std::uint8_t* song, std::size_t size) {
  const auto chunkLength = [song](std::size_t at) {
    return std::uint32_t{song[at + 4]} << 24 | std::uint32_t{song[at + 5]} << 16 |
           std::uint32_t{song[at + 6]} << 8 | song[at + 7];
  };
  std::vector<std::uint8_t> slice;
  if (size <= kMaxSong || std::memcmp(song, "MThd", 4) != 0) {
    slice.assign(song, song + std::min(size, kMaxSong));
    return slice;
  }
  // The chunks' places first, up to the first one that runs past the end.
  // No more chunks than leave each a share of 64 bytes: a song has at most 255 tracks to read.
  std::vector<std::size_t> chunks;
  for (std::size_t at = 0; at + 8 <= size && chunks.size() < kMaxSong / 64;
       at += 8 + std::size_t{chunkLength(at)}) {
    chunks.push_back(at);
    if (chunkLength(at) > size - at - 8) break;
  }
  // Each chunk an equal share of what the ones before it left: a short one leaves more to the rest.
  std::size_t left = kMaxSong;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::size_t at = chunks[i];
    const std::size_t share = left / (chunks.size() - i);
    const std::uint32_t length = static_cast<std::uint32_t>(
        std::min({std::size_t{chunkLength(at)}, size - at - 8, share - 8}));
    slice.insert(slice.end(), song + at, song + at + 4);
    for (int shift = 24; shift >= 0; shift -= 8) slice.push_back(static_cast<std::uint8_t>(length >> shift));
    slice.insert(slice.end(), song + at + 8, song + at + 8 + length);
    left -= 8 + length;
  }
  return slice;
}

void run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  World& w = world();
  const std::uint8_t config = data[0];
  const bool sliced = size - 1 > kMaxSong;
  const std::vector<std::uint8_t> slice = sliced ? sliceSong(data + 1, size - 1) : std::vector<std::uint8_t>{};
  const std::uint8_t* songBytes = sliced ? slice.data() : data + 1;
  const std::size_t songSize = sliced ? slice.size() : size - 1;
  // Exact size, so that any read past the end lands outside the allocation.
  std::unique_ptr<std::uint8_t[]> song(new std::uint8_t[songSize]);
  if (songSize) std::memcpy(song.get(), songBytes, songSize);

  REQUIRE(qmid::openOutput(engine, w.window) == 1, "the fake output opens");
  const std::int32_t result = qmid::loadMemory(engine, song.get(), static_cast<std::int32_t>(songSize));
  if (result != 1) {
    REQUIRE(result == QMID_ERR_OPEN || result == QMID_ERR_MEMORY, "a failed load gives its code");
    qmid::release(engine);
    w.fake.windows.clearPosted();
    w.fake.midi.clearEntries();
    return;
  }
  checkStore(engine);
  checkFileInfo(engine);

  const int seeks = config & 3;
  const int ticks = ((config >> 2) & 7) * 8 + 1;
  REQUIRE(qmid::start(engine) > 0, "a loaded song starts on the fake timer");
  w.fake.timer.fire(ticks);
  checkCues(engine);
  for (int i = 0; i < seeks; ++i) {
    std::uint32_t time = 0;
    const std::size_t at = songSize >= 4 * static_cast<std::size_t>(i + 1) ? songSize - 4 * (i + 1) : 0;
    if (songSize >= 4) std::memcpy(&time, song.get() + at, 4);
    // Mostly inside the song, sometimes anywhere.
    // Times are unsigned: the length of an absurdly long song shows as a negative number.
    if ((time & 0x80000000u) == 0) time %= static_cast<std::uint32_t>(engine.songLength) + 1000u;
    qmid::pause(engine);
    REQUIRE(qmid::seek(engine, time) == 1, "a seek succeeds");
    REQUIRE(static_cast<std::uint32_t>(engine.position.load()) <=
                static_cast<std::uint32_t>(engine.songLength),
            "a seek never lands past the song's length");
    checkCues(engine);
    REQUIRE(qmid::start(engine) > 0, "the song starts again after a seek");
    w.fake.timer.fire(ticks);
    checkCues(engine);
  }
  qmid::stop(engine);
  checkCues(engine);
  qmid::release(engine);
  w.fake.midi.clearEntries();
}

}  // namespace enginefuzz

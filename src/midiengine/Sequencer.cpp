// The sequencer: a 20 ms periodic tick advances the song clock by the tempo ratio and sends
// every due record to the output, with transposition, meter levels and karaoke cues. Each
// record goes out with how late it is, so an output that schedules plays it at its own time.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MidiEngine.h"

namespace qmid {

namespace {

constexpr int kDrumChannel = 9;
constexpr int kIdleSleeps = 11;
constexpr std::uint32_t kIdleSleepMs = 100;

platform::Services& os() { return platform::services(); }

bool windowAlive(const MidiEngine& e) {
  return e.playerWindow && os().windows->isWindow(e.playerWindow);
}

void post(const MidiEngine& e, std::uintptr_t wParam, const void* lParam) {
  os().windows->post(e.playerWindow, MSG_KARAOKE, wParam,
                     reinterpret_cast<std::intptr_t>(lParam));
}

int channelBand(int channel) { return channel < kDrumChannel ? channel : channel - 1; }

// The timer of the output when it renders on song time, else the system's.
platform::TimerService& clockOf(const MidiEngine& e) {
  platform::TimerService* own = e.outputDevice ? e.outputDevice->songClock() : nullptr;
  return own ? *own : *os().timer;
}

// A negative lateness (a chase) sends at once, as sendLong does.
void sendShortLate(MidiEngine& e, std::uint32_t message, double lateMs) {
  if (!e.outputDevice) return;
  if (lateMs < 0) {
    e.outputDevice->shortMessage(message);
  } else {
    e.outputDevice->scheduleShort(message, lateMs);
  }
}

// A key change since the last look: the notes of the old key stop before any of the new one
// can start, so no note-off ever misses its note-on.
void settleKey(MidiEngine& e) {
  const std::uint32_t changes = e.keyChanges.load(std::memory_order_acquire);
  if (changes == e.keyChangesSeen.load(std::memory_order_relaxed)) return;
  allNotesOff(e);
  resetOutput(e);
  e.soundingKey = e.keyOffset.load();
  e.keyChangesSeen.store(changes, std::memory_order_relaxed);
}

// Notes go out transposed, except on the drum channel where a key is an instrument.
void playNote(MidiEngine& e, std::uint32_t message, double lateMs) {
  const int status = message & 0xFF;
  const int channel = status & 0x0F;
  int key = (message >> 8) & 0xFF;
  const int velocity = (message >> 16) & 0xFF;
  const bool on = (status & 0xF0) == 0x90;
  int band;
  if (channel == kDrumChannel) {
    // A data byte with its top bit set is no key; the row of sounding notes has 128.
    if (key > 127) return;
    band = drumBand(key);
  } else {
    key += e.soundingKey.load(std::memory_order_relaxed);
    // A key moved out of the MIDI range cannot be sent; its note is left out.
    if (key < 0 || key > 127) return;
    band = channelBand(channel);
    message = static_cast<std::uint32_t>(status) | (static_cast<std::uint32_t>(key) << 8) |
              (static_cast<std::uint32_t>(velocity) << 16);
  }
  e.levels[band] = on ? velocity : 0;
  e.noteOn[channel][key] = on ? 1 : 0;
  sendShortLate(e, message, lateMs);
}

}  // namespace

int drumBand(int key) {
  switch (key) {
    case 35: case 36: return 15;
    case 42: case 44: case 46: return 16;
    case 41: case 43: case 45: case 47: case 48: case 50: return 17;
    case 38: case 40: return 18;
    default: return 19;
  }
}

int openOutput(MidiEngine& e, platform::WindowHandle window) {
  clear(e);
  std::string why;
  std::unique_ptr<platform::MidiOutput> device = os().midiOut->openDefault(why);
  if (device) {
    e.outputDevice = device.release();
  } else {
    std::fprintf(stderr, "qmid: cannot open the MIDI output: %s\n",
                 why.empty() ? "no device" : why.c_str());
  }
  e.playerWindow = window;
  return e.outputDevice ? 1 : 0;
}

void sendShort(MidiEngine& e, std::uint32_t message) {
  if (e.outputDevice) e.outputDevice->shortMessage(message);
}

void sendLong(MidiEngine& e, std::int32_t count, const std::uint8_t* bytes, double lateMs) {
  if (!e.outputDevice || count <= 0) return;
  const auto deliver = [&e, lateMs](const std::uint8_t* data, std::size_t size) {
    if (lateMs < 0) {
      e.outputDevice->longMessage(data, size);
    } else {
      e.outputDevice->scheduleLong(data, size, lateMs);
    }
  };
  // A record holds the bytes after the file's length field; on the wire an exclusive message
  // starts with F0. Bytes that already start with F0 (an escaped whole message) go as they are.
  if (bytes[0] == 0xF0) {
    deliver(bytes, static_cast<std::size_t>(count));
    return;
  }
  // Only the player's thread (chasing, with the timer killed) or the timer's thread get here.
  static std::vector<std::uint8_t> wire;
  wire.resize(static_cast<std::size_t>(count) + 1);
  wire[0] = 0xF0;
  std::memcpy(wire.data() + 1, bytes, static_cast<std::size_t>(count));
  deliver(wire.data(), wire.size());
}

void resetOutput(MidiEngine& e) {
  if (e.outputDevice) e.outputDevice->reset();
}

void allNotesOff(MidiEngine& e) {
  for (std::uint32_t status = 0xB0; status <= 0xBF; ++status) sendShort(e, status | (123u << 8));
}

void waitIdle(MidiEngine& e) {
  for (int sleeps = 0; e.busy && sleeps < kIdleSleeps; ++sleeps) os().sleep->sleepMs(kIdleSleepMs);
}

static void killTimer(MidiEngine& e) {
  const std::uint32_t id = e.timerId.exchange(0);
  if (id != 0) clockOf(e).kill(id);
}

// With the timer killed: a key change that no tick took over takes effect now. The callers
// silence the output themselves.
static void takeKeyOver(MidiEngine& e) {
  e.soundingKey = e.keyOffset.load();
  e.keyChangesSeen = e.keyChanges.load();
}

std::int32_t start(MidiEngine& e) {
  if (e.timerId != 0) {
    killTimer(e);
    waitIdle(e);
  }
  settleKey(e);
  if (e.position == 0 && windowAlive(e)) post(e, 0, &e);
  // Cleared before the first tick can look at it; put back if no timer comes.
  const std::int32_t endedBefore = e.ended.exchange(0);
  const std::uint32_t id = clockOf(e).start(kTickMs, &onTimer, &e);
  if (id == 0) {
    e.ended = endedBefore;
    return QMID_ERR_TIMER;
  }
  e.timerId = id;
  return 1;
}

std::int32_t pause(MidiEngine& e) {
  killTimer(e);
  waitIdle(e);
  takeKeyOver(e);
  allNotesOff(e);
  resetOutput(e);
  return 1;
}

std::int32_t stop(MidiEngine& e) {
  killTimer(e);
  waitIdle(e);
  takeKeyOver(e);
  e.ended = 1;
  allNotesOff(e);
  resetOutput(e);
  if (windowAlive(e)) {
    post(e, 0, nullptr);
    post(e, 1, nullptr);
  }
  return 1;
}

void onTimer(void* user) {
  MidiEngine& e = *static_cast<MidiEngine*>(user);
  if (e.seeking) return;
  settleKey(e);
  advanceClock(e, kTickMs);
  const bool endedBefore = e.ended != 0;
  dispatch(e, static_cast<std::uint32_t>(e.position.load()), false);
  if (!endedBefore && e.ended && e.outputDevice) e.outputDevice->songEnded();
}

void advanceClock(MidiEngine& e, std::uint32_t ms) {
  // setTempo keeps the ratio within 0 to kMaxTempoRatio, so the step fits easily.
  const auto step = static_cast<std::int32_t>(ms * e.tempoRatio.load() + 0.5);
  e.tickStep.store(step, std::memory_order_relaxed);
  // The clock is compared unsigned, so it wraps instead of overflowing.
  e.position = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.position.load()) +
                                         static_cast<std::uint32_t>(step));
}

std::uint32_t dispatch(MidiEngine& e, std::uint32_t time, bool chase) {
  e.busy = 1;
  if (e.ended || !e.events || e.eventCursor >= e.eventWords) {
    e.ended = 1;
    e.busy = 0;
    return 0;
  }
  if (e.lines && e.lineCursor < e.lineCount) {
    while (e.lines[e.lineCursor].startTime <= time) {
      if (e.lineCursor > 0 && !chase && windowAlive(e))
        post(e, static_cast<std::uintptr_t>(e.lineCursor), &e.lines[e.lineCursor]);
      if (++e.lineCursor >= e.lineCount) break;
    }
  }
  if (e.syllables && e.syllableCursor < e.syllableCount) {
    while (e.syllables[e.syllableCursor].time <= time) {
      const LyricSyllable& syllable = e.syllables[e.syllableCursor];
      if (syllable.line > 0 && !chase && windowAlive(e)) post(e, QMID_CUE_SYLLABLE, &syllable);
      if (++e.syllableCursor >= e.syllableCount) break;
    }
  }

  std::uint32_t lastTime = 0;
  EventRecord record(e.events + e.eventCursor);
  if (record.time() > time) {
    e.busy = 0;
    return 0;
  }
  // A record's lateness: how much earlier than this tick the clock passed its time, in real
  // ms. A chase sends at once.
  const std::int32_t step = e.tickStep.load(std::memory_order_relaxed);
  const auto lateness = [chase, step, time](std::uint32_t at) -> double {
    if (chase) return -1;
    if (step <= 0) return 0;
    const double late = static_cast<double>(time - at) * kTickMs / step;
    return late < kTickMs ? late : kTickMs;
  };
  for (;;) {
    lastTime = record.time();
    const double late = lateness(lastTime);
    if (record.isLong()) {
      const std::int32_t count = record.longLength();
      sendLong(e, count, record.longBytes(), late);
      e.eventCursor += recordWords(count);
    } else {
      const std::uint32_t message = record.message();
      const int kind = message & 0xF0;
      if (kind == 0x80 || kind == 0x90) {
        if (!chase) playNote(e, message, late);
      } else {
        sendShortLate(e, message, late);
      }
      e.eventCursor += EventRecord::kShortWords;
    }
    if (e.eventCursor >= e.eventWords) {
      e.ended = 1;
      e.busy = 0;
      return lastTime;
    }
    record = EventRecord(e.events + e.eventCursor);
    if (record.time() > time) {
      e.busy = 0;
      return lastTime;
    }
  }
}

// After the chase the host gets what a fresh start at this point would have left on its
// display: the line of the last syllable passed with that syllable, then every later line whose
// display time has come (the next line, or a lead-in line shown ahead of its first syllable).
std::int32_t seek(MidiEngine& e, std::uint32_t time) {
  e.seeking = 1;
  rewind(e);
  e.ended = 0;
  e.position = static_cast<std::int32_t>(dispatch(e, time, true));
  if (e.lineCount > 1 && e.lines && e.syllables && windowAlive(e)) {
    const std::int32_t i = e.syllableCursor - 1 < 1 ? 0 : e.syllableCursor - 1;
    const std::int32_t line = e.syllables[i].line;
    if (line >= 0 && line < e.lineCount) {
      post(e, QMID_CUE_SEEK_LINE + static_cast<std::uintptr_t>(line), &e.lines[line]);
      post(e, QMID_CUE_SEEK_SYLLABLE, &e.syllables[i]);
      // The chase moved the line cursor past every line whose start has come.
      for (std::int32_t next = line + 1; next < e.lineCursor; ++next)
        post(e, static_cast<std::uintptr_t>(next), &e.lines[next]);
    }
  }
  e.seeking = 0;
  return 1;
}

void setTempo(MidiEngine& e, std::int32_t beatsPerMinute) {
  e.tempo = beatsPerMinute;
  // Before a song has its own tempo there is nothing to scale against. A tempo below zero
  // stops the clock instead of running it backwards; an absurd one is held at the top of the
  // range, where the clock's step is still well defined.
  if (e.initialTempo <= 0) return;
  const float ratio = static_cast<float>(beatsPerMinute) / static_cast<float>(e.initialTempo);
  e.tempoRatio = ratio < 0.0f ? 0.0f : ratio > kMaxTempoRatio ? kMaxTempoRatio : ratio;
}

void setKey(MidiEngine& e, std::int32_t semitones) {
  if (e.timerId != 0) {
    // The next tick silences and takes the key over before it sends anything, so no tick can
    // slip in between.
    e.keyOffset = semitones;
    e.keyChanges.fetch_add(1, std::memory_order_release);
    return;
  }
  waitIdle(e);
  allNotesOff(e);
  resetOutput(e);
  e.keyOffset = semitones;
  takeKeyOver(e);
}

}  // namespace qmid

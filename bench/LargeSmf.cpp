// Writes the benchmark song: every track is composed as a list of timed events first, then
// laid out as the options ask. Deltas stay within a few 32nd notes so that no gap in the
// merged stream comes near the merged reader's long-pause stop.
#include "LargeSmf.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "VarLen.h"

namespace bench {

namespace {

struct Timing {
  std::uint32_t division;
  std::uint32_t step;  // a 32nd note
  std::uint32_t stepsPerBar = 32;
  std::uint32_t bar() const { return step * stepsPerBar; }
};

// Songs whose tracks keep off the grid need finer ticks to move each track off it.
bool offGrid(Layout layout) { return layout == Layout::Humanized || layout == Layout::Karaoke; }

Timing timingOf(Layout layout) {
  const std::uint32_t division = offGrid(layout) ? 960 : 96;
  return {division, division / 8};
}

// splitmix64: small, fast, and the same sequence on every platform.
class Prng {
 public:
  explicit Prng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  int between(int low, int high) {
    return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  bool percent(int chance) { return static_cast<int>(next() % 100) < chance; }

 private:
  std::uint64_t state_;
};

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

enum class Kind : std::uint8_t {
  Channel,  // may use running status
  Restated, // a channel message whose status is always written
  Other,    // meta or exclusive: a careful writer restates the status after it
};

struct Event {
  std::uint32_t tick;
  std::uint32_t at;  // where its bytes start in Track::bytes, status included
  std::uint16_t size;
  Kind kind;
};

struct Track {
  std::vector<std::uint8_t> bytes;
  std::vector<Event> events;
};

// Composes one track as timed events. A humanized track plays every event `lag` ticks late
// plus a tick of jitter, never before its previous event.
class TrackWriter {
 public:
  TrackWriter(Track& track, std::uint32_t lag, std::uint64_t seed)
      : track_(track), lag_(lag), jitter_(seed) {}

  // Running status unless restate: the pitch-bend range idiom is only recognised with every
  // status byte written out.
  void channel(std::uint32_t tick, int status, int a, int b = -1, bool restate = false) {
    begin(tick, restate ? Kind::Restated : Kind::Channel);
    put(status);
    put(a);
    if (b >= 0) put(b);
  }

  void meta(std::uint32_t tick, int type, std::initializer_list<std::uint8_t> data) {
    meta(tick, type, data.begin(), data.size());
  }

  void meta(std::uint32_t tick, int type, const std::uint8_t* data, std::size_t length) {
    begin(tick, Kind::Other);
    put(0xFF);
    put(type);
    smfbytes::appendVarLen(track_.bytes, static_cast<std::uint32_t>(length));
    track_.bytes.insert(track_.bytes.end(), data, data + length);
  }

  void text(std::uint32_t tick, int type, const std::string& text) {
    meta(tick, type, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }

  void sysex(std::uint32_t tick, std::initializer_list<std::uint8_t> bodyWithF7) {
    begin(tick, Kind::Other);
    put(0xF0);
    smfbytes::appendVarLen(track_.bytes, static_cast<std::uint32_t>(bodyWithF7.size()));
    track_.bytes.insert(track_.bytes.end(), bodyWithF7);
  }

  void finish(std::uint32_t tick) {
    // The end stays where the song ends, late events or not.
    lag_ = 0;
    meta(std::max(tick, last_), 0x2F, {});
    closeEvent();
  }

 private:
  void put(int byte) { track_.bytes.push_back(static_cast<std::uint8_t>(byte)); }

  void begin(std::uint32_t tick, Kind kind) {
    closeEvent();
    if (lag_ != 0) tick = std::max(tick + lag_ + static_cast<std::uint32_t>(jitter_.next() & 1), last_);
    last_ = tick;
    track_.events.push_back({tick, static_cast<std::uint32_t>(track_.bytes.size()), 0, kind});
  }

  void closeEvent() {
    if (track_.events.empty()) return;
    Event& e = track_.events.back();
    e.size = static_cast<std::uint16_t>(track_.bytes.size() - e.at);
  }

  Track& track_;
  std::uint32_t lag_;
  Prng jitter_;
  std::uint32_t last_ = 0;
};

// A tempo change on every quarter note, or with offBeat every few hundred ticks, never on a
// 32nd-note step.
void writeTempoTrack(TrackWriter& w, Prng& rng, const Timing& t, std::uint32_t bars, bool offBeat,
                     std::uint64_t& tempoChanges) {
  w.text(0, 0x03, "Benchmark Song");
  w.meta(0, 0x58, {4, 2, 24, 8});
  w.meta(0, 0x59, {0, 0});
  int tempo = 500000;
  const std::uint32_t section = 64 * t.division;
  const std::uint32_t end = bars * t.bar();
  for (std::uint32_t tick = 0, marked = 0; tick < end;) {
    if (tick >= marked) {
      w.text(tick, 0x06, "Section " + std::to_string(marked / section + 1));
      marked += section;
    }
    // A drifting tempo between 80 and 150 beats per minute.
    tempo = std::clamp(tempo + rng.between(-8000, 8000), 400000, 750000);
    w.meta(tick, 0x51, {static_cast<std::uint8_t>(tempo >> 16), static_cast<std::uint8_t>(tempo >> 8),
                        static_cast<std::uint8_t>(tempo)});
    ++tempoChanges;
    if (!offBeat) {
      tick += t.division;
      continue;
    }
    tick += static_cast<std::uint32_t>(rng.between(150, 450));
    if (tick % t.step == 0) ++tick;
  }
}

struct Role {
  int onsetPercent;
  int minChord, maxChord, maxVoices;
  int minSteps, maxSteps;  // note length
  int lowKey, highKey;
  int controllerPercent;
  int bendPercent;
  bool sustainPedal;
};

constexpr Role kMelody{80, 1, 1, 1, 1, 3, 60, 79, 2, 1, false};
constexpr Role kDrums{95, 1, 4, 8, 1, 1, 35, 57, 0, 0, false};
constexpr Role kArpeggio{95, 1, 3, 6, 1, 3, 55, 84, 2, 0, false};
constexpr Role kPad{40, 3, 5, 15, 4, 16, 48, 72, 6, 0, true};
constexpr Role kLead{90, 1, 2, 3, 1, 2, 64, 96, 3, 2, false};
constexpr Role kBass{70, 1, 1, 1, 1, 4, 28, 52, 2, 1, false};

const char* const kSyllables[] = {"la ", "lo", "ve ", "shi", "ning ", "in ",  "the ", "night ",
                                  "we ", "sing ", "a",  "long ", "to ", "geth", "er ", "now "};

struct Voice {
  std::uint32_t offTick;
  int key;
};

// The karaoke song's words on a track of their own: a syllable (lyric) on most 32nd notes and
// a text event opening every bar with the line break.
void writeWordsTrack(TrackWriter& w, Prng& rng, const Timing& t, std::uint32_t bars) {
  w.text(0, 0x03, "Words");
  w.text(0, 0x01, "@Benchmark Song");
  int syllable = 0;
  const std::uint32_t steps = bars * t.stepsPerBar;
  for (std::uint32_t step = 0; step < steps; ++step) {
    const std::uint32_t tick = step * t.step;
    if (step % t.stepsPerBar == 0) w.text(tick, 0x01, std::string("/") + kSyllables[syllable++ % 16]);
    if (rng.percent(60)) w.text(tick, 0x05, kSyllables[syllable++ % 16]);
  }
}

// noteTrack counts the note tracks from 0; unless the song has a words track, the first one
// carries the lyrics. sysexNotes: a complete system exclusive message after every few dozen
// notes, or none when 0.
void writeNoteTrack(TrackWriter& w, Prng& rng, const Timing& t, int noteTrack, std::uint32_t bars,
                    bool wordsTrack, int sysexNotes) {
  const int ch = noteTrack % 16;
  const bool lyrics = noteTrack == 0 && !wordsTrack;
  const Role& role = lyrics ? kMelody
                     : ch == 9 ? kDrums
                               : (noteTrack % 4 == 0   ? kArpeggio
                                  : noteTrack % 4 == 1 ? kPad
                                  : noteTrack % 4 == 2 ? kLead
                                                       : kBass);
  const int note = 0x90 | ch;
  const int control = 0xB0 | ch;

  w.text(0, 0x03, "Track " + std::to_string(noteTrack + 2));
  if (lyrics) w.sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
  w.channel(0, control, 0, 0);
  w.channel(0, control, 32, 0);
  w.channel(0, 0xC0 | ch, rng.between(0, 127));
  w.channel(0, control, 7, rng.between(80, 120));
  w.channel(0, control, 10, rng.between(20, 108));
  w.channel(0, control, 91, 40);
  w.channel(0, control, 93, 10);
  w.channel(0, control, 101, 0, true);
  w.channel(0, control, 100, 0, true);
  w.channel(0, control, 6, 2, true);

  std::vector<Voice> voices;
  int bendLeft = 0;
  int bend = 8192;
  int syllable = 0;
  int notesToSysex = sysexNotes;
  const std::uint32_t steps = bars * t.stepsPerBar;
  for (std::uint32_t step = 0; step < steps; ++step) {
    const std::uint32_t tick = step * t.step;
    const std::uint32_t inBar = step % t.stepsPerBar;

    for (auto it = voices.begin(); it != voices.end();) {
      if (it->offTick <= tick) {
        w.channel(tick, note, it->key, 0);
        it = voices.erase(it);
      } else {
        ++it;
      }
    }

    if (inBar == 0 && step != 0 && ch != 9 && (step / t.stepsPerBar) % 64 == 0)
      w.channel(tick, 0xC0 | ch, rng.between(0, 127));
    if (inBar == 0 && step % (32 * t.stepsPerBar) == 0 && noteTrack % 8 == 5)
      w.sysex(tick, {0x7D, 0x01, static_cast<std::uint8_t>(noteTrack),
                     static_cast<std::uint8_t>((step / t.stepsPerBar) & 0x7F), 0xF7});
    if (role.sustainPedal && inBar == 0) w.channel(tick, control, 64, 127);
    if (role.sustainPedal && inBar == t.stepsPerBar - 1) w.channel(tick, control, 64, 0);

    if (rng.percent(role.onsetPercent)) {
      const int chord = rng.between(role.minChord, role.maxChord);
      const std::uint32_t off =
          tick + static_cast<std::uint32_t>(rng.between(role.minSteps, role.maxSteps)) * t.step;
      for (int n = 0; n < chord && static_cast<int>(voices.size()) < role.maxVoices; ++n) {
        const int key = rng.between(role.lowKey, role.highKey);
        if (std::any_of(voices.begin(), voices.end(), [key](const Voice& v) { return v.key == key; }))
          continue;
        if (lyrics) w.text(tick, 0x05, kSyllables[syllable++ % 16]);
        w.channel(tick, note, key, rng.between(40, 120));
        voices.push_back({off, key});
        if (sysexNotes != 0 && --notesToSysex == 0) {
          // A parameter change with its checksum, as a sound module takes it.
          const std::uint8_t value = static_cast<std::uint8_t>(rng.between(0, 127));
          const std::uint8_t sum = static_cast<std::uint8_t>((128 - (0x40 + 0x01 + 0x30 + value) % 128) % 128);
          w.sysex(tick, {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, value, sum, 0xF7});
          notesToSysex = rng.between(sysexNotes / 2, sysexNotes * 3 / 2);
        }
      }
    }

    if (rng.percent(role.controllerPercent))
      w.channel(tick, control, rng.percent(50) ? 1 : 11, rng.between(0, 127));

    if (bendLeft == 0 && rng.percent(role.bendPercent)) bendLeft = rng.between(4, 12);
    if (bendLeft > 0) {
      bend = --bendLeft == 0 ? 8192 : std::clamp(bend + rng.between(-1500, 1500), 0, 16383);
      w.channel(tick, 0xE0 | ch, bend & 0x7F, bend >> 7);
    }
  }

  const std::uint32_t end = steps * t.step;
  for (const Voice& v : voices) w.channel(end, note, v.key, 0);
  if (role.sustainPedal) w.channel(end, control, 64, 0);
}

// One MTrk chunk: delta times, and running status wherever the event allows it.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::vector<std::uint8_t>& out) : out_(out) {
    out_.insert(out_.end(), {'M', 'T', 'r', 'k'});
    lengthAt_ = out_.size();
    put32(out_, 0);
  }

  void write(const Track& track, const Event& e) {
    smfbytes::appendVarLen(out_, e.tick - last_);
    last_ = e.tick;
    const std::uint8_t* bytes = track.bytes.data() + e.at;
    std::size_t skip = 0;
    if (e.kind == Kind::Other) {
      running_ = -1;
    } else {
      if (e.kind == Kind::Channel && bytes[0] == running_) skip = 1;
      running_ = bytes[0];
    }
    out_.insert(out_.end(), bytes + skip, bytes + e.size);
  }

  ~ChunkWriter() {
    const std::size_t length = out_.size() - lengthAt_ - 4;
    for (int i = 0; i < 4; ++i)
      out_[lengthAt_ + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t lengthAt_ = 0;
  std::uint32_t last_ = 0;
  int running_ = -1;
};

// All tracks' events in one chunk, in time order and track by track on a tick, with a
// single end-of-track.
void writeFolded(std::vector<std::uint8_t>& out, const std::vector<Track>& tracks,
                 std::uint64_t& events) {
  struct Ref {
    std::uint32_t tick;
    std::uint32_t track;
    std::uint32_t index;
  };
  std::vector<Ref> order;
  for (std::uint32_t t = 0; t < tracks.size(); ++t)
    for (std::uint32_t i = 0; i + 1 < tracks[t].events.size(); ++i)  // not the end-of-track
      order.push_back({tracks[t].events[i].tick, t, i});
  std::stable_sort(order.begin(), order.end(),
                   [](const Ref& a, const Ref& b) { return a.tick < b.tick; });
  ChunkWriter chunk(out);
  for (const Ref& r : order) chunk.write(tracks[r.track], tracks[r.track].events[r.index]);
  const Track& last = tracks.back();
  chunk.write(last, last.events.back());
  events = order.size() + 1;
}

}  // namespace

const char* layoutName(Layout layout) {
  switch (layout) {
    case Layout::Grid: return "grid";
    case Layout::Humanized: return "humanized";
    case Layout::ManyTracks: return "255-tracks";
    case Layout::OneTrack: return "one-track";
    case Layout::Karaoke: return "karaoke";
  }
  return "?";
}

bool layoutNamed(const char* name, Layout& layout) {
  for (Layout l : kLayouts) {
    if (std::strcmp(name, layoutName(l)) == 0) {
      layout = l;
      return true;
    }
  }
  return false;
}

LargeSmf makeLargeSmf(const LargeSmfOptions& options) {
  const Layout layout = options.layout;
  const int tracks = std::clamp(options.tracks != 0                  ? options.tracks
                                : layout == Layout::ManyTracks    ? 255
                                : layout == Layout::Karaoke       ? 51
                                                                  : 50,
                                1, 0xFFFF);
  const bool karaoke = layout == Layout::Karaoke;
  // The same size whatever the track count: about 46,000 track-bars.
  const std::uint32_t bars = options.bars != 0                 ? options.bars
                             : layout == Layout::ManyTracks   ? 181
                             : layout == Layout::Karaoke      ? 880
                                                              : 940;
  const Timing timing = timingOf(layout);
  LargeSmf smf;
  smf.lengthTicks = bars * timing.bar();

  std::vector<Track> composed(static_cast<std::size_t>(tracks));
  Prng rng(options.seed);
  for (int t = 0; t < tracks; ++t) {
    // Each track after the first its own lag, two ticks apart, so that their jitter never meets.
    const std::uint32_t lag = offGrid(layout) && t > 0 ? 2 * static_cast<std::uint32_t>(t) : 0;
    TrackWriter w(composed[static_cast<std::size_t>(t)], lag, options.seed + 1 + static_cast<std::uint64_t>(t));
    if (t == 0)
      writeTempoTrack(w, rng, timing, bars, karaoke, smf.tempoChanges);
    else if (karaoke && t == 1)
      writeWordsTrack(w, rng, timing, bars);
    else
      writeNoteTrack(w, rng, timing, karaoke ? t - 2 : t - 1, bars, karaoke, karaoke ? 36 : 0);
    w.finish(smf.lengthTicks);
  }

  auto& out = smf.bytes;
  std::size_t size = 64;
  for (const Track& t : composed) size += t.bytes.size() + t.events.size() + 8;
  out.reserve(size);
  const bool folded = layout == Layout::OneTrack;
  out.insert(out.end(), {'M', 'T', 'h', 'd'});
  put32(out, 6);
  put16(out, folded ? 0 : 1);
  put16(out, folded ? 1 : static_cast<std::uint32_t>(tracks));
  put16(out, timing.division);
  if (folded) {
    writeFolded(out, composed, smf.events);
    return smf;
  }
  for (const Track& track : composed) {
    ChunkWriter chunk(out);
    for (const Event& e : track.events) chunk.write(track, e);
    smf.events += track.events.size();
  }
  return smf;
}

}  // namespace bench

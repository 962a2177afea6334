// qmid-dump: loads a MIDI file with the engine's own loader (nothing is played) and prints
// what the song store holds: the event list, texts, lyric tables and the information text.
#include <cstdio>
#include <cstring>
#include <string>

#include "EventPrinter.h"
#include "MidiEngine.h"
#include "NullMidiOutput.h"
#include "posix/SystemServices.h"
#include "qmid.h"

namespace {

// Hands out a NullMidiOutput and leaves the error text untouched, so opening output for the dump
// never fails.
class NullOutputService : public platform::MidiOutputService {
 public:
  std::unique_ptr<platform::MidiOutput> openDefault(std::string&) override {
    return std::make_unique<platform::NullMidiOutput>();
  }
};

// Fixes the labels to English, so the dump's text does not depend on the machine's language.
class EnglishLabels : public platform::StringService {
 public:
  std::string load(std::uint32_t id) override {
    return platform::labelText(id, platform::Language::English);
  }
};

// The length-taking form lets the caller bound the bytes; the form below stops at the first NUL.
std::string escaped(const char* text, std::size_t length) {
  std::string out;
  midifile::appendEscaped(out, reinterpret_cast<const std::uint8_t*>(text),
                          static_cast<std::int32_t>(length));
  return out;
}

std::string escaped(const char* text) { return escaped(text, std::strlen(text)); }

int usage() {
  std::fprintf(stderr, "usage: qmid-dump [--summary] FILE\n       qmid-dump --version\n");
  return 2;
}

// eventWords counts words, not records, so records are stepped through with next() until the
// address reaches the end.
std::int32_t countRecords(const qmid::MidiEngine& e) {
  std::int32_t count = 0;
  const std::uint32_t* end = e.events + e.eventWords;
  for (qmid::EventRecord r(e.events); r.address() < end; r = r.next()) ++count;
  return count;
}

void printRecords(const qmid::MidiEngine& e) {
  std::string line;
  const std::uint32_t* end = e.events + e.eventWords;
  for (qmid::EventRecord r(e.events); r.address() < end; r = r.next()) {
    // Long records print their length and bytes in hex; short ones print the message's three low
    // bytes lowest first, so 0x00403C90 prints as 90 3c 40.
    if (r.isLong()) {
      line = "record " + std::to_string(r.time()) + " long " + std::to_string(r.longLength()) + " ";
      midifile::appendHex(line, r.longBytes(), r.longLength());
    } else {
      char text[64];
      const std::uint32_t m = r.message();
      std::snprintf(text, sizeof text, "record %u %02x %02x %02x", r.time(), m & 0xFF,
                    (m >> 8) & 0xFF, (m >> 16) & 0xFF);
      line = text;
    }
    std::puts(line.c_str());
  }
}

void printSong(const qmid::MidiEngine& e) {
  printRecords(e);
  std::printf("title %s\n", escaped(e.title).c_str());
  std::printf("copyright %s\n", escaped(e.copyright).c_str());
  std::printf("trackNameCount %d\n", e.trackNameCount);
  // Names are numbered from 1, stop at kTrackNames even when trackNameCount is larger, and empty
  // names are skipped.
  for (int k = 1; k <= e.trackNameCount && k <= qmid::kTrackNames; ++k)
    if (e.trackNames[k - 1][0]) std::printf("trackName %d %s\n", k, escaped(e.trackNames[k - 1]).c_str());
  std::printf("lineCount %d\n", e.lineCount);
  // The null check keeps a nonzero count from reading a missing table; syllables are guarded the
  // same way.
  for (int i = 0; e.lines && i < e.lineCount; ++i)
    std::printf("line %d %u %d %s\n", i, e.lines[i].startTime, e.lines[i].leadIn,
                escaped(e.lines[i].text).c_str());
  std::printf("syllableCount %d\n", e.syllableCount);
  for (int i = 0; e.syllables && i < e.syllableCount; ++i) {
    const LyricSyllable& s = e.syllables[i];
    std::printf("syllable %d %u %d %d %d\n", i, s.time, s.line, s.offset, s.length);
  }
  char info[4096];
  qmid::fileInfo(e, true, info, sizeof info);
  std::printf("info %s\n", escaped(info).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bool summary = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--summary") == 0) {
      summary = true;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("qmid-dump %s\n", QMID_VERSION_STRING);
      return 0;
    } else if (argv[i][0] == '-' || path) {
      return usage();
    } else {
      path = argv[i];
    }
  }
  if (!path) return usage();

  NullOutputService output;
  EnglishLabels labels;
  // Reading needs no other service; the stubs make any other use fail visibly.
  platform::Services services = platform::stubServices();
  services.midiOut = &output;
  services.strings = &labels;
  // Installed before openOutput and loadFile, so those engine calls find these services.
  platform::install(services);

  // Static storage keeps the engine off the stack and zero-initialised.
  static qmid::MidiEngine engine;
  qmid::openOutput(engine, nullptr);
  const std::int32_t result = qmid::loadFile(engine, path);
  // Only a negative result is a failure; the engine is released on this path as well.
  if (result < 0) {
    std::fprintf(stderr, "qmid-dump: cannot load %s: %d\n", path, static_cast<int>(result));
    qmid::release(engine);
    return 1;
  }
  std::printf("songLength %u\n", static_cast<std::uint32_t>(engine.songLength));
  std::printf("initialTempo %d\n", engine.initialTempo);
  std::printf("eventWords %d\n", engine.eventWords);
  // --summary replaces the full dump with a single count of records.
  if (summary)
    std::printf("records %d\n", countRecords(engine));
  else
    printSong(engine);
  qmid::release(engine);
  return 0;
}

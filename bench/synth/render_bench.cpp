// How exactly and how fast the WAV output renders a song: a rhythm of short notes 97 ms apart
// is played through the engine into a WAV file at several tempo ratios, every onset is found
// in the file and compared with its song time; the render's wall time gives its speed, and a
// second render of the same song shows whether the bytes repeat.
// Usage: render_bench [HITS]   (default 100)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "MidiEngine.h"
#include "SmfBuilder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kSpacingMs = 97;
constexpr double kRate = 44100;

std::string temp(const std::string& name) {
  return "/tmp/qmid_render_bench_" + std::to_string(getpid()) + "_" + name;
}

std::vector<char> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Short square-lead notes (a sharp attack) without reverberation or chorus, one tick a ms.
smf::Bytes rhythm(int hits) {
  smf::Track track;
  track.event(0, {0xC0, 80}).event(0, {0xB0, 91, 0}).event(0, {0xB0, 93, 0}).event(0, {0xB0, 7, 127});
  std::uint32_t last = 0;
  for (int i = 0; i < hits; ++i) {
    const std::uint32_t at = 100 + static_cast<std::uint32_t>(i) * kSpacingMs;
    // All sounds off right after the note: the next onset rises out of silence.
    track.noteOn(at - last, 0, 69, 120).noteOff(40, 0, 69).event(0, {0xB0, 120, 0});
    last = at + 40;
  }
  track.endOfTrack(200);
  return smf::song(0, 500, {track});
}

// Plays the file into the WAV output at the given tempo (the song's own is 120); returns the
// wall time of the whole play, or a negative value on failure.
double render(const std::string& song, const std::string& out, int tempo) {
  setenv("QMID_MIDI_OUT", ("wav:" + out).c_str(), 1);
  static qmid::MidiEngine engine;
  qmid::MidiEngine& e = engine;
  const Clock::time_point began = Clock::now();
  if (!qmid::openOutput(e, nullptr) || qmid::loadFile(e, song.c_str()) <= 0) return -1;
  qmid::setTempo(e, tempo);
  if (qmid::start(e) != 1) return -1;
  const Clock::time_point until = Clock::now() + std::chrono::minutes(5);
  while (!e.ended && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  qmid::stop(e);
  qmid::release(e);
  return std::chrono::duration<double>(Clock::now() - began).count();
}

std::vector<float> samples(const std::vector<char>& bytes) {
  std::vector<float> mono;
  for (std::size_t at = 44; at + 4 <= bytes.size(); at += 4) {
    const auto l = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                             static_cast<unsigned char>(bytes[at + 1]) << 8);
    const auto r = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at + 2]) |
                                             static_cast<unsigned char>(bytes[at + 3]) << 8);
    mono.push_back((l + r) / 65536.0f);
  }
  return mono;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The onsets of the hits: the first sample over the level after 10 ms of near silence (the
// previous note has died away). Each error is the onset against the hit's song time scaled by
// the ratio, less the median.
bool analyse(const std::vector<float>& mono, int hits, double ratio, const char* label) {
  constexpr float kLevel = 0.03f;
  constexpr float kQuiet = 0.01f;
  constexpr std::size_t kQuietRun = 441;
  std::vector<double> offsets;
  std::size_t at = 0;
  std::size_t quiet = kQuietRun;
  for (int i = 0; i < hits; ++i) {
    // Armed once the sound rises out of a quiet run; the onset is where it reaches the level.
    bool armed = false;
    for (; at < mono.size(); ++at) {
      const float level = std::fabs(mono[at]);
      if (armed && level >= kLevel) break;
      if (level >= kQuiet && quiet >= kQuietRun) armed = true;
      quiet = level < kQuiet ? quiet + 1 : 0;
    }
    if (at >= mono.size()) {
      std::printf("%s: only %d of %d hits found\n", label, i, hits);
      return false;
    }
    const double ideal = (100 + i * kSpacingMs) / ratio;
    offsets.push_back(at * 1000.0 / kRate - ideal);
    quiet = 0;
  }
  const double latency = percentile(offsets, 0.5);
  std::vector<double> errors;
  for (double offset : offsets) errors.push_back(std::fabs(offset - latency));
  std::printf("%-10s latency %6.2f ms, onset error p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", label,
              latency, percentile(errors, 0.5), percentile(errors, 0.99),
              *std::max_element(errors.begin(), errors.end()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int hits = argc > 1 ? std::max(4, std::atoi(argv[1])) : 100;
  setenv("QMID_SOUNDFONT", "/usr/share/sounds/sf2/TimGM6mb.sf2", 0);
  const std::string song = temp("rhythm.mid");
  {
    const smf::Bytes bytes = rhythm(hits);
    std::ofstream(song, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string out = temp("out.wav");
  const std::string again = temp("again.wav");
  const double songSeconds = (100 + hits * kSpacingMs + 240) / 1000.0;
  bool ok = true;
  for (const int tempo : {60, 120, 240}) {
    const double ratio = tempo / 120.0;
    const double wall = render(song, out, tempo);
    if (wall < 0) {
      std::fprintf(stderr, "the render at tempo %d failed\n", tempo);
      return 1;
    }
    char label[32];
    std::snprintf(label, sizeof label, "ratio %.1f", ratio);
    ok = analyse(samples(slurp(out)), hits, ratio, label) && ok;
    std::printf("%-10s %.2f s of music rendered in %.2f s: %.1f x real time\n", "", songSeconds / ratio,
                wall, songSeconds / ratio / wall);
  }
  if (render(song, again, 240) < 0) return 1;
  if (std::getenv("RENDER_BENCH_THIRD")) {
    const std::string third = temp("third.wav");
    render(song, third, 240);
    std::printf("third render: %s\n", slurp(third) == slurp(again) ? "same as second" : "differs from second");
  }
  std::printf("second render at ratio 2.0: %s\n",
              slurp(out) == slurp(again) ? "the same bytes" : "different bytes");
  std::remove(song.c_str());
  if (!std::getenv("RENDER_BENCH_KEEP")) std::remove(out.c_str());
  if (!std::getenv("RENDER_BENCH_KEEP")) std::remove(again.c_str());
  return ok ? 0 : 1;
}

// Reads every saved fuzzer crash input with the merged and the plain reader, from memory and
// through the file window, and runs the engine's saved inputs as its fuzz target does.
// Passing means no crash and no broken promise; the sanitizer build catches the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineRun.h"
#include "MergedMidiReader.h"
#include "MidiFileReader.h"
#include "SmfBuilder.h"

namespace {

namespace fs = std::filesystem;
using midifile::MergedMidiReader;
using midifile::MidiFileReader;

template <class Reader>
class Quiet : public Reader {
 public:
  using Reader::Reader;
  void error(const char*) override {}
  void warning(const char*) override {}
  void onLargePause(std::uint32_t) override {}
};

std::vector<fs::path> savedInputs(const fs::path& folder = FUZZ_REGRESSIONS_DIR) {
  std::vector<fs::path> paths;
  if (!fs::is_directory(folder)) return paths;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
      paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::uint8_t> contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The routings the fuzzer uses: none, everything raw, every controller to one operation, raw
// system exclusive and system messages.
constexpr std::uint32_t kRoutings[] = {0, 0x7F8, midifile::kRouteAllControllers,
                                       midifile::kRouteSysexRaw | midifile::kRouteSystem};

template <class Reader>
void readFromMemory(const std::vector<std::uint8_t>& bytes, std::uint32_t flags) {
  // An exact-size heap block owned by the reader, so that any read past the end is caught.
  void* block = bytes.empty() ? nullptr : std::malloc(bytes.size());
  if (block) std::memcpy(block, bytes.data(), bytes.size());
  Quiet<Reader> reader(block, static_cast<std::int32_t>(bytes.size()), true);
  reader.routingFlags = flags;
  const int result = reader.readFile();
  EXPECT_TRUE(result == 0 || result == 1);
}

template <class Reader>
void readFromFile(const fs::path& path, std::uint8_t mode) {
  Quiet<Reader> reader(path.c_str(), nullptr, mode);
  const int result = reader.readFile();
  EXPECT_TRUE(result == 0 || result == 1);
}

TEST(FuzzRegressions, SavedCrashInputsReadWithoutFault) {
  const std::vector<fs::path> paths = savedInputs();
  if (paths.empty()) GTEST_SKIP() << "no saved crash inputs in " << FUZZ_REGRESSIONS_DIR;
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<std::uint8_t> bytes = contents(path);
    for (std::uint32_t flags : kRoutings) {
      readFromMemory<MergedMidiReader>(bytes, flags);
      readFromMemory<MidiFileReader>(bytes, flags);
    }
    readFromFile<MergedMidiReader>(path, midifile::ByteSource::kWindowed);
    readFromFile<MidiFileReader>(path, midifile::ByteSource::kWindowed);
    readFromFile<MergedMidiReader>(path, midifile::ByteSource::kWholeFile);
  }
}

// The engine's inputs start with the run's configuration byte, as the target took them.
TEST(FuzzRegressions, SavedEngineInputsRunWithoutFault) {
  const std::vector<fs::path> paths = savedInputs(fs::path(FUZZ_REGRESSIONS_DIR) / "engine");
  if (paths.empty()) GTEST_SKIP() << "no saved engine inputs";
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<std::uint8_t> bytes = contents(path);
    enginefuzz::run(bytes.data(), bytes.size());
  }
}

// A large song reaches the engine as its slice: the header whole, then every chunk's start under a
// length field that matches it; anything else over the cap as its first bytes.
TEST(FuzzRegressions, LargeEngineInputsArePlayedAsASliceOfEveryTrack) {
  std::vector<smf::Track> tracks(3);
  for (int i = 0; i < 12000; ++i)
    for (std::size_t t = 0; t < tracks.size(); ++t)
      tracks[t].noteOn(1, static_cast<int>(t), 40 + i % 40, 1 + i % 100);
  smf::File file;
  file.header(1, 3, 96);
  for (smf::Track& t : tracks) file.track(t.endOfTrack());
  const std::vector<std::uint8_t>& song = file.data;
  ASSERT_GT(song.size(), enginefuzz::kMaxSong);

  const std::vector<std::uint8_t> slice = enginefuzz::sliceSong(song.data(), song.size());
  ASSERT_LE(slice.size(), enginefuzz::kMaxSong);
  ASSERT_TRUE(std::equal(song.begin(), song.begin() + 14, slice.begin())) << "the header chunk";
  std::size_t at = 14;
  for (const smf::Track& track : tracks) {
    ASSERT_LE(at + 8, slice.size());
    ASSERT_EQ(std::memcmp(slice.data() + at, "MTrk", 4), 0);
    const std::size_t length = std::size_t{slice[at + 4]} << 24 | std::size_t{slice[at + 5]} << 16 |
                               std::size_t{slice[at + 6]} << 8 | slice[at + 7];
    EXPECT_GT(length, 20000u);
    ASSERT_LE(at + 8 + length, slice.size());
    EXPECT_TRUE(std::equal(track.data.begin(), track.data.begin() + static_cast<long>(length),
                           slice.begin() + static_cast<long>(at + 8)));
    at += 8 + length;
  }
  EXPECT_EQ(at, slice.size());

  std::vector<std::uint8_t> notASong(enginefuzz::kMaxSong + 100, 0x90);
  EXPECT_EQ(enginefuzz::sliceSong(notASong.data(), notASong.size()),
            std::vector<std::uint8_t>(notASong.begin(), notASong.begin() + enginefuzz::kMaxSong));

  // The whole input as the target takes it: three seeks, 57 ticks after each.
  std::vector<std::uint8_t> input(song.size() + 1, 31);
  std::copy(song.begin(), song.end(), input.begin() + 1);
  enginefuzz::run(input.data(), input.size());
}

}  // namespace

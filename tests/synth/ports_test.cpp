// The synthesizer's ports straight from the device table: what closing leaves behind, one port
// at a time, and many opens and closes from two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "SynthTestSupport.h"
#include "WavAnalysis.h"
#include "posix/MidiDevices.h"

namespace {

using synthtest::kSoundFont;

std::uint32_t message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0) {
  return status | data1 << 8 | static_cast<std::uint32_t>(data2) << 16;
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class SynthPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!synthtest::soundFontInstalled()) SKIP_WITHOUT(kSoundFont);
    env_.set("QMID_SOUNDFONT", kSoundFont);
  }

  std::unique_ptr<platform::MidiOutput> open(const std::string& wavPath) {
    std::string why;
    std::unique_ptr<platform::MidiOutput> port = platform::openMidiDevice("wav:" + wavPath, why);
    EXPECT_TRUE(port) << why;
    return port;
  }

  synthtest::ScopedEnvironment env_;
  synthtest::TempFiles files_;
};

// Runs the port's own song clock: onTick(n) inside ticks 1 to `ticks`, then the song ends, so the
// file gets its tail; returns once the clock has stopped.
void playTicks(platform::MidiOutput& port, int ticks, const std::function<void(int)>& onTick) {
  struct Run {
    platform::MidiOutput* port;
    int ticks;
    const std::function<void(int)>* onTick;
    int n = 0;
    std::atomic<bool> done{false};
  } run{&port, ticks, &onTick};
  platform::TimerService* clock = port.songClock();
  ASSERT_TRUE(clock);
  const auto tick = [](void* user) {
    Run& r = *static_cast<Run*>(user);
    if (++r.n > r.ticks) return;
    (*r.onTick)(r.n);
    if (r.n == r.ticks) {
      r.port->songEnded();
      r.done = true;
    }
  };
  const std::uint32_t id = clock->start(20, tick, &run);
  ASSERT_NE(id, 0u);
  for (int waits = 0; !run.done && waits < 10000; ++waits) pause(1);
  clock->kill(id);
  EXPECT_TRUE(run.done);
}

TEST_F(SynthPortsTest, ClosingSilencesAndResetsForTheNextSong) {
  const std::string first = files_.path("first.wav");
  const std::string second = files_.path("second.wav");
  {
    auto port = open(first);
    ASSERT_TRUE(port);
    playTicks(*port, 5, [&port](int n) {
      if (n != 1) return;
      port->shortMessage(message(0xB0, 7, 0));        // channel volume 0
      port->shortMessage(message(0xE0, 0x00, 0x20));  // bent a semitone down
      port->shortMessage(message(0xB0, 64, 127));     // sustain pedal down
      port->shortMessage(message(0xB1, 7, 127));
      port->shortMessage(message(0x91, 72, 127));     // left sounding on another channel
    });
  }
  auto port = open(second);
  ASSERT_TRUE(port);
  playTicks(*port, 40, [&port](int n) {
    if (n != 10) return;
    port->shortMessage(message(0xC0, 80));
    port->shortMessage(message(0x90, 69, 110));
  });
  port.reset();

  EXPECT_EQ(wav::read(first).problem, "");
  const wav::Audio audio = wav::read(second);
  ASSERT_EQ(audio.problem, "");
  ASSERT_GE(audio.seconds(), 0.75);
  // -60 dB: a reset leaves a faint remnant of reverberation, a note left sounding is loud.
  EXPECT_LT(wav::peak(audio, 0, 150), 0.001) << "a note of the previous song still sounds";
  const double onset = wav::onsetMs(audio, 0.003);
  ASSERT_GT(onset, 150);
  EXPECT_GT(wav::rms(audio, onset + 100, onset + 500), 0.003) << "volume not reset";
  EXPECT_NEAR(wav::pitchHz(audio, onset + 150, onset + 500), 440, 440 * 0.01) << "bend not reset";
}

// Sent inside tick n, a message is heard one tick later, lateness taken off, at the block
// nearest to it; the song's end leaves a second of tail and stops the clock.
TEST_F(SynthPortsTest, SongClockPlacesEachMessageAtItsFrame) {
  const std::string path = files_.path("clock.wav");
  {
    auto port = open(path);
    ASSERT_TRUE(port);
    playTicks(*port, 20, [&port](int n) {
      if (n == 1) port->shortMessage(message(0xC0, 80));
      // Tick 10 is at 200 ms: 7.5 ms late puts the note at 200 + 20 - 7.5 ms.
      if (n == 10) port->scheduleShort(message(0x90, 69, 110), 7.5);
      if (n == 12) port->scheduleShort(message(0x80, 69, 64), 0);
    });
  }
  const wav::Audio audio = wav::read(path);
  ASSERT_EQ(audio.problem, "");
  // Ticks 1 to 20, the last one's period, then the tail: 420 ms + 1 s, in whole blocks.
  EXPECT_NEAR(audio.seconds(), 1.42, 64 / 44100.0);
  EXPECT_NEAR(wav::onsetMs(audio, 0.003), 212.5, 64 / 44.1 / 2 + 3);
}

// A host that names a go descriptor gets no tick before it closes the write end, and may stop
// the clock before that without waiting on anything.
TEST_F(SynthPortsTest, HeldClockTicksOnlyAfterTheGo) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  env_.set("QMID_WAV_GO_FD", std::to_string(go[0]));
  const std::string never = files_.path("never.wav");
  {
    auto port = open(never);
    ASSERT_TRUE(port);
    std::atomic<int> ticks{0};
    platform::TimerService* clock = port->songClock();
    const std::uint32_t id = clock->start(20, [](void* user) { ++*static_cast<std::atomic<int>*>(user); }, &ticks);
    ASSERT_NE(id, 0u);
    pause(50);  // a clock that ignored the hold would tick hundreds of times meanwhile
    clock->kill(id);
    EXPECT_EQ(ticks, 0);
  }
  const wav::Audio empty = wav::read(never);
  EXPECT_EQ(empty.problem, "");
  EXPECT_EQ(empty.seconds(), 0);

  const std::string held = files_.path("held.wav");
  close(go[1]);
  {
    auto port = open(held);
    ASSERT_TRUE(port);
    playTicks(*port, 10, [&port](int n) {
      if (n != 1) return;
      port->shortMessage(message(0xC0, 80));
      port->shortMessage(message(0x90, 69, 110));
    });
  }
  close(go[0]);
  const wav::Audio audio = wav::read(held);
  ASSERT_EQ(audio.problem, "");
  EXPECT_NEAR(audio.seconds(), 1.22, 64 / 44100.0);
  EXPECT_NEAR(wav::onsetMs(audio, 0.003), 40, 64 / 44.1 / 2 + 3);
}

TEST_F(SynthPortsTest, OnePortAtATime) {
  auto port = open(files_.path("held.wav"));
  ASSERT_TRUE(port);
  std::string why;
  EXPECT_FALSE(platform::openMidiDevice("wav:" + files_.path("refused.wav"), why));
  EXPECT_NE(why.find("in use"), std::string::npos) << why;
  port.reset();
  EXPECT_TRUE(open(files_.path("after.wav")));
}

TEST_F(SynthPortsTest, OpenAndCloseManyTimesFromTwoThreads) {
  const std::string paths[2] = {files_.path("a.wav"), files_.path("b.wav")};
  const std::uint8_t gsReset[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
  const auto song = [&](int who, int round) {
    std::string why;
    auto port = platform::openMidiDevice("wav:" + paths[who], why);
    if (!port) return why;
    port->longMessage(gsReset, sizeof gsReset);
    port->shortMessage(message(0x90 | who, 60 + round % 12, 100));
    if (round % 3 == 0) pause(1);
    port->reset();
    return std::string();
  };

  // In turn: each thread waits for the other's close before it opens.
  constexpr int kRounds = 25;
  std::mutex mutex;
  std::condition_variable turnChanged;
  int turn = 0;
  std::vector<std::string> failures;
  const auto player = [&](int who) {
    for (int round = 0; round < kRounds; ++round) {
      std::unique_lock<std::mutex> lock(mutex);
      if (!turnChanged.wait_for(lock, std::chrono::seconds(10), [&] { return turn == who; })) return;
      const std::string why = song(who, round);
      if (!why.empty()) failures.push_back(why);
      turn = 1 - who;
      turnChanged.notify_all();
    }
  };
  std::thread one(player, 0), two(player, 1);
  one.join();
  two.join();
  EXPECT_EQ(turn, 0);
  EXPECT_TRUE(failures.empty()) << failures.front();
  for (const std::string& path : paths) EXPECT_EQ(wav::read(path).problem, "") << path;

  // At once: whoever finds the synthesizer taken is refused, and nothing breaks.
  int opened[2] = {0, 0};
  const auto rival = [&](int who) {
    for (int round = 0; round < kRounds; ++round) opened[who] += song(who, round).empty();
  };
  std::thread three(rival, 0), four(rival, 1);
  three.join();
  four.join();
  EXPECT_GT(opened[0] + opened[1], 0);
}

}  // namespace

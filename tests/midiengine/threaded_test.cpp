// The engine on the real services: the 20 ms steady timer on its own thread, qwin windows, and
// outputs chosen by QMID_MIDI_OUT. Waits are bounded; times are checked with a wide margin,
// since these tests are about correctness under real threads, not about speed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Session.h"
#include "SmfBuilder.h"
#include "qmid.h"
#include "qwin.h"

namespace {

using Clock = std::chrono::steady_clock;

// One event of a recording: its time in ms from the opening of the output, and its bytes
// (status first; for exclusive and meta events the bytes after the length).
struct Recorded {
  std::uint32_t ms;
  std::vector<std::uint8_t> bytes;
};

// Reads what the smf output wrote: format 0, one track, 1000 ticks per quarter at 1 s per
// quarter, full status bytes on every event.
std::vector<Recorded> readRecording(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  std::vector<Recorded> out;
  EXPECT_GE(file.size(), 22u) << path;
  if (file.size() < 22) return out;
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "MThd");
  EXPECT_EQ(file[12] << 8 | file[13], 1000);
  EXPECT_EQ(std::string(file.begin() + 14, file.begin() + 18), "MTrk");
  std::size_t at = 22;
  const auto varLen = [&] {
    std::uint32_t value = 0;
    while (at < file.size()) {
      const std::uint8_t b = file[at++];
      value = value << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return value;
  };
  std::uint32_t now = 0;
  while (at < file.size()) {
    now += varLen();
    if (at >= file.size()) break;
    const std::uint8_t status = file[at++];
    Recorded event{now, {status}};
    std::size_t count;
    if (status == 0xFF) {
      event.bytes.push_back(file[at++]);
      count = varLen();
    } else if (status == 0xF0 || status == 0xF7) {
      count = varLen();
    } else {
      count = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
    }
    if (at + count > file.size()) {
      ADD_FAILURE() << "recording cut short at byte " << at;
      break;
    }
    event.bytes.insert(event.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + count));
    at += count;
    out.push_back(event);
  }
  return out;
}

class ThreadedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("QMID_MIDI_OUT");
    hadOutput_ = previous != nullptr;
    if (previous) previousOutput_ = previous;
    window = QWin_Create();
    ASSERT_NE(window, nullptr);
  }

  void TearDown() override {
    QMIDEngine_Stop();
    EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_NOT_READY);
    QWin_Destroy(window);
    if (hadOutput_) {
      setenv("QMID_MIDI_OUT", previousOutput_.c_str(), 1);
    } else {
      unsetenv("QMID_MIDI_OUT");
    }
    for (const std::string& path : files_) std::remove(path.c_str());
  }

  std::string tempPath(const char* name) {
    files_.push_back(::testing::TempDir() + "qmid_threaded_" + std::to_string(::getpid()) + "_" +
                     name);
    return files_.back();
  }

  std::string write(const char* name, const smf::Bytes& bytes) {
    const std::string path = tempPath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Polls GetMode as a player would, for at most the given time.
  bool playsToTheEnd(std::chrono::milliseconds limit) {
    const Clock::time_point until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (QMIDEngine_GetMode() == MCI_MODE_STOP) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::vector<QWinMessage> drain() {
    std::vector<QWinMessage> out;
    QWinMessage message;
    while (QWin_Peek(window, &message) == 1) out.push_back(message);
    return out;
  }

  QWinHandle window = nullptr;

 private:
  bool hadOutput_ = false;
  std::string previousOutput_;
  std::vector<std::string> files_;
};

TEST_F(ThreadedTest, NotesGoOutAtTheirSongTimes) {
  const std::string recording = tempPath("recording.mid");
  ASSERT_EQ(setenv("QMID_MIDI_OUT", ("smf:" + recording).c_str(), 1), 0);
  const std::uint32_t times[] = {0, 100, 250, 400, 600};
  smf::Track track;
  std::uint32_t last = 0;
  for (int i = 0; i < 5; ++i) {
    track.noteOn(times[i] - last, 0, 60 + i, 100).noteOff(50, 0, 60 + i);
    last = times[i] + 50;
  }
  track.endOfTrack();
  // Division 500 at the default tempo: one tick is one millisecond.
  const std::string song = write("song.mid", smf::song(0, 500, {track}));

  const Clock::time_point played = Clock::now();
  ASSERT_EQ(QMIDEngine_Play(window, song.c_str(), 1), 1);
  ASSERT_TRUE(playsToTheEnd(std::chrono::seconds(30)));
  // The recorder's clock started when Play opened the output, so the end was seen no earlier
  // than this on it: every note must have gone out before.
  const Clock::time_point endSeen = Clock::now();
  EXPECT_GE(QMIDEngine_GetPosition(), 650);
  ASSERT_EQ(QMIDEngine_Stop(), 1);  // closes the output, which writes the file

  std::vector<Recorded> noteOns;
  for (const Recorded& event : readRecording(recording))
    if ((event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] != 0) noteOns.push_back(event);
  ASSERT_EQ(noteOns.size(), 5u);
  // How late a note may be depends on the machine's load; on a fake clock that is pinned to
  // the tick by the sequencer's tests. Here only what threads cannot change: never early (the
  // song clock never runs ahead of real time, and the output opened before the timer started),
  // in song order, and all out before the end was reported.
  const auto endBound = std::chrono::duration_cast<std::chrono::milliseconds>(endSeen - played);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(noteOns[i].bytes[1], 60 + i);
    EXPECT_GE(noteOns[i].ms, times[i]);
    if (i > 0) {
      EXPECT_GE(noteOns[i].ms, noteOns[i - 1].ms);
    }
    EXPECT_LE(noteOns[i].ms, endBound.count());
  }

  const std::vector<QWinMessage> messages = drain();
  ASSERT_GE(messages.size(), 5u);
  EXPECT_EQ(messages.front().message, static_cast<std::uint32_t>(MSG_KARAOKE));
  EXPECT_EQ(messages.front().wParam, 0u);
  EXPECT_EQ(messages.front().lParam, reinterpret_cast<std::intptr_t>(&qmid::theEngine()));
  const std::uintptr_t stopCues[] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    const QWinMessage& m = messages[messages.size() - 4 + i];
    EXPECT_EQ(m.message, static_cast<std::uint32_t>(MSG_KARAOKE));
    EXPECT_EQ(m.wParam, stopCues[i]);
    EXPECT_EQ(m.lParam, 0);
  }
}

// A song with something in every tick: notes on every channel, drums, controllers, exclusive
// messages and karaoke lines, four seconds long.
smf::Bytes busySong() {
  smf::Track track;
  track.tempo(0, 500000);
  for (int i = 0; i < 400; ++i) {
    const int channel = i % 16;
    const int key = 30 + (i * 7) % 70;
    if (i % 50 == 0) track.text(0, 5, "/line " + std::to_string(i / 50));
    if (i % 10 == 5) track.text(0, 5, "la");
    if (i % 40 == 0) track.sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    if (i % 20 == 0) track.event(0, {static_cast<std::uint8_t>(0xB0 | channel), 7, 100});
    track.noteOn(0, channel, key, 40 + i % 80).noteOff(10, channel, key);
  }
  track.endOfTrack();
  return smf::song(0, 500, {track});
}

// The calls' results follow from the mode alone, and the only change of mode the timer can
// make is to the end, which GetMode alone reports: so every result is known exactly, however
// the timer thread is scheduled.
TEST_F(ThreadedTest, ControlCallsWhileTheTimerRuns) {
  ASSERT_EQ(setenv("QMID_MIDI_OUT", "null", 1), 0);
  const std::string song = write("busy.mid", busySong());
  std::mt19937 random(20240611);
  const Clock::time_point until = Clock::now() + std::chrono::seconds(3);
  std::int32_t mode = MCI_MODE_NOT_READY;
  std::int32_t key = 0;
  std::int32_t length = -1;  // the song's, once a Play has given it
  int played = 0;
  int cues = 0;
  const auto loaded = [&] { return mode != MCI_MODE_NOT_READY; };
  for (int i = 0; i < 800 && Clock::now() < until; ++i) {
    const unsigned choice = random() % 12;
    SCOPED_TRACE(::testing::Message() << "call " << i << ", choice " << choice << ", mode "
                                      << mode);
    switch (choice) {
      case 0:
      case 1: {
        const std::int32_t result = QMIDEngine_Play(window, song.c_str(), i);
        ASSERT_EQ(result, loaded() ? 0 : 1);
        if (result == 1) {
          mode = MCI_MODE_PLAY;
          key = 0;
          ++played;
          if (length < 0) length = QMIDEngine_GetLength();
        }
        break;
      }
      case 2:
        ASSERT_EQ(QMIDEngine_Pause(), mode == MCI_MODE_PLAY ? 1 : 0);
        if (mode == MCI_MODE_PLAY) mode = MCI_MODE_PAUSE;
        break;
      case 3:
        ASSERT_EQ(QMIDEngine_Resume(), mode == MCI_MODE_PAUSE ? 1 : 0);
        if (mode == MCI_MODE_PAUSE) mode = MCI_MODE_PLAY;
        break;
      case 4:
        ASSERT_EQ(QMIDEngine_Seek(random() % 5000), loaded() ? 1 : 0);
        if (loaded()) mode = MCI_MODE_PLAY;
        break;
      case 5: {
        const std::int32_t wanted = static_cast<std::int32_t>(random() % 25) - 12;
        QMIDEngine_SetKey(wanted);
        if (loaded()) key = wanted;
        ASSERT_EQ(QMIDEngine_GetKey(), loaded() ? key : 0);
        break;
      }
      case 6:
        QMIDEngine_SetTempo(30 + static_cast<std::int32_t>(random() % 200));
        if (!loaded()) {
          ASSERT_EQ(QMIDEngine_GetTempo(), 0);
        }
        break;
      case 7: {
        std::int32_t bands[20];
        ASSERT_EQ(QMIDEngine_GetSpectrum(bands), mode == MCI_MODE_PLAY ? 1 : 0);
        for (std::int32_t band : bands) {
          EXPECT_GE(band, 0);
          EXPECT_LE(band, mode == MCI_MODE_PLAY ? 25 : 0);
        }
        break;
      }
      case 8: {
        const std::int32_t position = QMIDEngine_GetPosition();
        if (loaded()) {
          EXPECT_GE(position, 0);
          ASSERT_EQ(QMIDEngine_GetLength(), length);
        } else {
          ASSERT_EQ(position, 0);
          ASSERT_EQ(QMIDEngine_GetLength(), 0);
        }
        break;
      }
      case 9: {
        const std::int32_t now = QMIDEngine_GetMode();
        // Only a playing song can have reached its end meanwhile.
        if (mode == MCI_MODE_PLAY && now == MCI_MODE_STOP) mode = MCI_MODE_STOP;
        ASSERT_EQ(now, mode);
        break;
      }
      case 10: {
        char info[128];
        ASSERT_EQ(QMIDEngine_GetFileInfo(info, sizeof info), loaded() ? 1 : 0);
        ASSERT_EQ(QMIDEngine_IsKaraoke(), loaded() ? 1 : 0);
        break;
      }
      default:
        if (random() % 3 == 0) {
          ASSERT_EQ(QMIDEngine_Stop(), loaded() ? 1 : 0);
          mode = MCI_MODE_NOT_READY;
        }
        break;
    }
    cues += static_cast<int>(drain().size());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
  }
  QMIDEngine_Stop();
  EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_NOT_READY);
  EXPECT_GT(played, 0);
  EXPECT_GT(length, 3000);
  EXPECT_GT(cues, 0);
}

// Key changes from the player's thread while the timer sends notes. The notes of a channel do
// not overlap, so each note-off must carry the key of the channel's last note-on, unless a
// silence came between them: a note-on of the old key slipped in after the silence and ended
// with the new key would hang.
TEST_F(ThreadedTest, KeyChangesDuringFastPlayLeaveNoNoteHanging) {
  smf::Track track;
  for (int i = 0; i < 400; ++i) {
    const int channel = i % 3;
    const int key = 48 + (i * 5) % 24;
    track.noteOn(i == 0 ? 0 : 5, channel, key, 100).noteOff(5, channel, key);
  }
  track.endOfTrack();
  const std::string song = write("keys.mid", smf::song(0, 500, {track}));
  const std::string out = tempPath("keys_out.mid");
  setenv("QMID_MIDI_OUT", ("smf:" + out).c_str(), 1);
  ASSERT_EQ(QMIDEngine_Play(window, song.c_str(), 1), 1);
  QMIDEngine_SetTempo(QMIDEngine_GetTempo() * 20);  // 4 s of song in 200 ms
  int changes = 0;
  for (const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
       QMIDEngine_GetMode() == MCI_MODE_PLAY && Clock::now() < until; ++changes) {
    QMIDEngine_SetKey(changes % 7 - 3);
    std::this_thread::yield();
  }
  QMIDEngine_Stop();
  EXPECT_GT(changes, 0);

  int lastOn[16];
  for (int& key : lastOn) key = -1;  // none, or silenced since
  int hanging = 0;
  int notes = 0;
  for (const Recorded& event : readRecording(out)) {
    const int kind = event.bytes[0] & 0xF0;
    const int channel = event.bytes[0] & 0x0F;
    if (kind == 0xB0 && event.bytes.size() == 3 && event.bytes[1] == 123) {
      lastOn[channel] = -1;
    } else if (kind == 0x90 && event.bytes[2] > 0) {
      lastOn[channel] = event.bytes[1];
      ++notes;
    } else if (kind == 0x80 || kind == 0x90) {
      hanging += lastOn[channel] != -1 && lastOn[channel] != event.bytes[1];
      lastOn[channel] = -1;
    }
  }
  EXPECT_GT(notes, 0);
  EXPECT_EQ(hanging, 0) << "note-offs without their note-on, over " << changes << " key changes";
}

}  // namespace

// Songs played through the whole engine into the synthesizer's WAV output, checked by ear's
// proxies: sound where notes are, silence where none are, the onset at its song time, pitch
// following transposition and bend, timbre following program changes and GS/XG resets.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <vector>
#include <memory>
#include <thread>

#include "SmfBuilder.h"
#include "MidiEngine.h"
#include "SynthTestSupport.h"
#include "WavAnalysis.h"
#include "qmid.h"

namespace {

using Clock = std::chrono::steady_clock;
using synthtest::kSoundFont;

// Division 500 at the default tempo: one tick is one millisecond.
constexpr int kDivision = 500;
// The file renders on song time: a message sounds one tick after its song time, at the
// synthesizer's block nearest to it, and a note takes a moment to rise to the level of kAudible.
constexpr double kLatencyMs = 20;
constexpr double kBlockMs = 64 / 44.1;
constexpr double kRiseMs = 6;
// Levels in full scale: what counts as sound (-50 dB; one piano note at velocity 100 is about
// -40 dB), and what still counts as silence (-60 dB: a reset does not clear the synthesizer's
// reverberation entirely, and what a previous song leaves there stays below that).
constexpr double kAudible = 0.003;
constexpr double kSilent = 0.001;

class SynthRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!synthtest::soundFontInstalled()) SKIP_WITHOUT(kSoundFont);
    env_.set("QMID_SOUNDFONT", kSoundFont);
  }

  void TearDown() override { QMIDEngine_Stop(); }

  // Plays the song to its end into a WAV file through the exports and reads the file back.
  wav::Audio render(const smf::Bytes& song) {
    const std::string out = files_.path("render.wav");
    env_.set("QMID_MIDI_OUT", "wav:" + out);
    const std::string path = files_.write("song.mid", song);
    EXPECT_EQ(QMIDEngine_Play(nullptr, path.c_str(), 1), 1);
    const Clock::time_point until = Clock::now() + std::chrono::seconds(15);
    while (QMIDEngine_GetMode() == MCI_MODE_PLAY && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_STOP) << "the song did not end in time";
    EXPECT_EQ(QMIDEngine_Stop(), 1);  // closes the output, which completes the file
    return readBack(out);
  }

  // The same on an engine of its own, with the key set before the first tick (a host cannot
  // time a call into a render that runs faster than it polls).
  wav::Audio renderInKey(const smf::Bytes& song, std::int32_t key) {
    const std::string out = files_.path("render_key.wav");
    env_.set("QMID_MIDI_OUT", "wav:" + out);
    const std::string path = files_.write("song_key.mid", song);
    auto engine = std::make_unique<qmid::MidiEngine>();
    qmid::MidiEngine& e = *engine;
    EXPECT_EQ(qmid::openOutput(e, nullptr), 1);
    EXPECT_EQ(qmid::loadFile(e, path.c_str()), 1);
    qmid::setKey(e, key);
    EXPECT_EQ(qmid::start(e), 1);
    const Clock::time_point until = Clock::now() + std::chrono::seconds(15);
    while (!e.ended && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(e.ended, 1) << "the song did not end in time";
    qmid::stop(e);
    qmid::release(e);
    return readBack(out);
  }

  wav::Audio readBack(const std::string& out) {
    wav::Audio audio = wav::read(out);
    EXPECT_EQ(audio.problem, "");
    EXPECT_EQ(audio.sampleRate, 44100u);
    return audio;
  }

  synthtest::ScopedEnvironment env_;
  synthtest::TempFiles files_;
};

TEST_F(SynthRenderTest, SoundWhereNotesPlaySilenceWhereNoneDo) {
  smf::Track track;
  track.noteOn(200, 0, 60, 100)
      .noteOn(500, 0, 60, 0)  // a note-on with velocity 0 ends the note
      .noteOn(1100, 0, 64, 100)
      .noteOff(400, 0, 64)
      .endOfTrack();
  const wav::Audio audio = render(smf::song(0, kDivision, {track}));
  ASSERT_GE(audio.seconds(), 2.15);

  EXPECT_LT(wav::peak(audio, 0, 210), kSilent) << "sound before the first note";
  const double onset = wav::onsetMs(audio, kAudible);
  EXPECT_GE(onset, 200 + kLatencyMs - kBlockMs / 2);
  EXPECT_LE(onset, 200 + kLatencyMs + kBlockMs / 2 + kRiseMs);
  EXPECT_GT(wav::rms(audio, onset + 50, onset + 450), kAudible);
  // The first note's release and reverberation have died away 800 ms after its end.
  const double second = wav::onsetMs(audio, kAudible, onset + 1300);
  EXPECT_NEAR(second - onset, 1600, kBlockMs + kRiseMs);
  EXPECT_LT(wav::peak(audio, onset + 1300, second - 10), kSilent);
  EXPECT_GT(wav::rms(audio, second + 50, second + 350), kAudible);
}

// A tone whose zero crossings give its pitch: program 80 (square lead).
smf::Track& squareNote(smf::Track& track, std::uint32_t delta, int key) {
  return track.event(delta, {0xC0, 80}).noteOn(0, 0, key, 110).noteOff(600, 0, key);
}

TEST_F(SynthRenderTest, TranspositionAndPitchBendMoveThePitch) {
  smf::Track track;
  squareNote(track, 200, 57);  // 200-800 ms, A3
  // Bend +4096 of 8192 (one semitone at the default range of two): LSB 00, MSB 60.
  track.event(100, {0xE0, 0x00, 0x60});
  squareNote(track, 100, 57);  // 1000-1600 ms
  track.endOfTrack(200);
  const smf::Bytes song = smf::song(0, kDivision, {track});
  const wav::Audio plain = renderInKey(song, 0);
  const wav::Audio octave = renderInKey(song, 12);
  ASSERT_GE(plain.seconds(), 1.6);
  ASSERT_GE(octave.seconds(), 1.6);

  // Measured past each note's attack, from where the note really began.
  const auto pitchAfter = [&](const wav::Audio& audio, double songMs) {
    const double onset = wav::onsetMs(audio, kAudible, songMs);
    EXPECT_NEAR(onset, songMs + kLatencyMs, kBlockMs / 2 + kRiseMs) << "no note at " << songMs << " ms";
    return wav::pitchHz(audio, onset + 150, onset + 500);
  };
  const double a3 = pitchAfter(plain, 200);
  EXPECT_NEAR(a3, 220, 220 * 0.02);
  EXPECT_NEAR(pitchAfter(octave, 200) / a3, 2.0, 0.04);
  EXPECT_NEAR(pitchAfter(plain, 1000) / a3, std::pow(2.0, 1.0 / 12), 0.012);
  // A render is the same bytes every time, the first one in the process included, whatever
  // was played in between.
  EXPECT_EQ(renderInKey(song, 0).mono, plain.mono);
}

TEST_F(SynthRenderTest, ProgramChangesAndResetsChangeTheSound) {
  smf::Track track;
  track.noteOn(200, 0, 60, 100).noteOff(500, 0, 60);   // 200-700: piano
  track.noteOn(200, 0, 60, 100).noteOff(500, 0, 60);   // 900-1400: piano again
  track.event(100, {0xC0, 80});                         // 1500: square lead
  track.noteOn(100, 0, 60, 100).noteOff(500, 0, 60);   // 1600-2100
  track.event(200, {0xB0, 7, 0});                       // 2300: channel volume 0
  track.noteOn(100, 0, 60, 100).noteOff(300, 0, 60);   // 2400-2700: unheard
  // 2800: GS reset, addressed to device 16 (10h); the volume returns to 100.
  track.sysex(100, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
  track.noteOn(100, 0, 60, 100).noteOff(400, 0, 60);   // 2900-3300
  track.event(100, {0xB0, 7, 0});                       // 3400: volume 0 again
  track.sysex(100, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});  // 3500: XG reset
  track.noteOn(100, 0, 60, 100).noteOff(400, 0, 60);   // 3600-4000
  track.endOfTrack(200);
  const wav::Audio audio = render(smf::song(0, kDivision, {track}));
  ASSERT_GE(audio.seconds(), 3.95);

  const auto spectrumAfter = [&](double songMs) {
    const double onset = wav::onsetMs(audio, kAudible, songMs - 5);
    EXPECT_GE(onset, 0) << "no note at " << songMs << " ms";
    return wav::harmonics(audio, onset + 50, onset + 450, 261.63, 8);
  };
  const auto first = spectrumAfter(200);
  const auto again = spectrumAfter(900);
  const auto changed = spectrumAfter(1600);
  EXPECT_LT(wav::distance(first, again), 0.15) << "the same program sounds alike";
  EXPECT_GT(wav::distance(again, changed), 0.4) << "a program change changes the timbre";

  // The note at 2400 is unheard, so the next sound is the one after the GS reset.
  const double gs = wav::onsetMs(audio, kAudible, 2750);
  ASSERT_GE(gs, 2895) << "no sound after the GS reset";
  EXPECT_LT(wav::rms(audio, gs - 450, gs - 250), kSilent) << "channel volume 0";
  EXPECT_GT(wav::rms(audio, gs + 50, gs + 350), kAudible);
  const double xg = wav::onsetMs(audio, kAudible, gs + 500);
  ASSERT_GE(xg, gs + 600) << "no sound after the XG reset";
  EXPECT_GT(wav::rms(audio, xg + 50, xg + 350), kAudible);
}

// A rhythm of short notes 97 ms apart, each cut off after 40 ms so the next rises out of
// silence, played at the song's tempo, then from tick 25 (500 ms) at twice the tempo: every
// onset is one constant latency after its time on that clock, within the synthesizer's block.
TEST_F(SynthRenderTest, EveryNoteSoundsAtItsOwnTimeAcrossATempoChange) {
  smf::Track track;
  track.event(0, {0xC0, 80}).event(0, {0xB0, 91, 0}).event(0, {0xB0, 93, 0});
  std::uint32_t last = 0;
  std::vector<double> songTimes;
  for (std::uint32_t at = 100; at < 1400; at += 97) {
    track.noteOn(at - last, 0, 69, 120).noteOff(40, 0, 69).event(0, {0xB0, 120, 0});
    songTimes.push_back(at);
    last = at + 40;
  }
  track.endOfTrack();
  const std::string out = files_.path("tempo.wav");
  env_.set("QMID_MIDI_OUT", "wav:" + out);
  auto engine = std::make_unique<qmid::MidiEngine>();
  qmid::MidiEngine& e = *engine;
  ASSERT_EQ(qmid::openOutput(e, nullptr), 1);
  ASSERT_EQ(qmid::loadFile(e, files_.write("tempo.mid", smf::song(0, kDivision, {track})).c_str()), 1);
  // The output's own clock, driven here so that the tempo changes at a known tick.
  struct Run {
    qmid::MidiEngine* e;
    int ticks = 0;
  } run{&e};
  platform::TimerService* clock = e.outputDevice->songClock();
  ASSERT_TRUE(clock);
  const std::uint32_t id = clock->start(qmid::kTickMs, [](void* user) {
    Run& r = *static_cast<Run*>(user);
    if (++r.ticks == 26) qmid::setTempo(*r.e, 2 * r.e->initialTempo);
    qmid::onTimer(r.e);
  }, &run);
  ASSERT_NE(id, 0u);
  const Clock::time_point until = Clock::now() + std::chrono::seconds(15);
  while (!e.ended && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(e.ended, 1);
  clock->kill(id);
  qmid::release(e);
  const wav::Audio audio = readBack(out);

  std::vector<double> offsets;
  for (const double t : songTimes) {
    const double real = t <= 500 ? t : 500 + (t - 500) / 2;
    const double onset = wav::onsetMs(audio, 0.03, real + kLatencyMs - kBlockMs);
    offsets.push_back(onset - real);
  }
  const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
  EXPECT_GE(*low, kLatencyMs - kBlockMs / 2);
  EXPECT_LE(*high - *low, kBlockMs) << "onsets stray from one constant latency";
}

}  // namespace

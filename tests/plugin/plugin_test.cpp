// The plug-in through its C entry points, on real modules that no one here wrote: loading,
// real-time playback into a WAV file, position, seeking, the end of a module, the audio
// choices, the settings file and the parameter text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "FailingNew.h"
#include "PluginTestSupport.h"
#include "npmod32.h"

namespace {

using namespace plugintest;
using namespace std::chrono_literals;

const char kEngineParams[] = "volume|100|loop|false|autostart|false|controls|none|hidden|true";

struct Handle {
  explicit Handle(const char* params = kEngineParams) : h(ModPlug_CreateEx(params)) {}
  ~Handle() { destroy(); }
  void destroy() {
    if (h) ModPlug_Destroy(h);
    h = nullptr;
  }
  void* h;
};

void countEnd(void* user, int32_t event) {
  if (event == NPMOD32_EVENT_END) static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

class RealModule : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    useSettings(dir_);                // the default quality dithers
    setenv("QMOD_AUDIO", "null", 1);  // paced as a device is
  }
  // Renders the module into wav_ from its start to its end, at a low rate that keeps a whole
  // module quick under the sanitizers.
  std::vector<unsigned char> renderWhole() {
    useSettings(dir_, {{"Mixing_Rate", kRenderRate}});  // and the default quality, dithered
    setenv("QMOD_AUDIO", ("wav:" + wav_).c_str(), 1);
    Handle p;
    EXPECT_EQ(ModPlug_Load(p.h, GetParam().c_str()), 1);
    EXPECT_EQ(ModPlug_Play(p.h), 1);
    EXPECT_TRUE(waitFor(60s, [&] { return ModPlug_IsPlaying(p.h) == 0; }));
    p.destroy();
    return fileBytes(wav_);
  }
  static constexpr std::uint32_t kRenderRate = 8000;
  TempDir dir_;
  const std::string wav_ = dir_.file("out.wav");
};

TEST_P(RealModule, PlaysPausesSeeksAndEndsByItself) {
  Handle p;
  ASSERT_NE(p.h, nullptr);
  std::atomic<int> ends{0};
  ASSERT_EQ(ModPlug_RegisterCallback(p.h, countEnd, &ends), 1);
  ASSERT_EQ(ModPlug_Load(p.h, GetParam().c_str()), 1);
  const int32_t max = ModPlug_GetMaxPosition(p.h);
  ASSERT_GT(max, 30);
  EXPECT_NEAR(ModPlug_GetSongLength(p.h), max * 100, 100);
  EXPECT_EQ(ModPlug_IsReady(p.h), 1);
  EXPECT_EQ(ModPlug_IsPlaying(p.h), 0);
  EXPECT_EQ(ModPlug_GetCurrentPosition(p.h), 0);

  // Playing: the position moves with the clock and never runs ahead of it.
  const auto start = Clock::now();
  ASSERT_EQ(ModPlug_Play(p.h), 1);
  EXPECT_EQ(ModPlug_IsPlaying(p.h), 1);
  int32_t last = 0;
  ASSERT_TRUE(waitFor(5s, [&] {
    const int32_t pos = ModPlug_GetCurrentPosition(p.h);
    EXPECT_GE(pos, last);
    EXPECT_LE(pos / 10.0, secondsSince(start) + 0.2);
    last = pos;
    return pos >= 10;
  }));

  // Stopped: the position stays.
  ASSERT_EQ(ModPlug_Stop(p.h), 1);
  EXPECT_EQ(ModPlug_IsPlaying(p.h), 0);
  const int32_t paused = ModPlug_GetCurrentPosition(p.h);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ModPlug_GetCurrentPosition(p.h), paused);

  // A seek while stopped lands on the first row at or after the time asked for.
  const int32_t target = max - 12;
  ASSERT_EQ(ModPlug_SetCurrentPosition(p.h, target), 1);
  const int32_t landed = ModPlug_GetCurrentPosition(p.h);
  EXPECT_GE(landed, target - 1);
  EXPECT_LE(landed, target + 10);
  RecordProperty("seek_landing_tenths", landed - target);

  // From there the module plays out and stops by itself.
  ASSERT_EQ(ModPlug_Play(p.h), 1);
  EXPECT_TRUE(waitFor(8s, [&] { return ModPlug_IsPlaying(p.h) == 0; }));
  EXPECT_GE(ModPlug_GetCurrentPosition(p.h), max - 3);
  EXPECT_TRUE(waitFor(1s, [&] { return ends.load() == 1; }));

  p.destroy();
  EXPECT_EQ(ends.load(), 1);
}

// A WAV render runs on song time: the whole module, as fast as it decodes, the same bytes at
// every render.
TEST_P(RealModule, RendersTheWholeModuleToTheSameBytesEveryTime) {
  const std::vector<unsigned char> first = renderWhole();
  Handle p;
  ASSERT_EQ(ModPlug_Load(p.h, GetParam().c_str()), 1);
  expectWholeModuleRender(readWav(wav_), kRenderRate, ModPlug_GetSongLength(p.h) / 1000.0);
  EXPECT_TRUE(renderWhole() == first) << "a second render differs";
}

// The file holds what a listener heard: up to the Stop exactly, nothing decoded ahead, and after
// a seek only what follows the landing.
TEST_P(RealModule, TheWavHoldsWhatWasHeardAcrossStopsAndSeeks) {
  const std::vector<unsigned char> whole = renderWhole();
  ASSERT_GT(whole.size(), 44u);
  const std::size_t wholeData = whole.size() - 44;

  Handle p;
  ASSERT_EQ(ModPlug_Load(p.h, GetParam().c_str()), 1);
  ASSERT_EQ(ModPlug_Play(p.h), 1);
  ASSERT_EQ(ModPlug_Stop(p.h), 1);
  const int32_t stoppedAt = ModPlug_GetCurrentPosition(p.h);
  std::vector<unsigned char> heard = fileBytes(wav_);
  ASSERT_GE(heard.size(), 44u);
  const std::size_t heardData = heard.size() - 44;
  ASSERT_LE(heardData, wholeData);
  EXPECT_TRUE(std::equal(heard.begin() + 44, heard.end(), whole.begin() + 44))
      << "the audio up to the Stop is not the module's start";
  // The position is that of the last frame written, within the unit of a tenth of a second.
  EXPECT_NEAR(stoppedAt, static_cast<double>(heardData) / 4 * 10 / kRenderRate, 1.0);

  // Back to the start: the rest of the file is the whole module again.
  ASSERT_EQ(ModPlug_SetCurrentPosition(p.h, 0), 1);
  ASSERT_EQ(ModPlug_Play(p.h), 1);
  ASSERT_TRUE(waitFor(60s, [&] { return ModPlug_IsPlaying(p.h) == 0; }));
  p.destroy();
  heard = fileBytes(wav_);
  ASSERT_EQ(heard.size(), 44 + heardData + wholeData);
  EXPECT_TRUE(std::equal(heard.begin() + 44 + static_cast<std::ptrdiff_t>(heardData), heard.end(),
                         whole.begin() + 44))
      << "the audio after the seek is not the module from its start";
}

// A seek sounds the same wherever it comes from: after the whole module has played, a seek to
// its first quarter renders the same bytes as that seek straight after the load.
TEST_P(RealModule, ASeekSoundsTheSameWhereverItComesFrom) {
  useSettings(dir_, {{"Mixing_Rate", kRenderRate}});
  setenv("QMOD_AUDIO", ("wav:" + wav_).c_str(), 1);
  const auto seekAndPlay = [&](bool playedBefore) {
    Handle p;
    EXPECT_EQ(ModPlug_Load(p.h, GetParam().c_str()), 1);
    if (playedBefore) {
      EXPECT_EQ(ModPlug_Play(p.h), 1);
      EXPECT_TRUE(waitFor(60s, [&] { return ModPlug_IsPlaying(p.h) == 0; }));
    }
    EXPECT_EQ(ModPlug_SetCurrentPosition(p.h, ModPlug_GetMaxPosition(p.h) / 4), 1);
    EXPECT_EQ(ModPlug_Play(p.h), 1);
    EXPECT_TRUE(waitFor(60s, [&] { return ModPlug_IsPlaying(p.h) == 0; }));
    p.destroy();
    return fileBytes(wav_);
  };
  const std::vector<unsigned char> fresh = seekAndPlay(false);
  const std::vector<unsigned char> after = seekAndPlay(true);
  ASSERT_GT(fresh.size(), 44u);
  ASSERT_GT(after.size(), fresh.size());
  EXPECT_TRUE(std::equal(fresh.begin() + 44, fresh.end(),
                         after.end() - static_cast<std::ptrdiff_t>(fresh.size() - 44)))
      << "what played before the seek is heard after it";
}

std::vector<std::string> modulesOrNone() {
  return realModules();
}

INSTANTIATE_TEST_SUITE_P(DebianPackages, RealModule, ::testing::ValuesIn(modulesOrNone()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return moduleTestName(info.param);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealModule);

class Plugin : public ::testing::Test {
 protected:
  void SetUp() override {
    useSettings(dir_);
    setenv("QMOD_AUDIO", "null", 1);
    const auto modules = realModules();
    if (modules.empty()) SKIP_WITHOUT("the module packages of scripts/install-deps.sh");
    module_ = modules.front();
    other_ = modules.back();
  }
  TempDir dir_;
  std::string module_, other_;
};

// Whatever the path names, Load answers at once: only a regular file up to the size cap is read,
// and the refusal says why in one line.
TEST_F(Plugin, SourcesThatAreNotModuleFilesAreRefusedAtOnce) {
  std::ofstream(dir_.file("text.mod")) << "This is a text file, not a tracker module.\n";
  std::ofstream(dir_.file("empty.xm"));
  fs::create_directory(dir_.file("folder.s3m"));
  ASSERT_EQ(mkfifo(dir_.file("pipe.mod").c_str(), 0600), 0);
  // Sparse: they take no room on disk, and nothing may read them.
  for (const auto& [name, size] : {std::pair<const char*, off_t>{"huge.it", off_t{2} << 30},
                                   {"over.xm", (off_t{128} << 20) + 1}}) {
    const int fd = ::open(dir_.file(name).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ::close(fd);
  }
  fs::create_symlink("/dev/zero", dir_.file("zero.mod"));
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir_.file("text.mod"), "not a module the decoder knows"},
      {dir_.file("empty.xm"), "an empty file"},
      {dir_.file("folder.s3m"), "a folder, not a file"},
      {dir_.file("missing.it"), "No such file or directory"},
      {dir_.file("pipe.mod"), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"/dev/urandom", "not a regular file"},
      {dir_.file("zero.mod"), "not a regular file"},
      {dir_.file("huge.it"), "larger than 128 MiB, the most a module may be"},
      {dir_.file("over.xm"), "larger than 128 MiB, the most a module may be"},
  };
  Handle p;
  ASSERT_EQ(ModPlug_Load(p.h, module_.c_str()), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ModPlug_Load(p.h, c.path.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "npmod32: cannot load " + c.path + ": " + c.reason + "\n");
    EXPECT_EQ(ModPlug_IsReady(p.h), 0);  // the module loaded before is gone too
    EXPECT_EQ(ModPlug_GetMaxPosition(p.h), 0);
    EXPECT_EQ(ModPlug_Play(p.h), 0);
    EXPECT_EQ(ModPlug_Stop(p.h), 0);
    EXPECT_EQ(ModPlug_SetCurrentPosition(p.h, 10), 0);
    EXPECT_EQ(ModPlug_GetCurrentPosition(p.h), 0);
  }
  EXPECT_EQ(ModPlug_Load(p.h, nullptr), 0);
  // Nothing was read whole: the process never came near the size of the files it was given.
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "kB at the peak";
}

TEST_F(Plugin, AudioOutputIsChosenByQmodAudio) {
  struct Case {
    std::string audio;
    const char* sdlDriver;  // SDL_AUDIODRIVER, so that "device" works without a sound card
    int play;
  } cases[] = {
      {"null", nullptr, 1},
      {"device", "dummy", 1},
      {"", "dummy", 1},  // empty means the device
      {"device", "no-such-driver", 0},
      {"bogus", nullptr, 0},
      {"null:x", nullptr, 0},
      {"wav:", nullptr, 0},
      {"wav:" + dir_.file("no/such/folder/x.wav"), nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("QMOD_AUDIO=" + c.audio);
    setenv("QMOD_AUDIO", c.audio.c_str(), 1);
    if (c.sdlDriver) {
      setenv("SDL_AUDIODRIVER", c.sdlDriver, 1);
    } else {
      unsetenv("SDL_AUDIODRIVER");
    }
    Handle p;
    ASSERT_EQ(ModPlug_Load(p.h, module_.c_str()), 1);
    ASSERT_EQ(ModPlug_Play(p.h), c.play);
    EXPECT_EQ(ModPlug_IsPlaying(p.h), c.play);
    if (c.play) {
      EXPECT_TRUE(waitFor(3s, [&] { return ModPlug_GetCurrentPosition(p.h) >= 3; }));
    }
  }
}

// Held by QMOD_WAV_GO_FD, a render decodes nothing before its go: a seek made after Play while
// held gives the file that a seek before Play gives. A descriptor that is not open fails Play.
TEST_F(Plugin, AWavRenderWaitsForTheHostsGo) {
  const std::string wav = dir_.file("held.wav");
  setenv("QMOD_AUDIO", ("wav:" + wav).c_str(), 1);
  const auto render = [&](bool seekWhileHeld) {
    int go[2];
    EXPECT_EQ(pipe(go), 0);
    setenv("QMOD_WAV_GO_FD", std::to_string(go[0]).c_str(), 1);
    Handle p;
    EXPECT_EQ(ModPlug_Load(p.h, module_.c_str()), 1);
    const int quarter = ModPlug_GetMaxPosition(p.h) / 4;
    if (!seekWhileHeld) {
      EXPECT_EQ(ModPlug_SetCurrentPosition(p.h, quarter), 1);
    }
    EXPECT_EQ(ModPlug_Play(p.h), 1);
    if (seekWhileHeld) {
      EXPECT_EQ(ModPlug_SetCurrentPosition(p.h, quarter), 1);
    }
    close(go[1]);
    EXPECT_TRUE(waitFor(60s, [&] { return ModPlug_IsPlaying(p.h) == 0; }));
    p.destroy();
    close(go[0]);
    unsetenv("QMOD_WAV_GO_FD");
    return fileBytes(wav);
  };
  const std::vector<unsigned char> held = render(true);
  EXPECT_GT(held.size(), 44u);
  EXPECT_TRUE(held == render(false)) << "the held render is not the render from the seek";

  setenv("QMOD_WAV_GO_FD", "4000", 1);
  Handle p;
  ASSERT_EQ(ModPlug_Load(p.h, module_.c_str()), 1);
  EXPECT_EQ(ModPlug_Play(p.h), 0);
  unsetenv("QMOD_WAV_GO_FD");
}

TEST_F(Plugin, MixingRateSetsTheOutputRate) {
  const std::string wav = dir_.file("rate.wav");
  setenv("QMOD_AUDIO", ("wav:" + wav).c_str(), 1);
  struct Case {
    bool present;
    std::uint32_t value, rate;
  } cases[] = {{true, 22050, 22050}, {true, 8000, 8000},    {true, 192000, 192000},
               {true, 7999, 44100},  {true, 192001, 44100}, {true, 0, 44100},
               {false, 0, 44100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    fs::remove(dir_.path() / "config" / "Hexmoor" / "MOD Plugin.ini");
    if (c.present) useSettings(dir_, {{"Packing", 0}, {"Mixing_Rate", c.value}, {"Quality", 0x3b}});
    Handle p;
    ASSERT_EQ(ModPlug_Load(p.h, module_.c_str()), 1);
    ASSERT_EQ(ModPlug_Play(p.h), 1);
    ASSERT_EQ(ModPlug_Stop(p.h), 1);
    EXPECT_EQ(readWav(wav).rate, c.rate);
  }
}

// Quality bit 0x10 is full stereo separation; without it the channels are drawn together.
TEST_F(Plugin, QualityBitSetsStereoSeparation) {
  double share[2];
  for (int full = 0; full < 2; ++full) {
    const std::string wav = dir_.file(full ? "full.wav" : "half.wav");
    setenv("QMOD_AUDIO", ("wav:" + wav).c_str(), 1);
    useSettings(dir_, {{"Quality", full ? 0x10u : 0u}});
    Handle p;
    ASSERT_EQ(ModPlug_Load(p.h, module_.c_str()), 1);
    ASSERT_EQ(ModPlug_SetCurrentPosition(p.h, 200), 1);  // past any quiet intro
    ASSERT_EQ(ModPlug_Play(p.h), 1);
    ASSERT_TRUE(waitFor(60s, [&] { return ModPlug_IsPlaying(p.h) == 0; }));
    p.destroy();
    share[full] = readWav(wav).sideShare();
  }
  EXPECT_GT(share[1], 0.0);
  EXPECT_GT(share[1], 2 * share[0]) << "half separation " << share[0] << ", full " << share[1];
}

TEST_F(Plugin, ParameterText) {
  const std::string wav = dir_.file("params.wav");
  setenv("QMOD_AUDIO", ("wav:" + wav).c_str(), 1);
  {
    // Volume 0 plays silence; autostart plays at Load.
    Handle p("volume|0|autostart|true");
    ASSERT_EQ(ModPlug_Load(p.h, module_.c_str()), 1);
    EXPECT_EQ(ModPlug_IsPlaying(p.h), 1);
    EXPECT_TRUE(waitFor(3s, [&] { return ModPlug_GetCurrentPosition(p.h) >= 3; }));
  }
  const Wav w = readWav(wav);
  EXPECT_GT(w.seconds(), 0.2);
  EXPECT_EQ(w.rms(), 0.0);

  // Looping: the module goes on past its end and never reports one.
  setenv("QMOD_AUDIO", "null", 1);
  std::atomic<int> ends{0};
  Handle p("loop|TRUE");
  ModPlug_RegisterCallback(p.h, countEnd, &ends);
  ASSERT_EQ(ModPlug_Load(p.h, module_.c_str()), 1);
  const int32_t max = ModPlug_GetMaxPosition(p.h);
  ASSERT_EQ(ModPlug_SetCurrentPosition(p.h, max - 5), 1);
  ASSERT_EQ(ModPlug_Play(p.h), 1);
  EXPECT_TRUE(waitFor(30s, [&] { return ModPlug_GetCurrentPosition(p.h) < max - 5; }));
  EXPECT_EQ(ModPlug_IsPlaying(p.h), 1);
  EXPECT_EQ(ends.load(), 0);
}

TEST_F(Plugin, LoadWhilePlayingStopsAndReplaces) {
  Handle p;
  ASSERT_EQ(ModPlug_Load(p.h, module_.c_str()), 1);
  ASSERT_EQ(ModPlug_SetCurrentPosition(p.h, 50), 1);
  ASSERT_EQ(ModPlug_Play(p.h), 1);
  ASSERT_EQ(ModPlug_Load(p.h, other_.c_str()), 1);
  EXPECT_EQ(ModPlug_IsPlaying(p.h), 0);
  EXPECT_EQ(ModPlug_GetCurrentPosition(p.h), 0);
  Handle q;
  ASSERT_EQ(ModPlug_Load(q.h, other_.c_str()), 1);
  EXPECT_EQ(ModPlug_GetMaxPosition(p.h), ModPlug_GetMaxPosition(q.h));
  // Out-of-range seeks are clamped, also while stopped.
  ASSERT_EQ(ModPlug_SetCurrentPosition(p.h, -100), 1);
  EXPECT_EQ(ModPlug_GetCurrentPosition(p.h), 0);
  ASSERT_EQ(ModPlug_SetCurrentPosition(p.h, 0x7fffffff), 1);
  EXPECT_GE(ModPlug_GetCurrentPosition(p.h), ModPlug_GetMaxPosition(p.h) - 1);
  // Played from the end, the module ends at once.
  ASSERT_EQ(ModPlug_Play(p.h), 1);
  EXPECT_TRUE(waitFor(3s, [&] { return ModPlug_IsPlaying(p.h) == 0; }));
}

TEST(PluginEntryPoints, WithoutAnInstanceOrModule) {
  EXPECT_EQ(ModPlug_Initialize(), 1);
  EXPECT_EQ(ModPlug_Shutdown(), 1);
  EXPECT_EQ(ModPlug_GetVersion(), 0x00010000);
  EXPECT_EQ(ModPlug_Destroy(nullptr), 0);
  EXPECT_EQ(ModPlug_Load(nullptr, "x.mod"), 0);
  EXPECT_EQ(ModPlug_SetWindow(nullptr, nullptr), 0);
  EXPECT_EQ(ModPlug_Play(nullptr), 0);
  EXPECT_EQ(ModPlug_Stop(nullptr), 0);
  EXPECT_EQ(ModPlug_IsReady(nullptr), 0);
  EXPECT_EQ(ModPlug_IsPlaying(nullptr), 0);
  EXPECT_EQ(ModPlug_GetMaxPosition(nullptr), 0);
  EXPECT_EQ(ModPlug_GetCurrentPosition(nullptr), 0);
  EXPECT_EQ(ModPlug_SetCurrentPosition(nullptr, 0), 0);
  EXPECT_EQ(ModPlug_RegisterCallback(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ModPlug_GetSongLength(nullptr), 0);

  void* h = ModPlug_Create();
  ASSERT_NE(h, nullptr);
  int window;
  EXPECT_EQ(ModPlug_SetWindow(h, &window), 1);
  EXPECT_EQ(ModPlug_SetWindow(h, nullptr), 1);
  EXPECT_EQ(ModPlug_IsReady(h), 0);
  EXPECT_EQ(ModPlug_Play(h), 0);
  EXPECT_EQ(ModPlug_GetSongLength(h), 0);
  EXPECT_EQ(ModPlug_Destroy(h), 1);
}

// Allocation failures inside the entry points come back as a null instance or 0, never as an
// exception in the host; once memory is back the same calls work.
TEST(PluginEntryPoints, AllocationFailuresComeBackAsNullOrZero) {
  TempDir dir;
  useSettings(dir);
  setenv("QMOD_AUDIO", "null", 1);
  void* h = nullptr;
  long nulls = 0;
  for (long allowed = 0; allowed < 1000 && !h; ++allowed) {
    failingnew::Armed armed(allowed);
    h = ModPlug_CreateEx(kEngineParams);
    if (!h) ++nulls;
  }
  ASSERT_NE(h, nullptr);
  EXPECT_GT(nulls, 0);

  const std::vector<std::string> modules = realModules();
  if (!modules.empty()) {
    std::int32_t loaded;
    {
      failingnew::Armed armed(0);
      loaded = ModPlug_Load(h, modules[0].c_str());
    }
    EXPECT_EQ(loaded, 0);
    ASSERT_EQ(ModPlug_Load(h, modules[0].c_str()), 1);
    std::int32_t played;
    {
      failingnew::Armed armed(0);
      played = ModPlug_Play(h);
    }
    EXPECT_EQ(played, 0);
    EXPECT_EQ(ModPlug_Play(h), 1);
  }
  EXPECT_EQ(ModPlug_Destroy(h), 1);
}

}  // namespace

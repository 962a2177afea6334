// Real modules through the QMOD engine as a player drives it: libqmod.so loads the plug-in
// from beside itself, writes the settings it then reads, sees the end of a module, and fails
// at once on sources that are not module files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "PluginTestSupport.h"
#include "qmod.h"

namespace {

using namespace plugintest;
using namespace std::chrono_literals;

class EngineModule : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    useSettings(dir_);
    setenv("QMOD_AUDIO", "null", 1);  // paced as a device is
  }
  void TearDown() override { QMODEngine_Close(); }
  TempDir dir_;
  const std::string wav_ = dir_.file("out.wav");
};

TEST_P(EngineModule, OpensPlaysPausesSeeksAndEnds) {
  // The mixing rate reaches the plug-in through the settings file.
  ModuleSettings settings{32000, 1, 1, 0, 1, 1};
  int window;
  ASSERT_EQ(QMODEngine_Open(&window, GetParam().c_str(), 7, &settings), 1);
  EXPECT_EQ(QMODEngine_GetMode(), MCI_MODE_OPEN);
  const int32_t length = QMODEngine_GetLength();
  ASSERT_GT(length, 3000);
  EXPECT_EQ(length % 100, 0);  // tenths of a second, times 100
  EXPECT_EQ(QMODEngine_GetPosition(), 0);

  ASSERT_EQ(QMODEngine_Play(), 1);
  EXPECT_EQ(QMODEngine_GetMode(), MCI_MODE_PLAY);
  ASSERT_TRUE(waitFor(5s, [] { return QMODEngine_GetPosition() >= 800; }));

  ASSERT_EQ(QMODEngine_Pause(), 1);
  EXPECT_EQ(QMODEngine_GetMode(), MCI_MODE_PAUSE);
  const int32_t paused = QMODEngine_GetPosition();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(QMODEngine_GetPosition(), paused);
  EXPECT_EQ(QMODEngine_GetMode(), MCI_MODE_PAUSE);

  ASSERT_EQ(QMODEngine_Resume(), 1);
  EXPECT_EQ(QMODEngine_GetMode(), MCI_MODE_PLAY);
  EXPECT_TRUE(waitFor(3s, [&] { return QMODEngine_GetPosition() >= paused + 300; }));

  // Seek to 1.2 s before the end: it lands on a row start at or a little after the target.
  const uint32_t target = static_cast<uint32_t>(length - 1200);
  ASSERT_EQ(QMODEngine_Seek(target), 1);
  const int32_t landed = QMODEngine_GetPosition();
  EXPECT_GE(landed, static_cast<int32_t>(target) - 100);
  EXPECT_LE(landed, static_cast<int32_t>(target) + 1000);

  // The end of the module: GetMode turns 526 into 525 and the position is back at the start.
  EXPECT_TRUE(waitFor(8s, [] { return QMODEngine_GetMode() == MCI_MODE_STOP; }));
  EXPECT_EQ(QMODEngine_GetPosition(), 0);

  ASSERT_EQ(QMODEngine_Close(), 1);
  EXPECT_EQ(QMODEngine_IsOpen(), 0);
}

// Rendered to a file, a module plays on song time: Play to the end of the module without
// waiting for the clock, at the rate the settings asked for.
TEST_P(EngineModule, RendersToAWavFileAtTheChosenRate) {
  setenv("QMOD_AUDIO", ("wav:" + wav_).c_str(), 1);
  // A low rate keeps the whole module quick to decode under the sanitizers.
  ModuleSettings settings{8000, 1, 1, 0, 1, 1};
  ASSERT_EQ(QMODEngine_Open(nullptr, GetParam().c_str(), 7, &settings), 1);
  const int32_t length = QMODEngine_GetLength();
  ASSERT_EQ(QMODEngine_Play(), 1);
  EXPECT_TRUE(waitFor(60s, [] { return QMODEngine_GetMode() == MCI_MODE_STOP; }));
  ASSERT_EQ(QMODEngine_Close(), 1);
  expectWholeModuleRender(readWav(wav_), 8000, length / 1000.0);
}

INSTANTIATE_TEST_SUITE_P(DebianPackages, EngineModule, ::testing::ValuesIn(realModules()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return moduleTestName(info.param);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EngineModule);

// Whatever the path names, Open fails at once with a load error and one line: the plug-in's for
// what it cannot load, QMOD's own for a pipe without a writer, an endless device or a file far
// too big to be a module, which never reach the plug-in (the ctest timeout is the watchdog).
TEST(EngineModules, SourcesThatAreNotModulesAreLoadErrors) {
  TempDir dir;
  useSettings(dir);
  setenv("QMOD_AUDIO", "null", 1);
  std::ofstream(dir.file("notes.mod")) << "Not a module at all.\n";
  std::ofstream(dir.file("empty.it"));
  ASSERT_EQ(mkfifo(dir.file("pipe.xm").c_str(), 0600), 0);
  const int fd = ::open(dir.file("huge.mod").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{3} << 30), 0);  // sparse: no room taken on disk
  ::close(fd);
  ModuleSettings settings{44100, 0, 0, 0, 0, 0};
  const std::string plugin = "npmod32: cannot load ";
  const std::string engine = "qmod: ";
  const struct {
    std::string path;
    const std::string& says;
  } cases[] = {{dir.file("notes.mod"), plugin}, {dir.file("empty.it"), plugin},
               {dir.file("missing.xm"), plugin}, {dir.file("pipe.xm"), engine},
               {dir.file("huge.mod"), engine},   {"/dev/zero", engine},
               {"/dev/urandom", engine}};
  for (const auto& c : cases) {
    const std::string& path = c.path;
    SCOPED_TRACE(path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QMODEngine_Open(nullptr, path.c_str(), 0, &settings), QMOD_ERR_LOAD);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind(c.says + path + ": ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(QMODEngine_IsOpen(), 0);
    EXPECT_EQ(QMODEngine_GetMode(), MCI_MODE_NOT_READY);
  }
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "kB at the peak";
}

// No audio device: Play fails with -9503 and one npmod32: line, not the sound system's own
// reports; the same instance tries again at the next Play.
TEST(EngineModules, PlayFailsWhenTheAudioOutputCannotOpen) {
  const auto modules = realModules();
  if (modules.empty()) SKIP_WITHOUT("the module packages of scripts/install-deps.sh");
  TempDir dir;
  useSettings(dir);
  setenv("QMOD_AUDIO", "device", 1);
  // ALSA with a configuration that has no default device fails as a machine without a sound
  // card does, whatever this machine has.
  const std::string emptyAlsa = dir.file("alsa.conf");
  std::ofstream{emptyAlsa};
  setenv("ALSA_CONFIG_PATH", emptyAlsa.c_str(), 1);
  ModuleSettings settings{44100, 1, 1, 1, 1, 1};
  ASSERT_EQ(QMODEngine_Open(nullptr, modules.front().c_str(), 0, &settings), 1);
  for (const char* driver : {"no-such-driver", "alsa"}) {
    SCOPED_TRACE(driver);
    setenv("SDL_AUDIODRIVER", driver, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QMODEngine_Play(), QMOD_ERR_PLAY);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("npmod32: cannot ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(QMODEngine_GetMode(), MCI_MODE_OPEN);
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  EXPECT_EQ(QMODEngine_Play(), 1);
  EXPECT_EQ(QMODEngine_GetMode(), MCI_MODE_PLAY);
  EXPECT_TRUE(waitFor(3s, [] { return QMODEngine_GetPosition() >= 300; }));
  EXPECT_EQ(QMODEngine_Close(), 1);
}

}  // namespace

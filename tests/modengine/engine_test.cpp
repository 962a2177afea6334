// QMOD's exports over a fake tracker plug-in that is a real shared library: the mode machine,
// Open's failures and what each leaves behind, the settings values, the order of calls, the
// position scaling and the end of a module.
//
// The bare name "npmod32.dll" reaches the fake through a library service of the test that
// dlopens the fake's own path (so a test can offer a variant that lacks one entry point and
// hand the fake its control); one test goes through the real backends instead, finding the
// fake as libnpmod32.so next to this program.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakePluginControl.h"
#include "ModuleEngine.h"
#include "Platform.h"
#include "posix/DlLibraries.h"
#include "posix/IniSettings.h"
#include "qmod.h"

namespace {

using Lines = std::vector<std::string>;

// A fixed address that is never dereferenced here; the SetWindow lines in the log show it as
// 0x1234.
void* const kWindow = reinterpret_cast<void*>(0x1234);
const char kPath[] = "/music/song.mod";
// The first field is the mixing rate, and any nonzero flag after it sets one Quality bit. The
// second field gives 0x01, the third 0x02, the fourth 0x08, the fifth 0x10 and the sixth 0x20, so
// {1, 0, 1, 0, 1} gives 0x01 + 0x08 + 0x20 = 0x29.
const ModuleSettings kSettings = {44100, 1, 0, 1, 0, 1};  // Quality 0x29
const char kCreate[] =
    "ModPlug_CreateEx volume|100|loop|false|autostart|false|controls|none|hidden|true";

// omitted is a 1-based index into kAllNames, and 0 means the complete fake. For example,
// fakePath(17) is the variant without ModPlug_GetSongLength.
std::string fakePath(int omitted = 0) {
  const std::string dir = FAKE_PLUGIN_DIR;
  return omitted ? dir + "/libfake_npmod32_without_" + std::to_string(omitted) + ".so"
                 : dir + "/libfake_npmod32.so";
}

// Whether the process still has the library mapped (a freed library must be gone).
bool isLoaded(const std::string& path) {
  // RTLD_NOLOAD returns a handle only if the library is already mapped, and it still raises the
  // reference count, so the handle must be closed again to leave the count as it was.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
}

struct CallLog {
  Lines lines;
  // Matches the fake's log callback, which hands back the user pointer that resetControl sets to
  // this log.
  static void add(void* user, const char* line) {
    static_cast<CallLog*>(user)->lines.push_back(line);
  }
  // Swapping empties the log, so each check sees only the calls made since the previous take.
  Lines take() {
    Lines taken;
    taken.swap(lines);
    return taken;
  }
};

bool isSettingsCall(const std::string& line) {
  // rfind(x, 0) == 0 is a prefix test.
  return line.rfind("createKey", 0) == 0 || line.rfind("setValue", 0) == 0 || line == "closeKey";
}

// Keeps the lines whose settings-ness equals the flag. With false it keeps the plug-in calls
// together with the library service's load and free lines.
Lines without(const Lines& lines, bool settings) {
  Lines kept;
  for (const std::string& line : lines) {
    if (isSettingsCall(line) == settings) kept.push_back(line);
  }
  return kept;
}
Lines pluginCalls(const Lines& lines) {
  return without(lines, false);
}
Lines settingsCalls(const Lines& lines) {
  return without(lines, true);
}

// A service step that throws when a test names it: std::bad_alloc or another exception.
struct ServiceThrow {
  std::string step;
  bool outOfMemory = false;
  // Only the step that was named throws, so a default-constructed ServiceThrow never throws.
  void at(const char* here) const {
    if (step != here) return;
    if (outOfMemory) throw std::bad_alloc();
    throw std::runtime_error(std::string("the service failed in ") + here);
  }
};

// Maps the bare name to one fake file and logs loading and freeing; the lookups are kept
// apart as they come seventeen at a time.
class FakeLibraries : public platform::LibraryService {
 public:
  platform::LibraryHandle load(const char* bareName) override {
    // Logged before the thrower runs, so a load that throws still shows in the log.
    log->lines.push_back(std::string("load ") + bareName);
    thrower.at("load");
    // A failed load returns nullptr without touching why, so loadError gives whatever reason the
    // test set.
    if (path.empty()) return nullptr;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) why = dlerror();
    if (library) {
      // Handing the fake its control means later changes to control steer the answers the plug-in
      // gives.
      if (auto attach = reinterpret_cast<FakePluginAttach>(dlsym(library, FAKE_PLUGIN_ATTACH)))
        attach(control);
    }
    return library;
  }
  void* symbol(platform::LibraryHandle library, const char* name) override {
    // Recorded before the thrower runs, so a lookup that throws is still counted.
    lookups.push_back(name);
    thrower.at("symbol");
    return dlsym(library, name);
  }
  void free(platform::LibraryHandle library) override {
    log->lines.push_back("free");
    dlclose(library);
    thrower.at("free");  // after the library has gone, so that nothing outlives the test
  }

  std::string loadError() override { return why; }

  std::string path;  // empty: nothing to load
  std::string why;   // the reason a failed load gives
  FakePluginControl* control = nullptr;
  CallLog* log = nullptr;
  Lines lookups;
  ServiceThrow thrower;
};

class RecordingSettings : public platform::SettingsService {
 public:
  platform::SettingsKey createKey(const char* path) override {
    log->lines.push_back(std::string("createKey ") + path);
    thrower.at("createKey");
    // Any non-null address serves as the key handle; refuse makes createKey fail the way a store
    // that cannot be opened does.
    return refuse ? nullptr : &key_;
  }
  bool setValue(platform::SettingsKey, const char* name, std::uint32_t value) override {
    log->lines.push_back("setValue " + std::string(name) + " " + std::to_string(value));
    return true;
  }
  void closeKey(platform::SettingsKey) override { log->lines.push_back("closeKey"); }

  bool refuse = false;
  CallLog* log = nullptr;
  ServiceThrow thrower;

 private:
  int key_ = 0;
};

Lines settingsWritten(std::uint32_t mixingRate, std::uint32_t quality) {
  const std::string key = "createKey Software\\Hexmoor\\MOD Plugin";
  // Each of the three values is written under its own createKey and closeKey pair, and Packing is
  // always 0.
  return {key,
          "setValue Mixing_Rate " + std::to_string(mixingRate),
          "closeKey",
          key,
          "setValue Packing 0",
          "closeKey",
          key,
          "setValue Quality " + std::to_string(quality),
          "closeKey"};
}

// These seventeen names are in the order the engine looks them up, and a whole Open compares the
// lookups against this list exactly.
const Lines kAllNames = {"ModPlug_Initialize",
                         "ModPlug_Shutdown",
                         "ModPlug_Create",
                         "ModPlug_CreateEx",
                         "ModPlug_Destroy",
                         "ModPlug_Load",
                         "ModPlug_SetWindow",
                         "ModPlug_Play",
                         "ModPlug_Stop",
                         "ModPlug_GetVersion",
                         "ModPlug_IsReady",
                         "ModPlug_IsPlaying",
                         "ModPlug_GetMaxPosition",
                         "ModPlug_GetCurrentPosition",
                         "ModPlug_SetCurrentPosition",
                         "ModPlug_RegisterCallback",
                         "ModPlug_GetSongLength"};

std::int32_t mode() {
  // Reads the engine's field directly, because QMODEngine_GetMode asks the plug-in IsPlaying and
  // can itself move the mode to stopped.
  return qmod::theEngine().mode;
}

class ModEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetControl();
    libraries.path = fakePath();
    libraries.control = &control;
    libraries.log = &log;
    settings.log = &log;
    // Starts from the installed services and replaces only libraries and settings; previous_ is
    // put back in TearDown.
    platform::Services fakes = platform::services();
    fakes.libraries = &libraries;
    fakes.settings = &settings;
    previous_ = platform::install(fakes);
  }

  void TearDown() override {
    // Closing here, whatever the test left open, lets every test check that the plug-in has been
    // unmapped.
    QMODEngine_Close();
    EXPECT_FALSE(isLoaded(fakePath())) << "the plug-in outlived Close";
    platform::install(previous_);
  }

  std::int32_t open(const ModuleSettings* with = &kSettings, const char* path = kPath) {
    // Every Open in these tests passes kWindow and the number 7; only the settings and the path
    // vary.
    return QMODEngine_Open(kWindow, path, 7, with);
  }

  // A cooperative plug-in whose module is 123.4 s long (in the fake's units, 1234).
  void resetControl() {
    // Each test starts from the fake's defaults, so a refusal set in one case does not leak into
    // the next.
    control = fakePluginDefaults();
    control.log = &CallLog::add;
    control.user = &log;
    control.maxPosition = 1234;
  }

  // Drives the engine into a mode with a cooperative plug-in, then clears the log.
  void reach(std::int32_t target) {
    // Every mode except not-ready begins with a good Open; Play, then Pause or Stop, lead on to
    // the later modes.
    if (target != MCI_MODE_NOT_READY) {
      ASSERT_EQ(open(), 1);
    }
    if (target == MCI_MODE_PLAY || target == MCI_MODE_PAUSE || target == MCI_MODE_STOP) {
      ASSERT_EQ(QMODEngine_Play(), 1);
    }
    if (target == MCI_MODE_PAUSE) {
      ASSERT_EQ(QMODEngine_Pause(), 1);
    }
    if (target == MCI_MODE_STOP) {
      ASSERT_EQ(QMODEngine_Stop(), 1);
    }
    ASSERT_EQ(mode(), target);
    // Clearing the log and the lookups means a check sees only what the call under test did.
    log.take();
    libraries.lookups.clear();
  }

  CallLog log;
  FakePluginControl control{};
  FakeLibraries libraries;
  RecordingSettings settings;

 private:
  platform::Services previous_{};
};

TEST_F(ModEngineTest, OpenBindsWritesCreatesLoadsInOrderAndCloseReleasesInstanceFirst) {
  ASSERT_EQ(open(), 1);
  // The expected order is bind, then write the settings, then create, set the window, load the
  // module and read its length.
  Lines expected = {"load npmod32.dll"};
  for (const std::string& line : settingsWritten(44100, 0x29)) expected.push_back(line);
  expected.insert(expected.end(),
                  {kCreate, "ModPlug_SetWindow inst 0x1234", "ModPlug_Load inst /music/song.mod",
                   "ModPlug_GetMaxPosition inst"});
  EXPECT_EQ(log.take(), expected);
  EXPECT_EQ(libraries.lookups, kAllNames);
  EXPECT_EQ(mode(), MCI_MODE_OPEN);
  // The fake's 1234 is multiplied by 100 to give 123400.
  EXPECT_EQ(QMODEngine_GetLength(), 123400);

  EXPECT_EQ(QMODEngine_Close(), 1);
  // The instance is destroyed before its library is freed.
  EXPECT_EQ(log.take(), (Lines{"ModPlug_Destroy inst", "free"}));
  EXPECT_FALSE(isLoaded(fakePath()));
  EXPECT_EQ(mode(), MCI_MODE_NOT_READY);

  // Releasing again finds nothing to release.
  EXPECT_EQ(QMODEngine_Close(), 1);
  // Calling the engine's close routine directly with nothing open makes no calls either.
  qmod::closeRoutine();
  EXPECT_EQ(log.take(), Lines{});

  // Every Open binds afresh.
  ASSERT_EQ(open(), 1);
  EXPECT_EQ(pluginCalls(log.take()).front(), "load npmod32.dll");
  // The lookups are not cleared between the two Opens, so 17 + 17 names accumulate.
  EXPECT_EQ(libraries.lookups.size(), 2 * kAllNames.size());
}

enum class Call { Open, Close, Play, Pause, Resume, Stop, Seek };

const char* callName(Call call) {
  static const char* const names[] = {"Open", "Close", "Play", "Pause", "Resume", "Stop", "Seek"};
  // Indexed by the enum's value, so this array must list the names in the same order as Call.
  return names[static_cast<int>(call)];
}

std::int32_t perform(Call call) {
  switch (call) {
    case Call::Open:
      return QMODEngine_Open(kWindow, kPath, 7, &kSettings);
    case Call::Close:
      return QMODEngine_Close();
    case Call::Play:
      return QMODEngine_Play();
    case Call::Pause:
      return QMODEngine_Pause();
    case Call::Resume:
      return QMODEngine_Resume();
    case Call::Stop:
      return QMODEngine_Stop();
    case Call::Seek:
      // 12345 becomes 123 after the division by 100, which is what kSeek expects.
      return QMODEngine_Seek(12345);
  }
  // Reached only by a value outside the enum.
  return -1;
}

struct Transition {
  std::int32_t from;
  Call call;
  // refusing sets the plug-in's four answers listed here to 0 before the call is made.
  bool refusing;  // Play, Stop, SetCurrentPosition and Destroy of the plug-in answer 0
  std::int32_t result;
  std::int32_t to;
  Lines calls;
};

const Lines kNone;
const Lines kOpenCalls = {"load npmod32.dll", kCreate, "ModPlug_SetWindow inst 0x1234",
                          "ModPlug_Load inst /music/song.mod", "ModPlug_GetMaxPosition inst"};
const Lines kRelease = {"ModPlug_Destroy inst", "free"};
const Lines kPlay = {"ModPlug_Play inst"};
const Lines kHalt = {"ModPlug_Stop inst"};
const Lines kRewind = {"ModPlug_Stop inst", "ModPlug_SetCurrentPosition inst 0"};
const Lines kSeek = {"ModPlug_SetCurrentPosition inst 123"};

constexpr std::int32_t kNotReady = MCI_MODE_NOT_READY;
constexpr std::int32_t kOpen = MCI_MODE_OPEN;
constexpr std::int32_t kPlaying = MCI_MODE_PLAY;
constexpr std::int32_t kPaused = MCI_MODE_PAUSE;
constexpr std::int32_t kStopped = MCI_MODE_STOP;

// Every mode is paired with every call. The refusing rows show that only Play reports the
// plug-in's 0, as QMOD_ERR_PLAY, and keeps the mode. Pause, Resume, Stop, Seek and Close succeed
// whatever the plug-in answers.
const Transition kTransitions[] = {
    {kNotReady, Call::Open, false, 1, kOpen, kOpenCalls},
    {kNotReady, Call::Close, false, 1, kNotReady, kNone},
    {kNotReady, Call::Play, false, 0, kNotReady, kNone},
    {kNotReady, Call::Pause, false, 0, kNotReady, kNone},
    {kNotReady, Call::Resume, false, 0, kNotReady, kNone},
    {kNotReady, Call::Stop, false, 0, kNotReady, kNone},
    {kNotReady, Call::Seek, false, 0, kNotReady, kNone},

    {kOpen, Call::Open, false, 0, kOpen, kNone},
    {kOpen, Call::Close, false, 1, kNotReady, kRelease},
    {kOpen, Call::Close, true, 1, kNotReady, kRelease},
    {kOpen, Call::Play, false, 1, kPlaying, kPlay},
    {kOpen, Call::Play, true, QMOD_ERR_PLAY, kOpen, kPlay},
    {kOpen, Call::Pause, false, 0, kOpen, kNone},
    {kOpen, Call::Resume, false, 0, kOpen, kNone},
    {kOpen, Call::Stop, false, 0, kOpen, kNone},
    {kOpen, Call::Seek, false, 0, kOpen, kNone},

    {kPlaying, Call::Open, false, 0, kPlaying, kNone},
    {kPlaying, Call::Close, false, 1, kNotReady, kRelease},
    {kPlaying, Call::Play, false, 0, kPlaying, kNone},
    {kPlaying, Call::Pause, false, 1, kPaused, kHalt},
    {kPlaying, Call::Pause, true, 1, kPaused, kHalt},
    {kPlaying, Call::Resume, false, 0, kPlaying, kNone},
    {kPlaying, Call::Stop, false, 1, kStopped, kRewind},
    {kPlaying, Call::Stop, true, 1, kStopped, kRewind},
    {kPlaying, Call::Seek, false, 1, kPlaying, kSeek},
    {kPlaying, Call::Seek, true, 1, kPlaying, kSeek},

    {kPaused, Call::Open, false, 0, kPaused, kNone},
    {kPaused, Call::Close, false, 1, kNotReady, kRelease},
    {kPaused, Call::Play, false, 1, kPlaying, kPlay},
    {kPaused, Call::Play, true, QMOD_ERR_PLAY, kPaused, kPlay},
    {kPaused, Call::Pause, false, 0, kPaused, kNone},
    {kPaused, Call::Resume, false, 1, kPlaying, kPlay},
    {kPaused, Call::Resume, true, 1, kPlaying, kPlay},
    {kPaused, Call::Stop, false, 1, kStopped, kRewind},
    {kPaused, Call::Seek, false, 1, kPaused, kSeek},

    {kStopped, Call::Open, false, 0, kStopped, kNone},
    {kStopped, Call::Close, false, 1, kNotReady, kRelease},
    {kStopped, Call::Play, false, 1, kPlaying, kPlay},
    {kStopped, Call::Play, true, QMOD_ERR_PLAY, kStopped, kPlay},
    {kStopped, Call::Pause, false, 0, kStopped, kNone},
    {kStopped, Call::Resume, false, 0, kStopped, kNone},
    {kStopped, Call::Stop, false, 0, kStopped, kNone},
    {kStopped, Call::Seek, false, 0, kStopped, kNone},
};

TEST_F(ModEngineTest, ModeMachine) {
  for (const Transition& t : kTransitions) {
    SCOPED_TRACE(testing::Message() << "mode " << t.from << ", " << callName(t.call)
                                    << (t.refusing ? " (plug-in refusing)" : ""));
    reach(t.from);
    if (t.refusing) {
      // Each of the four answers is set, so a refusing row covers whichever of them the call
      // makes.
      control.playResult = control.stopResult = control.setPositionResult = 0;
      control.destroyResult = 0;
    }
    EXPECT_EQ(perform(t.call), t.result);
    EXPECT_EQ(mode(), t.to);
    EXPECT_EQ(pluginCalls(log.take()), t.calls);
    // The library stays mapped exactly as long as the mode is not not-ready.
    EXPECT_EQ(isLoaded(fakePath()), t.to != kNotReady);
    QMODEngine_Close();
    // Closing and resetting here lets the next row build its starting mode from a cooperative
    // plug-in.
    resetControl();
  }
}

TEST_F(ModEngineTest, QueriesInEachMode) {
  // A position of 7 in the fake is reported as 700.
  control.currentPosition = 7;
  char text[8];
  for (std::int32_t m : {kNotReady, kOpen, kPlaying, kPaused, kStopped}) {
    SCOPED_TRACE(testing::Message() << "mode " << m);
    reach(m);
    const bool open = m != kNotReady;
    EXPECT_EQ(QMODEngine_IsOpen(), open ? 1 : 0);
    EXPECT_EQ(QMODEngine_GetLength(), open ? 123400 : 0);
    EXPECT_EQ(QMODEngine_GetPosition(), open ? 700 : 0);
    // Filled before each call so that an emptied buffer proves GetFileInfo wrote the terminator,
    // which it does in every mode, even when it returns 0.
    std::snprintf(text, sizeof text, "stale");
    EXPECT_EQ(QMODEngine_GetFileInfo(text, sizeof text), open ? 1 : 0);
    EXPECT_EQ(text[0], '\0');
    // Only the end of playing changes the mode; every other mode keeps it whatever the answer.
    control.isPlaying = m == kPlaying ? 1 : 0;
    EXPECT_EQ(QMODEngine_GetMode(), m);
    // GetLength makes no plug-in call because the length was read at Open; GetPosition and GetMode
    // make one call each.
    EXPECT_EQ(log.take(), open
                              ? Lines({"ModPlug_GetCurrentPosition inst", "ModPlug_IsPlaying inst"})
                              : Lines{});
    QMODEngine_Close();
  }
  // A null buffer, or one of no size, is left alone.
  EXPECT_EQ(QMODEngine_GetFileInfo(nullptr, 8), 0);
  text[0] = 'x';
  // Size 0 returns 0 and leaves the first byte untouched.
  EXPECT_EQ(QMODEngine_GetFileInfo(text, 0), 0);
  EXPECT_EQ(text[0], 'x');
}

TEST_F(ModEngineTest, EndOfModuleSeenByGetModeRewindsForTheNextPlay) {
  reach(kPlaying);
  control.isPlaying = 1;
  EXPECT_EQ(QMODEngine_GetMode(), kPlaying);
  control.isPlaying = 0;
  // When IsPlaying answers 0 in the playing mode, GetMode stops the plug-in and rewinds it to 0,
  // so the next Play starts from the beginning.
  EXPECT_EQ(QMODEngine_GetMode(), kStopped);
  EXPECT_EQ(log.take(), (Lines{"ModPlug_IsPlaying inst", "ModPlug_IsPlaying inst",
                               "ModPlug_Stop inst", "ModPlug_SetCurrentPosition inst 0"}));
  EXPECT_EQ(QMODEngine_GetMode(), kStopped);
  // Once stopped, GetMode only asks IsPlaying and does not rewind again.
  EXPECT_EQ(log.take(), Lines{"ModPlug_IsPlaying inst"});
  EXPECT_EQ(QMODEngine_Play(), 1);
  EXPECT_EQ(log.take(), kPlay);
}

TEST_F(ModEngineTest, SeekDividesTheUnsignedPositionBy100) {
  const struct {
    std::uint32_t position;
    std::int32_t asked;
  } cases[] = {
      {12345, 123},           {99, 0}, {100, 1}, {0, 0}, {static_cast<std::uint32_t>(-1), 42949672},
      {0x80000000u, 21474836}};
  reach(kPaused);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(QMODEngine_Seek(c.position), 1);
    EXPECT_EQ(log.take(), Lines{"ModPlug_SetCurrentPosition inst " + std::to_string(c.asked)});
  }
  EXPECT_EQ(mode(), kPaused);
}

TEST_F(ModEngineTest, PositionsAndLengthAreTimes100Wrapping) {
  const struct {
    std::int32_t plugin;
    std::int32_t player;
  } cases[] = {{7, 700}, {0, 0}, {-1, -100}, {21474836, 2147483600}, {21474837, -2147483596}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugin);
    control.maxPosition = c.plugin;
    control.currentPosition = c.plugin;
    reach(kOpen);
    EXPECT_EQ(QMODEngine_GetLength(), c.player);
    EXPECT_EQ(QMODEngine_GetPosition(), c.player);
    // The length is taken once, at Open.
    control.maxPosition = 5;
    EXPECT_EQ(QMODEngine_GetLength(), c.player);
    QMODEngine_Close();
  }
}

// What a service throws stops at the export: Open fails as a plug-in that cannot be bound and
// leaves nothing bound, a settings store that throws is as silent as one that refuses, and
// Close still closes.
TEST_F(ModEngineTest, ThrowingServicesStopAtTheExport) {
  const struct {
    const char* step;
    std::int32_t open;
    std::int32_t mode;  // after Open
  } cases[] = {
      {"load", QMOD_ERR_PLUGIN, kNotReady},
      {"symbol", QMOD_ERR_PLUGIN, kNotReady},
      {"createKey", 1, MCI_MODE_OPEN},
      {"free", 1, MCI_MODE_OPEN},
  };
  for (const bool outOfMemory : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.step) + (outOfMemory ? " out of memory" : " other"));
      // The same thrower is given to both services, but only the service whose step matches
      // reacts.
      libraries.thrower = settings.thrower = ServiceThrow{c.step, outOfMemory};
      EXPECT_EQ(open(), c.open);
      EXPECT_EQ(mode(), c.mode);
      EXPECT_EQ(QMODEngine_Close(), 1);
      EXPECT_EQ(mode(), kNotReady);
      EXPECT_EQ(QMODEngine_IsOpen(), 0);
      EXPECT_FALSE(isLoaded(fakePath())) << "the plug-in stayed bound";
      libraries.thrower = settings.thrower = ServiceThrow{};
      // A good Open straight after the failure shows that nothing was left bound or half set.
      ASSERT_EQ(open(), 1);
      ASSERT_EQ(QMODEngine_Close(), 1);
      log.take();
    }
  }
}

struct OpenFailure {
  const char* name;
  // Changes the fake or the library service before Open to bring about this case's failure.
  void (*arrange)(FakePluginControl&, FakeLibraries&);
  const char* path;
  std::int32_t result;
  Lines calls;
  // Whether the three settings writes are expected. They come only after a successful bind.
  bool settingsWritten;
};

TEST_F(ModEngineTest, EachOpenFailureLeavesNothingBehind) {
  const OpenFailure failures[] = {
      {"no plug-in library",
       [](FakePluginControl&, FakeLibraries& l) { l.path.clear(); },
       kPath,
       QMOD_ERR_PLUGIN,
       {"load npmod32.dll"},
       false},
      {"no instance",
       [](FakePluginControl& c, FakeLibraries&) { c.createFails = 1; },
       kPath,
       QMOD_ERR_INSTANCE,
       {"load npmod32.dll", kCreate, "free"},
       true},
      {"window refused",
       [](FakePluginControl& c, FakeLibraries&) { c.setWindowResult = 0; },
       kPath,
       QMOD_ERR_INSTANCE,
       {"load npmod32.dll", kCreate, "ModPlug_SetWindow inst 0x1234", "ModPlug_Destroy inst",
        "free"},
       true},
      {"module not loadable",
       [](FakePluginControl& c, FakeLibraries&) { c.loadResult = 0; },
       kPath,
       QMOD_ERR_LOAD,
       {"load npmod32.dll", kCreate, "ModPlug_SetWindow inst 0x1234",
        "ModPlug_Load inst /music/song.mod", "ModPlug_Destroy inst", "free"},
       true},
      {"no path",
       [](FakePluginControl&, FakeLibraries&) {},
       nullptr,
       QMOD_ERR_LOAD,
       {"load npmod32.dll", kCreate, "ModPlug_SetWindow inst 0x1234", "ModPlug_Destroy inst",
        "free"},
       true},
  };
  for (const OpenFailure& f : failures) {
    SCOPED_TRACE(f.name);
    f.arrange(control, libraries);
    EXPECT_EQ(open(&kSettings, f.path), f.result);
    const Lines calls = log.take();
    EXPECT_EQ(pluginCalls(calls), f.calls);
    EXPECT_EQ(settingsCalls(calls), f.settingsWritten ? settingsWritten(44100, 0x29) : Lines{});
    EXPECT_EQ(mode(), kNotReady);
    EXPECT_EQ(QMODEngine_IsOpen(), 0);
    EXPECT_EQ(QMODEngine_GetLength(), 0);
    EXPECT_EQ(QMODEngine_GetPosition(), 0);
    EXPECT_FALSE(isLoaded(fakePath()));
    EXPECT_EQ(qmod::theEngine().instance, nullptr);
    // Nothing is left to release, and a good Open works at once.
    EXPECT_EQ(QMODEngine_Close(), 1);
    EXPECT_EQ(log.take(), Lines{});
    resetControl();
    // Put back because an arrange step may have cleared the path.
    libraries.path = fakePath();
    EXPECT_EQ(open(), 1);
    QMODEngine_Close();
    log.take();
  }
}

// A sparse file of the given size in the folder.
std::string sparseFile(const std::string& folder, const char* name, off_t size) {
  const std::string path = folder + "/" + name;
  // The temporary stream creates an empty file; truncate then extends it to the given size without
  // writing any data.
  std::ofstream{path};
  EXPECT_EQ(truncate(path.c_str(), size), 0) << path;
  return path;
}

// What a plug-in would block on or read into memory is refused before ModPlug_Load, as a load
// failure that leaves nothing behind, with one line; sizes are 64-bit in a 32-bit build too.
TEST_F(ModEngineTest, SourcesThatAreNotModuleFilesNeverReachThePlugin) {
  char pattern[] = "/tmp/qmod_sources_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string pipe = dir + "/pipe.mod";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string notRegular = "not a regular file";
  const std::string tooLarge = "larger than 128 MiB, the most a module may be";
  // 128 MiB is accepted exactly, and one byte more is refused.
  const off_t cap = off_t{128} << 20;
  const struct {
    std::string path;
    std::string reason;  // empty: handed to the plug-in
  } cases[] = {
      {pipe, notRegular},
      {"/dev/zero", notRegular},
      {dir, notRegular},
      {sparseFile(dir, "huge.it", off_t{5} << 30), tooLarge},
      {sparseFile(dir, "over4g.xm", (off_t{4} << 30) + 1), tooLarge},
      {sparseFile(dir, "over.s3m", cap + 1), tooLarge},
      {sparseFile(dir, "most.s3m", cap), ""},
      {dir + "/missing.mod", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testing::internal::CaptureStderr();
    const std::int32_t result = open(&kSettings, c.path.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    const Lines calls = pluginCalls(log.take());
    if (c.reason.empty()) {
      EXPECT_EQ(result, 1);
      EXPECT_NE(std::find(calls.begin(), calls.end(), "ModPlug_Load inst " + c.path), calls.end());
      EXPECT_EQ(said, "");
      QMODEngine_Close();
      log.take();
      continue;
    }
    EXPECT_EQ(result, QMOD_ERR_LOAD);
    // A refused source still creates the instance and sets the window, then destroys it, so the
    // check falls between SetWindow and Load.
    EXPECT_EQ(calls, (Lines{"load npmod32.dll", kCreate, "ModPlug_SetWindow inst 0x1234",
                            "ModPlug_Destroy inst", "free"}));
    EXPECT_EQ(said, "qmod: " + c.path + ": " + c.reason + "\n");
    EXPECT_EQ(mode(), kNotReady);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(ModEngineTest, LibraryLackingAnyOneNameIsRefusedAfterAllLookupsAndFreed) {
  for (int omitted = 1; omitted <= static_cast<int>(kAllNames.size()); ++omitted) {
    SCOPED_TRACE(kAllNames[omitted - 1]);
    libraries.path = fakePath(omitted);
    libraries.lookups.clear();
    EXPECT_EQ(open(), QMOD_ERR_PLUGIN);
    // No settings lines appear, because the missing name is found before anything is written.
    EXPECT_EQ(log.take(), (Lines{"load npmod32.dll", "free"}));  // no settings, no calls
    // All seventeen names are looked up even though one of them is missing.
    EXPECT_EQ(libraries.lookups, kAllNames);
    EXPECT_FALSE(isLoaded(libraries.path));
    EXPECT_EQ(mode(), kNotReady);
  }
}

// -9501 has two causes that a user must tell apart: the one line on standard error names it.
TEST_F(ModEngineTest, APluginThatCannotBeBoundSaysWhyInOneLine) {
  const struct {
    const char* what;
    std::string path;
    std::string why;
    std::string line;
  } cases[] = {
      {"missing, with the loader's reason", "",
       "libnpmod32.so: cannot open shared object file: No such file or directory",
       "qmod: cannot load the tracker plug-in npmod32.dll: libnpmod32.so: cannot open shared "
       "object file: No such file or directory\n"},
      {"missing, no reason given", "", "",
       "qmod: cannot load the tracker plug-in npmod32.dll: not found\n"},
      {"lacking names", fakePath(17), "",
       "qmod: the tracker plug-in npmod32.dll lacks ModPlug_GetSongLength\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty path makes load return nullptr, and the message then gives why, or "not found" when
    // why is empty.
    libraries.path = c.path;
    libraries.why = c.why;
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(), QMOD_ERR_PLUGIN);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
}

TEST_F(ModEngineTest, SettingsValues) {
  const struct {
    ModuleSettings given;
    std::uint32_t mixingRate;
    std::uint32_t quality;
  } cases[] = {
      {{44100, 0, 0, 0, 0, 0}, 44100, 0},
      {{44100, 1, 1, 1, 1, 1}, 44100, 59},
      {{0, 0, 0, 1, 0, 0}, 0, 8},
      {{22050, 2, 2, 2, 2, 2}, 22050, 59},
      {{48000, 0xFFFFFFFFu, 0, 0, 0, 0}, 48000, 0x01},
      {{48000, 0, 0xFFFFFFFFu, 0, 0, 0}, 48000, 0x02},
      {{48000, 0, 0, 0, 2, 0}, 48000, 0x10},
      {{48000, 0, 0, 0, 0, 0xFFFFFFFFu}, 48000, 0x20},
      {{-1, 0, 0, 0, 0, 0}, 0xFFFFFFFFu, 0},  // passed on unchanged, no range test
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mixing rate " << c.mixingRate << ", quality " << c.quality);
    ASSERT_EQ(open(&c.given), 1);
    EXPECT_EQ(settingsCalls(log.take()), settingsWritten(c.mixingRate, c.quality));
    QMODEngine_Close();
  }
}

TEST_F(ModEngineTest, SettingsAreWrittenAtEveryOpenEvenWhenTheModuleFails) {
  control.loadResult = 0;
  const ModuleSettings first = {8000, 1, 0, 0, 0, 0};
  // The settings are written before the module is loaded, so a module that fails still leaves them
  // written.
  EXPECT_EQ(open(&first), QMOD_ERR_LOAD);
  EXPECT_EQ(settingsCalls(log.take()), settingsWritten(8000, 1));
  control.loadResult = 1;
  const ModuleSettings second = {96000, 0, 0, 0, 0, 1};
  EXPECT_EQ(open(&second), 1);
  EXPECT_EQ(settingsCalls(log.take()), settingsWritten(96000, 0x20));
}

TEST_F(ModEngineTest, AStoreThatCannotBeOpenedOrNoRecordDoesNotStopOpen) {
  settings.refuse = true;
  EXPECT_EQ(open(), 1);
  const std::string key = "createKey Software\\Hexmoor\\MOD Plugin";
  // Each refused createKey skips its setValue and closeKey, but all three keys are still tried.
  EXPECT_EQ(settingsCalls(log.take()), (Lines{key, key, key}));
  QMODEngine_Close();

  // Without a record the plug-in keeps the settings it had.
  settings.refuse = false;
  // A null settings pointer makes no settings calls at all.
  EXPECT_EQ(open(nullptr), 1);
  EXPECT_EQ(settingsCalls(log.take()), Lines{});
}

// The real backends: the library service finds the fake as libnpmod32.so next to this
// program, and the settings land in the INI file under XDG_CONFIG_HOME.
class RealServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qmod_engine_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    // The variable is saved here so that TearDown can put it back as it was, or remove it if it
    // was not set.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadXdg_ = old != nullptr;
    if (old) oldXdg_ = old;
    previous_ = platform::install(platform::qmodServices());
  }
  void TearDown() override {
    QMODEngine_Close();
    platform::install(previous_);
    if (hadXdg_) {
      setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    std::filesystem::remove_all(home_);
  }

  std::string home_;

 private:
  bool hadXdg_ = false;
  std::string oldXdg_;
  platform::Services previous_{};
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(RealServicesTest, OpenFindsThePluginNextToTheProgramAndWritesTheSettingsFile) {
  setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
  const ModuleSettings all = {44100, 1, 1, 1, 1, 1};
  ASSERT_EQ(QMODEngine_Open(kWindow, kPath, 0, &all), 1);
  // The key path becomes the section name, and the values are stored as hexadecimal dwords: 0xac44
  // is 44100 and 0x3b is 59, the quality with all five flags set.
  EXPECT_EQ(readFile(home_ + "/config/Hexmoor/MOD Plugin.ini"),
            "[Software\\Hexmoor\\MOD Plugin]\n"
            "Mixing_Rate=dword:0000ac44\n"
            "Packing=dword:00000000\n"
            "Quality=dword:0000003b\n");
  EXPECT_EQ(QMODEngine_Play(), 1);
  EXPECT_EQ(QMODEngine_Close(), 1);
}

// The library service tells a library that is not there from one whose own dependency is not.
TEST(DlLibrariesTest, TheLoadErrorNamesWhatIsMissing) {
  platform::DlLibraries libraries;
  // A bare name of the form X.dll is looked up as libX.so, and the error names that file.
  EXPECT_EQ(libraries.load("npmod32_none.dll"), nullptr);
  EXPECT_NE(libraries.loadError().find("libnpmod32_none.so"), std::string::npos)
      << libraries.loadError();
  // Beside this program, linked against a library that is nowhere to be found.
  EXPECT_EQ(libraries.load("npmod32_broken.dll"), nullptr);
  EXPECT_NE(libraries.loadError().find("libgone_dependency.so"), std::string::npos)
      << libraries.loadError();
  platform::LibraryHandle found = libraries.load("npmod32.dll");
  ASSERT_NE(found, nullptr);
  // After a successful load the error is empty again.
  EXPECT_EQ(libraries.loadError(), "");
  libraries.free(found);
}

TEST_F(RealServicesTest, AStoreThatCannotBeWrittenIsSilent) {
  // A regular file where the folder must be: no permission bit lets even root through.
  const std::string blocker = home_ + "/config";
  // A regular file where the folder must go makes the settings file impossible to create.
  std::ofstream(blocker) << "not a folder\n";
  setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(QMODEngine_Open(kWindow, kPath, 0, &kSettings), 1);
  // Open succeeds, writes nothing to standard error, and leaves the blocking file unchanged.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(readFile(blocker), "not a folder\n");
}

}  // namespace

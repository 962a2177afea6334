// The settings files: where a key path lives, how a value is found in a file's text, the store's
// writes (also two processes at once, and stores that cannot be written), and the stand-in
// plug-in reading what the store wrote. Every test points XDG_CONFIG_HOME (and HOME) into its
// own temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Settings.h"
#include "SettingsFile.h"
#include "posix/IniSettings.h"

namespace {

namespace fs = std::filesystem;

const char kKey[] = "Software\\Hexmoor\\MOD Plugin";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The value as a reader of the file finds it.
std::optional<std::uint32_t> readSetting(const char* name, const char* key = kKey) {
  const std::string file = common::settingsFile(key);
  if (file.empty()) return std::nullopt;
  return common::findSetting(readFile(file), key, name);
}

class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  ~SavedVariable() {
    if (value_) {
      setenv(name_, value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

class IniSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "ini_settings_XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    root_ = pattern;
    config_ = root_ + "/config";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("HOME", (root_ + "/home").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes values through one key, as the engine does.
  bool write(const char* name, std::uint32_t value, const char* key = kKey) {
    platform::SettingsKey handle = store_.createKey(key);
    if (!handle) return false;
    const bool written = store_.setValue(handle, name, value);
    store_.closeKey(handle);
    return written;
  }

  std::string file() const { return config_ + "/Hexmoor/MOD Plugin.ini"; }

  SavedVariable xdg_{"XDG_CONFIG_HOME"};
  SavedVariable home_{"HOME"};
  std::string root_;
  std::string config_;
  platform::IniSettings store_;
};

TEST_F(IniSettingsTest, KeyPathsMapToFilesUnderTheConfigurationFolder) {
  const struct {
    const char* key;
    const char* file;  // below the configuration folder; empty: no file
  } cases[] = {
      {"Software\\Hexmoor\\MOD Plugin", "/Hexmoor/MOD Plugin.ini"},
      {"software\\A\\B\\C", "/A/B/C.ini"},
      {"Software\\A", "/A.ini"},
      {"Maker\\Product", "/Maker/Product.ini"},
      {"Software", ""},
      {"", ""},
      {"Software\\\\B", ""},
      {"Software\\A\\", ""},
      {"Software\\..\\B", ""},
      {"Software\\A\\.", ""},
      {"Software\\A/B\\C", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(common::settingsFile(c.key), *c.file ? config_ + c.file : std::string());
  }
  EXPECT_EQ(common::settingsFile(nullptr), "");

  // A relative XDG_CONFIG_HOME is ignored; HOME is the fallback; without either, no file.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(common::settingsFile(kKey), root_ + "/home/.config/Hexmoor/MOD Plugin.ini");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(common::settingsFile(kKey), root_ + "/home/.config/Hexmoor/MOD Plugin.ini");
  unsetenv("HOME");
  EXPECT_EQ(common::settingsFile(kKey), "");
  EXPECT_EQ(store_.createKey(kKey), nullptr);
}

TEST_F(IniSettingsTest, RoundTrip) {
  ASSERT_TRUE(write("Mixing_Rate", 44100));
  ASSERT_TRUE(write("Packing", 0));
  ASSERT_TRUE(write("Quality", 59));
  EXPECT_EQ(readFile(file()),
            "[Software\\Hexmoor\\MOD Plugin]\n"
            "Mixing_Rate=dword:0000ac44\n"
            "Packing=dword:00000000\n"
            "Quality=dword:0000003b\n");
  EXPECT_EQ(readSetting("Mixing_Rate"), 44100u);
  EXPECT_EQ(readSetting("quality"), 59u);
  EXPECT_TRUE(write("Quality", 0xFFFFFFFFu));
  EXPECT_EQ(readSetting("Quality"), 0xFFFFFFFFu);
  // Writing what the file already holds leaves the file itself alone (no sync at every Open).
  struct stat before {
  }, after{};
  ASSERT_EQ(stat(file().c_str(), &before), 0);
  EXPECT_TRUE(write("Quality", 0xFFFFFFFFu));
  ASSERT_EQ(stat(file().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(readSetting("Missing"), std::nullopt);
  EXPECT_EQ(readSetting("Quality", "Software\\Hexmoor\\Other"), std::nullopt);
}

TEST_F(IniSettingsTest, WritesKeepWhatElseTheFileHolds) {
  fs::create_directories(config_ + "/Hexmoor");
  writeFile(file(),
            "; edited by hand\n"
            "[Other]\n"
            "Quality=dword:00000001\n"
            "\n"
            "[software\\hexmoor\\mod plugin]\n"
            "quality = dword:00000002\n"
            "Note=text\n"
            "Quality=dword:00000003\n"
            "\n"
            "[Last]\n"
            "X=1");
  ASSERT_TRUE(write("Quality", 8));
  ASSERT_TRUE(write("Packing", 0));
  EXPECT_EQ(readFile(file()),
            "; edited by hand\n"
            "[Other]\n"
            "Quality=dword:00000001\n"
            "\n"
            "[software\\hexmoor\\mod plugin]\n"
            "Quality=dword:00000008\n"
            "Note=text\n"
            "Packing=dword:00000000\n"
            "\n"
            "[Last]\n"
            "X=1\n");
  EXPECT_EQ(readSetting("Quality"), 8u);
  EXPECT_EQ(readSetting("Note"), std::nullopt);  // not a dword
  // Only the lock file stays beside the settings: no temporary file is left over.
  EXPECT_EQ(folderNames(config_ + "/Hexmoor"),
            (std::vector<std::string>{".MOD Plugin.ini.lock", "MOD Plugin.ini"}));
}

// Each child writes its own names, one update at a time; a lost update drops a name.
TEST_F(IniSettingsTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWriters = 2;
  constexpr int kUpdates = 150;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char go;
      if (::read(gate[0], &go, 1) < 0) _exit(2);  // returns 0 once the parent opens the gate
      // A clock that stands still makes a writer wait for the lock however long the other
      // holds it: on a busy machine a sync can outlast the store's patience, and this test is
      // about lost updates, not about giving up (the 60 s bound below still ends a stuck run).
      platform::IniSettings patient(platform::IniSettings::Clock{
          [] { return std::chrono::steady_clock::time_point{}; },
          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }});
      bool ok = true;
      for (int i = 0; i < kUpdates; ++i) {
        const std::string name = "W" + std::to_string(w) + "_" + std::to_string(i);
        platform::SettingsKey handle = patient.createKey(kKey);
        ok = handle && patient.setValue(handle, name.c_str(), static_cast<std::uint32_t>(i * 10 + w)) && ok;
        if (handle) patient.closeKey(handle);
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (pid_t pid : children) {
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
      for (pid_t p : children) kill(p, SIGKILL);
      for (pid_t p : children) waitpid(p, nullptr, 0);
      FAIL() << "writers still running after 60 s";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }

  int lost = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kUpdates; ++i) {
      const std::string name = "W" + std::to_string(w) + "_" + std::to_string(i);
      if (readSetting(name.c_str()) != static_cast<std::uint32_t>(i * 10 + w)) ++lost;
    }
  }
  EXPECT_EQ(lost, 0);
}

TEST_F(IniSettingsTest, AStoreThatCannotBeWrittenIsSilent) {
  testing::internal::CaptureStderr();
  // A regular file where the configuration folder must be: this fails for root too.
  writeFile(config_, "a file\n");
  EXPECT_EQ(store_.createKey(kKey), nullptr);
  EXPECT_FALSE(write("Quality", 1));
  EXPECT_EQ(readFile(config_), "a file\n");

  // A folder where the settings file must be: the value is dropped, nothing is left over.
  fs::remove(config_);
  fs::create_directories(file());
  platform::SettingsKey key = store_.createKey(kKey);
  ASSERT_NE(key, nullptr);
  EXPECT_FALSE(store_.setValue(key, "Quality", 1));
  store_.closeKey(key);
  EXPECT_EQ(folderNames(config_ + "/Hexmoor"),
            (std::vector<std::string>{".MOD Plugin.ini.lock", "MOD Plugin.ini"}));
  EXPECT_TRUE(fs::is_empty(file()));

  // Names that the file could not hold back.
  fs::remove(file());
  for (const char* name : {"", "A=B", "[A]", "A\nB", " A", "; A"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(write(name, 1));
  }
  EXPECT_FALSE(store_.setValue(nullptr, "Quality", 1));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A writer that never lets go of the lock costs a bounded wait, not a hung player.
TEST_F(IniSettingsTest, AStuckLockHolderMakesTheWriteGiveUp) {
  ASSERT_TRUE(write("Quality", 1));
  const int held = ::open((config_ + "/Hexmoor/.MOD Plugin.ini.lock").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_FALSE(write("Quality", 2));
  ::close(held);
  EXPECT_EQ(readSetting("Quality"), 1u);
  EXPECT_TRUE(write("Quality", 3));
}

TEST(SettingsText, FindsTheValueThatTheFirstLineNamingItHolds) {
  const std::string section = "[Software\\Hexmoor\\MOD Plugin]\n";
  const struct {
    const char* what;
    std::string text;
    std::optional<std::uint32_t> quality;
  } cases[] = {
      {"plain", section + "Quality=dword:0000003b\n", 0x3b},
      {"hex digits in either case", section + "Quality=dword:0000ABcd\n", 0xabcd},
      {"CR LF and blanks", "\r\n" + section + "  Quality = dword:00000008 \r\n", 8},
      {"names and sections without regard to case",
       "[software\\hexmoor\\mod plugin]\nQUALITY=DWORD:1\n", 1},
      {"among other values and a comment",
       section + "; Quality=dword:7\nMixing_Rate=dword:0000ac44\nQuality=dword:33\n", 0x33},
      {"the first line wins", section + "Quality=dword:1\nQuality=dword:2\n", 1},
      {"a garbled first line hides a later one", section + "Quality=dword:zz\nQuality=dword:2\n",
       std::nullopt},
      {"the second section of the same name",
       section + "Packing=dword:0\n[Other]\nQuality=dword:1\n" + section + "Quality=dword:2\n", 2},
      {"all 32 bits, no line end", section + "Quality=dword:ffffffff", 0xffffffffu},
      {"not tagged as a dword", section + "Quality=ffffffff\n", std::nullopt},
      {"missing", section + "Mixing_Rate=dword:0000ac44\n", std::nullopt},
      {"in another section", "[Software\\Other]\nQuality=dword:1\n" + section, std::nullopt},
      {"after the section ends", section + "[Other]\nQuality=dword:1\n", std::nullopt},
      {"after a header without its ]", section + "[Other\nQuality=dword:1\n", std::nullopt},
      {"under our header without its ]", "[Software\\Hexmoor\\MOD Plugin\nQuality=dword:1\n",
       std::nullopt},
      {"before any section", "Quality=dword:1\n" + section, std::nullopt},
      {"no digits", section + "Quality=dword:\n", std::nullopt},
      {"too many digits", section + "Quality=dword:100000000\n", std::nullopt},
      {"not hexadecimal", section + "Quality=dword:0000003g\n", std::nullopt},
      {"a name that only starts alike", section + "QualityX=dword:1\n", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(common::findSetting(c.text, kKey, "Quality"), c.quality);
  }
}

// Where a case puts the settings file.
enum class Place { File, Link, DanglingLink, Refused, Pipe };

// The store writes, the stand-in plug-in reads: both must agree on the file and on the value,
// whatever the file held before and wherever the environment points.
TEST_F(IniSettingsTest, ThePluginReadsWhatTheStoreWrote) {
  const std::string section = "[Software\\Hexmoor\\MOD Plugin]";
  const struct {
    const char* what;
    const char* xdg;  // "{root}" stands for the test's folder; null: unset
    const char* home;
    std::string before;  // the file's text before the writes; empty: no file
    bool stored;         // false: neither side has a file, the plug-in keeps its defaults
    Place place = Place::File;
  } cases[] = {
      {"no file yet", "{root}/config", "{root}/home", "", true},
      {"CR LF lines", "{root}/config", "{root}/home",
       section + "\r\nQuality=dword:00000001\r\nPacking=dword:00000005\r\n", true},
      {"a header without its ]", "{root}/config", "{root}/home",
       "[Software\\Hexmoor\\MOD Plugin\nQuality=dword:00000001\n", true},
      {"the key's section twice", "{root}/config", "{root}/home",
       section + "\nPacking=dword:00000005\n[Other]\nX=1\n" + section +
           "\nQuality=dword:00000001\nMixing_Rate=dword:00001f40\n",
       true},
      {"a value twice, the first garbled", "{root}/config", "{root}/home",
       section + "\nQuality=dword:zz\nQuality=dword:00000001\n", true},
      {"an empty XDG_CONFIG_HOME", "", "{root}/home", "", true},
      {"a relative XDG_CONFIG_HOME", "config", "{root}/home", "", true},
      {"HOME only", nullptr, "{root}/home", "", true},
      {"a relative HOME", nullptr, "home", "", false},
      {"an empty HOME", nullptr, "", "", false},
      {"neither", nullptr, nullptr, "", false},
      {"a symlink to a file elsewhere", "{root}/config", "{root}/home",
       section + "\nQuality=dword:00000001\n", true, Place::Link},
      {"a symlink that leads nowhere", "{root}/config", "{root}/home", "", true,
       Place::DanglingLink},
      {"a file over the size limit", "{root}/config", "{root}/home",
       section + "\nQuality=dword:00000001\nMixing_Rate=dword:00001f40\n;" +
           std::string(common::kMaxSettingsFileBytes, 'x') + "\n",
       true, Place::Refused},
      {"a pipe", "{root}/config", "{root}/home", "", true, Place::Pipe},
  };
  // A relative folder would be taken from here: the test's folder, where the cases put files.
  const fs::path previousFolder = fs::current_path();
  fs::current_path(root_);
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{previousFolder};
  const auto expand = [&](const char* text) {
    std::string out = text;
    if (out.rfind("{root}", 0) == 0) out.replace(0, 6, root_);
    return out;
  };
  const auto set = [&](const char* name, const char* value) {
    if (value) {
      setenv(name, expand(value).c_str(), 1);
    } else {
      unsetenv(name);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(config_);
    fs::remove_all(root_ + "/home");
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    // Files where a relative setting would put them, which must stay unread and unwritten.
    const std::string relative = "Hexmoor/MOD Plugin.ini";
    const std::string trap = section + "\nQuality=dword:00000002\nMixing_Rate=dword:00001f40\n";
    fs::create_directories(root_ + "/home/.config/Hexmoor");
    writeFile(root_ + "/home/.config/" + relative, trap);
    fs::create_directories(root_ + "/config/Hexmoor");
    writeFile(root_ + "/config/" + relative, trap);

    const std::string file = common::settingsFile(kKey);
    EXPECT_EQ(file.empty(), !c.stored);
    const std::string elsewhere = root_ + "/elsewhere.ini";
    fs::remove(elsewhere);
    if (c.stored) {
      fs::remove(file);
      if (c.place == Place::Link || c.place == Place::DanglingLink) {
        if (c.place == Place::Link) writeFile(elsewhere, c.before);
        fs::create_symlink(elsewhere, file);
      } else if (c.place == Place::Pipe) {
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
      } else if (!c.before.empty()) {
        writeFile(file, c.before);
      }
    }
    // A link that leads nowhere, a pipe, an oversized file: the writer leaves them as they are
    // and the plug-in does not take values from them.
    const bool agreed = c.stored && c.place != Place::DanglingLink && c.place != Place::Refused &&
                        c.place != Place::Pipe;
    EXPECT_EQ(write("Mixing_Rate", 22050), agreed);
    EXPECT_EQ(write("Quality", 0x3b), agreed);

    const npmod32::Settings read = npmod32::readSettings();
    EXPECT_EQ(read.mixingRate, agreed ? 22050u : npmod32::Settings::kDefaultMixingRate);
    EXPECT_EQ(read.quality, agreed ? 0x3bu : npmod32::Settings::kDefaultQuality);
    if (!c.stored) {
      EXPECT_EQ(readFile(root_ + "/home/.config/" + relative), trap);
      EXPECT_EQ(readFile(root_ + "/config/" + relative), trap);
    }
    if (c.place == Place::Link) {
      // Written through: the link stays a link, and the file it names holds the values.
      EXPECT_TRUE(fs::is_symlink(file));
      EXPECT_EQ(common::findSetting(readFile(elsewhere), kKey, "Quality"), 0x3bu);
    }
    if (c.place == Place::DanglingLink) {
      EXPECT_TRUE(fs::is_symlink(file));
      EXPECT_FALSE(fs::exists(elsewhere));
    }
    if (c.place == Place::Refused) {
      EXPECT_EQ(readFile(file), c.before);
    }
    if (c.place == Place::Pipe) {
      EXPECT_TRUE(fs::is_fifo(file));
    }
  }
}

// One Open writes three values; a lock that another program never lets go of costs that Open
// one wait, not one per value. Once the lock is free again, the next wait is a whole one.
TEST_F(IniSettingsTest, AStuckLockIsWaitedForOnceNotOncePerValue) {
  static std::chrono::steady_clock::time_point now{};
  static std::chrono::milliseconds slept{};
  const platform::IniSettings::Clock fake{[] { return now; },
                                          [](std::chrono::milliseconds pause) {
                                            now += pause;
                                            slept += pause;
                                          }};
  platform::IniSettings store(fake);
  const auto writeThrough = [&](const char* name, std::uint32_t value) {
    platform::SettingsKey key = store.createKey(kKey);
    EXPECT_NE(key, nullptr);
    const bool written = store.setValue(key, name, value);
    store.closeKey(key);
    return written;
  };
  ASSERT_TRUE(writeThrough("Quality", 1));
  const std::string lockFile = config_ + "/Hexmoor/.MOD Plugin.ini.lock";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int held = ::open(lockFile.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    slept = {};
    EXPECT_FALSE(writeThrough("Mixing_Rate", 22050));
    const auto firstWait = slept;
    EXPECT_GE(firstWait, std::chrono::seconds(2));
    EXPECT_LT(firstWait, std::chrono::milliseconds(2100));
    EXPECT_FALSE(writeThrough("Packing", 0));
    EXPECT_FALSE(writeThrough("Quality", 2));
    EXPECT_EQ(slept, firstWait) << "a later value waited again";
    ::close(held);
    EXPECT_TRUE(writeThrough("Quality", 3));
    EXPECT_EQ(readSetting("Quality"), 3u);
  }
}

}  // namespace

// The settings store as INI files, laid out as common/SettingsFile.h says. Each write holds a
// lock file (.B.ini.lock) while it reads the file and replaces it with a synced temporary file,
// so concurrent writers lose nothing and a crash leaves the old file or the new one, never half
// of either. A settings file that is a symbolic link is written through to the file it names;
// a link that leads nowhere, a file that is not regular and one over the size limit are left
// alone (and the plug-in does not read them either).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "Platform.h"

namespace platform {

class IniSettings : public SettingsService {
 public:
  // How a write waits for the lock; tests give a clock of their own.
  struct Clock {
    std::chrono::steady_clock::time_point (*now)();
    void (*sleep)(std::chrono::milliseconds pause);
  };
  static Clock steadyClock();

  explicit IniSettings(Clock clock = steadyClock()) : clock_(clock) {}

  // Creates the folders of the key's file; none when the path maps to no file or a folder
  // cannot be made.
  SettingsKey createKey(const char* path) override;
  // False, and the file as it was, when the value cannot be written.
  bool setValue(SettingsKey key, const char* name, std::uint32_t value) override;
  void closeKey(SettingsKey key) override;

 private:
  bool replaceValue(const std::string& section, const std::string& file, const std::string& name,
                    std::uint32_t value);

  const Clock clock_;
  std::mutex stuckMx_;
  std::set<std::string> stuck_;  // lock files that stayed held for the whole patience
};

}  // namespace platform

// The settings store as INI files, laid out as common/SettingsFile.h says. Each write holds a
// lock file (.B.ini.lock) while it reads the file and replaces it with a synced temporary file,
// so concurrent writers lose nothing and a crash leaves the old file or the new one, never half
// of either.
#pragma once

#include <cstdint>

#include "Platform.h"

namespace platform {

class IniSettings : public SettingsService {
 public:
  // Creates the folders of the key's file; none when the path maps to no file or a folder
  // cannot be made.
  SettingsKey createKey(const char* path) override;
  // False, and the file as it was, when the value cannot be written.
  bool setValue(SettingsKey key, const char* name, std::uint32_t value) override;
  void closeKey(SettingsKey key) override;
};

}  // namespace platform

// The user's settings in the registry under HKEY_CURRENT_USER.
#pragma once

#include "Platform.h"

namespace platform {

class RegistrySettings : public SettingsService {
 public:
  SettingsKey createKey(const char* path) override;
  bool setValue(SettingsKey key, const char* name, std::uint32_t value) override;
  void closeKey(SettingsKey key) override;
};

}  // namespace platform

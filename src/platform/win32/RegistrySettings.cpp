// RegCreateKeyExA, RegSetValueExA with REG_DWORD values, RegCloseKey.
#include "RegistrySettings.h"

#include <windows.h>

namespace platform {

// The key is opened, or created if absent, under HKEY_CURRENT_USER with set-value rights only; any
// failure yields null instead of an error code.
SettingsKey RegistrySettings::createKey(const char* path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

bool RegistrySettings::setValue(SettingsKey key, const char* name, std::uint32_t value) {
  // Copying into a DWORD makes the stored data exactly four bytes, as REG_DWORD needs.
  const DWORD data = value;
  return RegSetValueExA(static_cast<HKEY>(key), name, 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&data), sizeof data) == ERROR_SUCCESS;
}

void RegistrySettings::closeKey(SettingsKey key) {
  // The null check lets callers pass a failed createKey result straight back.
  if (key) RegCloseKey(static_cast<HKEY>(key));
}

}  // namespace platform

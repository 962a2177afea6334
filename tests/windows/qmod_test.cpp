// QMOD.dll with fake plug-ins named npmod32.dll: the registry values that Open writes for the
// plug-in, and the refusal of a plug-in that lacks any one of its entry points.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "qmod.h"

namespace {

const char kKey[] = "Software\\Hexmoor\\MOD Plugin";
HWND const kWindow = reinterpret_cast<HWND>(0x1234);

// The folder of fakes that LoadLibraryA searches next (absolute, as SetDllDirectoryA wants).
void usePlugins(const std::string& folder) {
  char full[MAX_PATH];
  ASSERT_NE(GetFullPathNameA(("plugins\\" + folder).c_str(), sizeof full, full, nullptr), 0u);
  ASSERT_TRUE(SetDllDirectoryA(full));
}

bool readValue(const char* name, DWORD& value) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = sizeof value;
  const LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value;
}

TEST(QmodDll, OpenWritesTheSettingsToTheRegistry) {
  RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
  usePlugins("whole");
  ModuleSettings settings = {44100, 1, 1, 1, 1, 1};
  ASSERT_EQ(QMODEngine_Open(kWindow, "song.mod", 7, &settings), 1);
  EXPECT_NE(GetModuleHandleA("npmod32.dll"), nullptr);
  DWORD value = 0;
  ASSERT_TRUE(readValue("Mixing_Rate", value));
  EXPECT_EQ(value, 44100u);
  ASSERT_TRUE(readValue("Packing", value));
  EXPECT_EQ(value, 0u);
  ASSERT_TRUE(readValue("Quality", value));
  EXPECT_EQ(value, 0x3Bu);
  EXPECT_EQ(QMODEngine_Play(), 1);
  EXPECT_EQ(QMODEngine_Close(), 1);
  EXPECT_EQ(GetModuleHandleA("npmod32.dll"), nullptr);

  // Every Open writes them again.
  settings = {22050, 0, 0, 0, 0, 0};
  ASSERT_EQ(QMODEngine_Open(kWindow, "song.mod", 7, &settings), 1);
  ASSERT_TRUE(readValue("Mixing_Rate", value));
  EXPECT_EQ(value, 22050u);
  QMODEngine_Close();
}

TEST(QmodDll, APluginLackingAnyOneEntryPointIsRefusedAndFreed) {
  const ModuleSettings settings = {44100, 0, 0, 0, 0, 0};
  for (int omitted = 1; omitted <= 17; ++omitted) {
    SCOPED_TRACE(omitted);
    usePlugins("without_" + std::to_string(omitted));
    EXPECT_EQ(QMODEngine_Open(kWindow, "song.mod", 0, &settings), QMOD_ERR_PLUGIN);
    EXPECT_EQ(GetModuleHandleA("npmod32.dll"), nullptr);
    EXPECT_EQ(QMODEngine_IsOpen(), 0);
  }
}

TEST(QmodDll, NoPluginAtAll) {
  usePlugins("none");
  const ModuleSettings settings = {44100, 0, 0, 0, 0, 0};
  EXPECT_EQ(QMODEngine_Open(kWindow, "song.mod", 0, &settings), QMOD_ERR_PLUGIN);
}

}  // namespace

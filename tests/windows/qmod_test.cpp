// QMOD.dll with fake plug-ins named npmod32.dll: the registry values that Open writes for the
// plug-in, the refusal of a plug-in that lacks any one of its entry points, and where the
// plug-in is looked for.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "qmod.h"

namespace {

const char kKey[] = "Software\\Hexmoor\\MOD Plugin";
HWND const kWindow = reinterpret_cast<HWND>(0x1234);

// The folder of fakes that the player names with SetDllDirectoryA (absolute, as it wants).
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

// A plug-in planted in the current folder (a downloads folder, say) is never loaded: the
// search names the folders it looked in instead.
TEST(QmodDll, PluginInTheCurrentFolderIsNeverLoaded) {
  usePlugins("none");
  char none[MAX_PATH];
  ASSERT_NE(GetDllDirectoryA(sizeof none, none), 0u);
  char here[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(sizeof here, here), 0u);
  const std::string planted = std::string(here) + "\\planted";
  CreateDirectoryA(planted.c_str(), nullptr);
  ASSERT_TRUE(CopyFileA("plugins\\whole\\npmod32.dll", (planted + "\\npmod32.dll").c_str(), FALSE));
  ASSERT_TRUE(SetCurrentDirectoryA(planted.c_str()));
  const ModuleSettings settings = {44100, 0, 0, 0, 0, 0};
  testing::internal::CaptureStderr();
  const int32_t result = QMODEngine_Open(kWindow, "song.mod", 0, &settings);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(SetCurrentDirectoryA(here));
  EXPECT_EQ(result, QMOD_ERR_PLUGIN);
  EXPECT_EQ(GetModuleHandleA("npmod32.dll"), nullptr);
  // QMOD.dll and this program share a folder, so it is named once.
  const std::string expected = "qmod: cannot load the tracker plug-in npmod32.dll: not found in " +
                               std::string(here) + "\\, " + none + "\\ or the system's folders (";
  EXPECT_EQ(said.compare(0, expected.size(), expected), 0) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  DeleteFileA((planted + "\\npmod32.dll").c_str());
  RemoveDirectoryA(planted.c_str());
}

}  // namespace

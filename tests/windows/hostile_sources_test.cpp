// QMID.dll and QMOD.dll given sources that are not song or module files on Windows: device
// names, named pipes, a folder and a huge sparse file are refused without being read, each with
// one line that says why (QMOD.dll before its plug-in, a fake that would load anything, sees it).
#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <psapi.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "qmid.h"
#include "qmod.h"

namespace {

// A call's result and the lines it wrote to standard error.
template <typename Call>
int capturingErrors(Call call, std::vector<std::string>& lines) {
  std::fflush(stderr);
  const int saved = _dup(2);
  const int file = _open("hostile-stderr.txt", _O_CREAT | _O_TRUNC | _O_WRONLY, 0600);
  _dup2(file, 2);
  const int result = call();
  std::fflush(stderr);
  _dup2(saved, 2);
  _close(file);
  _close(saved);
  std::ifstream in("hostile-stderr.txt");
  lines.clear();
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return result;
}

// A file of the given length that takes no room on disk.
bool makeSparseFile(const char* path, LONGLONG length) {
  const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = length;
  const bool made = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return made;
}

TEST(HostileSources, AreRefusedWithOneLineEach) {
  _putenv("QMID_MIDI_OUT=null");
  char plugins[MAX_PATH];
  ASSERT_NE(GetFullPathNameA("plugins\\whole", sizeof plugins, plugins, nullptr), 0u);
  ASSERT_TRUE(SetDllDirectoryA(plugins));
  const ModuleSettings settings = {44100, 0, 0, 0, 0, 0};
  const HWND window =
      CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  CreateDirectoryA("hostile-folder", nullptr);
  ASSERT_TRUE(makeSparseFile("hostile-huge.mid", LONGLONG{5} << 30));
  const char pipeName[] = "\\\\.\\pipe\\quavix-hostile-source";
  // Non-blocking, so that the server can ask whether a client ever came.
  const HANDLE pipe = CreateNamedPipeA(pipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                       4, 512, 512, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::string notRegular = "not a regular file";
  const struct {
    std::string source;
    std::string qmidSays;
    std::string qmodSays;
  } cases[] = {
      {"NUL", notRegular, notRegular},
      {"nul", notRegular, notRegular},
      {"CON", notRegular, notRegular},
      {"COM1", notRegular, notRegular},
      {"hostile-folder\\Com9.txt", notRegular, notRegular},
      {"hostile-folder\\nul.mid", notRegular, notRegular},
      {"hostile-folder/LPT1.mod", notRegular, notRegular},
      {pipeName, notRegular, notRegular},
      {"//./PIPE/quavix-hostile-source", notRegular, notRegular},
      {"\\\\.\\pipe\\quavix-no-such-pipe", notRegular, notRegular},
      {"hostile-folder", notRegular, notRegular},
      {"hostile-huge.mid", "larger than 64 MiB, the limit for a song",
       "larger than 128 MiB, the most a module may be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<std::string> lines;
    EXPECT_EQ(capturingErrors([&] { return QMIDEngine_Play(window, c.source.c_str(), 0); }, lines),
              QMID_ERR_OPEN);
    EXPECT_EQ(lines, std::vector<std::string>{"qmid: " + c.source + ": " + c.qmidSays});
    EXPECT_EQ(QMIDEngine_IsOpen(), 0);
    EXPECT_EQ(capturingErrors(
                  [&] { return QMODEngine_Open(window, c.source.c_str(), 0, &settings); }, lines),
              QMOD_ERR_LOAD);
    EXPECT_EQ(lines, std::vector<std::string>{"qmod: " + c.source + ": " + c.qmodSays});
    EXPECT_EQ(QMODEngine_IsOpen(), 0);
    EXPECT_EQ(GetModuleHandleA("npmod32.dll"), nullptr);
  }
  // The pipe's server never saw a client: the name was refused unopened.
  EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
  // Nothing was read into memory.
  PROCESS_MEMORY_COUNTERS memory{};
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory));
  EXPECT_LT(memory.PeakWorkingSetSize, std::size_t{200} << 20);

  // A module file is still handed to the plug-in.
  std::ofstream("hostile-folder\\song.mod") << "a module";
  EXPECT_EQ(QMODEngine_Open(window, "hostile-folder\\song.mod", 0, &settings), 1);
  QMODEngine_Close();

  CloseHandle(pipe);
  DeleteFileA("hostile-folder\\song.mod");
  DeleteFileA("hostile-huge.mid");
  RemoveDirectoryA("hostile-folder");
  DestroyWindow(window);
  SetDllDirectoryA(nullptr);
  _putenv("QMID_MIDI_OUT=");
}

}  // namespace

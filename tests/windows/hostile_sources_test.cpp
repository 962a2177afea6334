// QMID.dll given sources that are not song files on Windows: device names, a named pipe, a folder
// and a huge sparse file are refused without being read, each with one line that says why.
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

namespace {

// Play's result and its standard error lines.
int playCapturingErrors(HWND window, const std::string& source, std::vector<std::string>& lines) {
  std::fflush(stderr);
  const int saved = _dup(2);
  const int file = _open("hostile-stderr.txt", _O_CREAT | _O_TRUNC | _O_WRONLY, 0600);
  _dup2(file, 2);
  const int result = QMIDEngine_Play(window, source.c_str(), 0);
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
  const HWND window =
      CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  CreateDirectoryA("hostile-folder", nullptr);
  ASSERT_TRUE(makeSparseFile("hostile-huge.mid", LONGLONG{5} << 30));
  const char pipeName[] = "\\\\.\\pipe\\quavix-hostile-source";
  const HANDLE pipe = CreateNamedPipeA(pipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 512, 512,
                                       0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const struct {
    std::string source;
    const char* reason;
  } cases[] = {
      {"NUL", "not a regular file"},
      {"nul", "not a regular file"},
      {"CON", "not a regular file"},
      {"COM1", "not a regular file"},
      {"hostile-folder\\Com9.txt", "not a regular file"},
      {"hostile-folder\\nul.mid", "not a regular file"},
      {pipeName, "not a regular file"},
      {"\\\\.\\pipe\\quavix-no-such-pipe", "not a regular file"},
      {"hostile-folder", "not a regular file"},
      {"hostile-huge.mid", "larger than 64 MiB, the limit for a song"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<std::string> lines;
    EXPECT_EQ(playCapturingErrors(window, c.source, lines), QMID_ERR_OPEN);
    EXPECT_EQ(lines, std::vector<std::string>{"qmid: " + c.source + ": " + c.reason});
    EXPECT_EQ(QMIDEngine_IsOpen(), 0);
  }
  // Nothing was read into memory.
  PROCESS_MEMORY_COUNTERS memory{};
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory));
  EXPECT_LT(memory.PeakWorkingSetSize, std::size_t{200} << 20);

  CloseHandle(pipe);
  DeleteFileA("hostile-huge.mid");
  RemoveDirectoryA("hostile-folder");
  DestroyWindow(window);
  _putenv("QMID_MIDI_OUT=");
}

}  // namespace

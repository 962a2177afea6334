// Runs a program while the tests' HTTP server serves a song on 127.0.0.1: its arguments follow
// the program's name, with {url} replaced by the song's URL. The exit status is the program's.
#include <cstdio>
#include <string>
#include <vector>

#include "LocalServer.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::FILE* file = std::fopen(argv[1], "rb");
  if (!file) return 2;
  std::vector<char> song;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) song.insert(song.end(), chunk, chunk + n);
  std::fclose(file);
  testhttp::LocalServer server(song);
  std::string command;
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "{url}") argument = server.url("/song");
    command += (i > 2 ? " \"" : "\"") + argument + "\"";
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return 3;
  DWORD status = 4;
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &status);
  } else {
    TerminateProcess(process.hProcess, 5);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

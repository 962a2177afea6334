// The go of a held render: a pipe whose write end, closed, lets the render's clock run.
#include "RenderGate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qplay {

namespace {
// Each engine's WAV output reads its own; one pipe holds whichever renders.
constexpr const char* kGoVariables[] = {"QMID_WAV_GO_FD", "QMOD_WAV_GO_FD"};
}  // namespace

RenderGate::~RenderGate() {
  release();
  if (readFd_ < 0) return;
  for (const char* name : kGoVariables) unsetenv(name);
  close(readFd_);
}

bool RenderGate::hold(std::string& why) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why = std::string("cannot hold the render until its start is set: ") + std::strerror(errno);
    return false;
  }
  readFd_ = fds[0];
  writeFd_ = fds[1];
  for (const char* name : kGoVariables) setenv(name, std::to_string(readFd_).c_str(), 1);
  return true;
}

void RenderGate::release() {
  if (writeFd_ < 0) return;
  close(writeFd_);
  writeFd_ = -1;
}

}  // namespace qplay

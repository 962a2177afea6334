// Holds a song's WAV render before its first sound until qplay has set the song's tempo and
// start, so that the file is the same whatever the machine's load.
#pragma once

#include <string>

namespace qplay {

class RenderGate {
 public:
  RenderGate() = default;
  ~RenderGate();
  RenderGate(const RenderGate&) = delete;
  RenderGate& operator=(const RenderGate&) = delete;

  // Names a held descriptor to the next render (QMID_WAV_GO_FD, QMOD_WAV_GO_FD); false with
  // the reason when none can be made.
  bool hold(std::string& why);
  // The render may run. Nothing happens when nothing is held.
  void release();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

}  // namespace qplay

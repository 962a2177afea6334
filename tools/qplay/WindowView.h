// The desktop window as the player loop sees it: it shows the song state and hands back what the
// listener did in it. The SDL implementation is built only where SDL2_ttf and fontconfig are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SongState.h"
#include "Terminal.h"

namespace qplay {

struct WindowInput {
  std::vector<Key> keys;
  bool closed = false;       // the window's close button: the same as q
  std::int32_t seekTo = -1;  // a click on the progress bar, in ms of song time
};

class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual WindowInput takeInput() = 0;
  // Draws the state when it looks different from the last frame, at the display's rate at most.
  virtual void show(const SongState& state) = 0;
  // How long the loop may wait before the next frame is due.
  virtual int frameIntervalMs() const = 0;
};

// Null with `error` set when no window can be opened (no display, or a build without one).
std::unique_ptr<WindowView> openWindowView(std::string& error);

}  // namespace qplay

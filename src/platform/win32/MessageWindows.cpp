// IsWindow and PostMessageA: a posted message never waits for the player's thread.
#include "MessageWindows.h"

#include <windows.h>

namespace platform {

bool MessageWindows::isWindow(WindowHandle window) {
  return window && IsWindow(static_cast<HWND>(window));
}

bool MessageWindows::post(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
  return PostMessageA(static_cast<HWND>(window), message, wParam, lParam) != 0;
}

}  // namespace platform

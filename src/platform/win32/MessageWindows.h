// Window messages to the player's real window.
#pragma once

#include "Platform.h"

namespace platform {

class MessageWindows : public WindowService {
 public:
  bool isWindow(WindowHandle window) override;
  bool post(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
            std::intptr_t lParam) override;
};

}  // namespace platform

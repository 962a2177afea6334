// Sleeping on Windows.
#pragma once

#include "Platform.h"

namespace platform {

class Win32Sleep : public SleepService {
 public:
  void sleepMs(std::uint32_t ms) override;
};

}  // namespace platform

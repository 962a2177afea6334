// Sleep is the call that the engine's waits were written for.
#include "Sleep.h"

#include <windows.h>

namespace platform {

void Win32Sleep::sleepMs(std::uint32_t ms) { ::Sleep(ms); }

}  // namespace platform

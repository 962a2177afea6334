// The service sets of the Windows build: each DLL installs its own when it is attached.
#pragma once

#include "Platform.h"

namespace platform {

// Every backend that QMID uses (MIDI output, timer, windows, strings, sleep, downloads).
Services qmidServices();
// What QMOD uses (the plug-in library and the registry); the rest are stubs.
Services qmodServices();
// Every service a stub: what the registry holds before a library installs its set.
Services stubServices();

}  // namespace platform

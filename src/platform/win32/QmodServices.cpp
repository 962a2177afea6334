// QMOD's set on Windows: the plug-in through LoadLibraryA and its settings in the registry; the
// rest stubs, so QMOD.dll imports nothing of the MIDI engine's.
#include "Libraries.h"
#include "Platform.h"
#include "RegistrySettings.h"

namespace platform {

Services qmodServices() {
  static auto* libraries = new Win32Libraries;
  static auto* settings = new RegistrySettings;
  Services set = stubServices();
  set.libraries = libraries;
  set.settings = settings;
  return set;
}

}  // namespace platform

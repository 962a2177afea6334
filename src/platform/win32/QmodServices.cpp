// QMOD's service set: the plug-in library and the registry, nothing of the MIDI engine.
#include "Libraries.h"
#include "RegistrySettings.h"
#include "ServiceSets.h"

namespace platform {

Services qmodServices() {
  Services set = stubServices();
  static auto* libraries = new Win32Libraries;
  static auto* settings = new RegistrySettings;
  set.libraries = libraries;
  set.settings = settings;
  return set;
}

}  // namespace platform

// QMOD's set on POSIX: it loads the tracker plug-in and writes its settings, nothing more, so
// libqmod.so carries no MIDI output, timer or message windows (and needs no libqwin).
#include "DlLibraries.h"
#include "IniSettings.h"
#include "Platform.h"

namespace platform {

Services qmodServices() {
  static auto* libraries = new DlLibraries;
  static auto* settings = new IniSettings;
  Services set = stubServices();
  set.libraries = libraries;
  set.settings = settings;
  return set;
}

}  // namespace platform

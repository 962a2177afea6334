// The registry's starting set: stubs only, until a DLL installs its own set (or a test its fakes).
#include "ServiceSets.h"
#include "Sleep.h"
#include "Stubs.h"

namespace platform {

Services stubServices() {
  // Never destroyed: a late thread may still reach them while the process ends.
  static auto* midiOut = new StubMidiOutput;
  static auto* timer = new StubTimer;
  static auto* windows = new StubWindows;
  static auto* strings = new StubStrings;
  static auto* sleep = new Win32Sleep;
  static auto* internet = new StubInternet;
  static auto* libraries = new StubLibraries;
  static auto* settings = new StubSettings;
  return Services{midiOut, timer, windows, strings, sleep, internet, libraries, settings, nullptr};
}

Services defaultServices() { return stubServices(); }

}  // namespace platform

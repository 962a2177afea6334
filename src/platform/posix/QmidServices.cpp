// QMID's set on POSIX: the device table, the steady timer, windows through libqwin, the label
// strings, sleeping and downloads over libcurl. QMID loads no plug-in and writes no settings.
#include "CurlInternet.h"
#include "MidiDevices.h"
#include "Platform.h"
#include "QwinWindows.h"
#include "SteadyTimer.h"
#include "SystemServices.h"

namespace platform {

Services qmidServices() {
  // Process-wide and never destroyed: timer threads and late posts may outlive main().
  std::size_t deviceCount = 0;
  const MidiDevice* devices = midiDevices(deviceCount);
  static auto* midiOut = new DeviceTableMidiOutput(devices, deviceCount);
  static auto* timer = new SteadyTimerService;
  static auto* windows = new QwinWindowService;
  static auto* strings = new LabelStringService;
  static auto* sleep = new SystemSleepService;
  Services set = stubServices();
  set.midiOut = midiOut;
  set.timer = timer;
  set.windows = windows;
  set.strings = strings;
  set.sleep = sleep;
  set.internet = &curlInternet();
  return set;
}

}  // namespace platform

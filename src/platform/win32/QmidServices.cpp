// QMID's set on Windows: the device table (the MIDI mapper first), the multimedia timer, the
// player's windows, the DLL's string table, Sleep and WinINet downloads. QMID loads no plug-in
// and writes no settings.
#include "MessageWindows.h"
#include "MidiDevices.h"
#include "MultimediaTimer.h"
#include "Platform.h"
#include "ResourceStrings.h"
#include "Sleep.h"
#include "WinInetDownloads.h"

namespace platform {

Services qmidServices() {
  // Never destroyed: timer callbacks and a download thread may outlive the player's last call.
  std::size_t deviceCount = 0;
  const MidiDevice* devices = midiDevices(deviceCount);
  static auto* midiOut = new DeviceTableMidiOutput(devices, deviceCount);
  static auto* timer = new MultimediaTimer;
  static auto* windows = new MessageWindows;
  static auto* strings = new ResourceStrings;
  static auto* sleep = new Win32Sleep;
  static auto* internet = new WinInetDownloads;
  Services set = stubServices();
  set.midiOut = midiOut;
  set.timer = timer;
  set.windows = windows;
  set.strings = strings;
  set.sleep = sleep;
  set.internet = internet;
  return set;
}

}  // namespace platform

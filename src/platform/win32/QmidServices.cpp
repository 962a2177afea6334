// QMID's service set: every backend the MIDI engine uses.
#include "MessageWindows.h"
#include "MidiDevices.h"
#include "MultimediaTimer.h"
#include "ResourceStrings.h"
#include "ServiceSets.h"
#include "Sleep.h"
#include "WinInetDownloads.h"

namespace platform {

Services qmidServices() {
  Services set = stubServices();
  // Never destroyed: timer callbacks and a download thread may outlive the player's last call.
  static auto* midiOut = new DeviceTableMidiOutput;
  static auto* timer = new MultimediaTimer;
  static auto* windows = new MessageWindows;
  static auto* strings = new ResourceStrings;
  static auto* internet = new WinInetDownloads;
  set.midiOut = midiOut;
  set.timer = timer;
  set.windows = windows;
  set.strings = strings;
  set.internet = internet;
  return set;
}

}  // namespace platform

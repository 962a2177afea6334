// The MIDI output devices of the Windows build, chosen by QMID_MIDI_OUT ("name" or
// "name:argument"): the system's MIDI mapper (the default), null, and a recording to a
// Standard MIDI File.
#pragma once

#include <string>

#include "Platform.h"

namespace platform {

// Opens the device that a QMID_MIDI_OUT value names (empty: the default device).
std::unique_ptr<MidiOutput> openMidiDevice(const std::string& choice, std::string& why);

class DeviceTableMidiOutput : public MidiOutputService {
 public:
  std::unique_ptr<MidiOutput> openDefault(std::string& why) override;
};

}  // namespace platform

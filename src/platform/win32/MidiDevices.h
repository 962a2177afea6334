// The MIDI output devices of the Windows build, chosen by QMID_MIDI_OUT: the system's MIDI
// mapper (the default), one of the system's devices by number or name (winmm:N, winmm:NAME),
// null, and a recording to a Standard MIDI File.
#pragma once

#include "MidiDeviceTable.h"

namespace platform {

// The table of devices; the first entry is the default.
const MidiDevice* midiDevices(std::size_t& count);

}  // namespace platform

// The choice of a MIDI output by QMID_MIDI_OUT ("name" or "name:argument") from a platform's
// table of devices, the same rules on every system.
#pragma once

#include <cstddef>
#include <string>

#include "Platform.h"

namespace platform {

struct MidiDevice {
  const char* name;
  const char* usage;  // how the name is written, for messages
  bool needsFile;     // the argument names a file, and there must be one
  std::unique_ptr<MidiOutput> (*create)(const std::string& argument, std::string& why);
};

// Opens the device of the table that a QMID_MIDI_OUT value names (empty: the first entry).
std::unique_ptr<MidiOutput> openFromTable(const MidiDevice* devices, std::size_t count,
                                          const std::string& choice, std::string& why);

// The output service over a table: the device named by QMID_MIDI_OUT when a song opens one.
class DeviceTableMidiOutput : public MidiOutputService {
 public:
  DeviceTableMidiOutput(const MidiDevice* devices, std::size_t count)
      : devices_(devices), count_(count) {}
  std::unique_ptr<MidiOutput> openDefault(std::string& why) override;

 private:
  const MidiDevice* devices_;
  std::size_t count_;
};

}  // namespace platform

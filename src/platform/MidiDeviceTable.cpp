// QMID_MIDI_OUT read at each open, so that a player may change it between songs.
#include "MidiDeviceTable.h"

#include <cstdlib>

namespace platform {

std::unique_ptr<MidiOutput> openFromTable(const MidiDevice* devices, std::size_t count,
                                          const std::string& choice, std::string& why) {
  // The choice splits at its first colon: "rec:song.mid" gives the name "rec" and the argument
  // "song.mid"; with no colon the whole text is the name and the argument is empty.
  const std::string::size_type colon = choice.find(':');
  const std::string name = choice.empty() ? devices[0].name : choice.substr(0, colon);
  const std::string argument = colon == std::string::npos ? std::string() : choice.substr(colon + 1);
  for (std::size_t i = 0; i < count; ++i) {
    const MidiDevice& device = devices[i];
    if (name != device.name) continue;
    // A device that needs a file is refused before its create runs, with why showing how its value
    // is written.
    if (device.needsFile && argument.empty()) {
      why = std::string("the ") + device.name + " output needs a file: QMID_MIDI_OUT=" + device.usage;
      return nullptr;
    }
    return device.create(argument, why);
  }
  // No entry matched, so why lists the usage of every entry in table order.
  why = "unknown MIDI output \"" + choice + "\" in QMID_MIDI_OUT; this build has:";
  for (std::size_t i = 0; i < count; ++i) why += std::string(" ") + devices[i].usage;
  return nullptr;
}

std::unique_ptr<MidiOutput> DeviceTableMidiOutput::openDefault(std::string& why) {
  // Read at every open; an unset variable counts as empty and so picks the table's first entry.
  const char* choice = std::getenv("QMID_MIDI_OUT");
  return openFromTable(devices_, count_, choice ? choice : "", why);
}

}  // namespace platform

// The device table and the choice by QMID_MIDI_OUT.
#include "MidiDevices.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "LibrarySearch.h"
#include "NullMidiOutput.h"
#include "SmfRecorder.h"
#include "fluidsynth/SynthLibrary.h"

namespace platform {

namespace {

// Loads the synthesizer library once (never unloaded: its synthesizer lives to the exit).
SynthOpenFunction synthEntry(std::string& why) {
  static std::mutex mutex;
  static SynthOpenFunction entry = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (entry) return entry;
  std::string reason;
  void* library = openBesideOrSearch(kSynthLibrary, reason);
  if (!library) {
    why = "cannot load the synthesizer: " + reason;
    return nullptr;
  }
  entry = reinterpret_cast<SynthOpenFunction>(dlsym(library, kSynthOpenSymbol));
  if (!entry) {
    const char* error = dlerror();
    why = std::string("cannot load the synthesizer: ") + (error ? error : "unknown error");
  }
  return entry;
}

std::unique_ptr<MidiOutput> openSynth(const char* wavPath, std::string& why) {
  const SynthOpenFunction open = synthEntry(why);
  if (!open) return nullptr;
  char reason[512] = "";
  std::unique_ptr<MidiOutput> port(open(wavPath, reason, sizeof reason));
  if (!port) why = reason[0] ? reason : "the synthesizer cannot be opened";
  return port;
}

const MidiDevice kDevices[] = {
    {"synth", "synth", false, [](const std::string&, std::string& why) {
       return openSynth(nullptr, why);
     }},
    {"null", "null", false, [](const std::string&, std::string&) -> std::unique_ptr<MidiOutput> {
       return std::make_unique<NullMidiOutput>();
     }},
    {"smf", "smf:PATH", true, &SmfRecorder::open},
    {"wav", "wav:PATH", true, [](const std::string& path, std::string& why) {
       return openSynth(path.c_str(), why);
     }},
};

}  // namespace

const MidiDevice* midiDevices(std::size_t& count) {
  count = sizeof kDevices / sizeof kDevices[0];
  return kDevices;
}

std::unique_ptr<MidiOutput> openMidiDevice(const std::string& choice, std::string& why) {
  const std::string::size_type colon = choice.find(':');
  const std::string name = choice.empty() ? kDevices[0].name : choice.substr(0, colon);
  const std::string argument = colon == std::string::npos ? std::string() : choice.substr(colon + 1);
  for (const MidiDevice& device : kDevices) {
    if (name != device.name) continue;
    if (device.needsFile && argument.empty()) {
      why = std::string("the ") + device.name + " output needs a file: QMID_MIDI_OUT=" + device.usage;
      return nullptr;
    }
    return device.create(argument, why);
  }
  why = "unknown MIDI output \"" + choice + "\" in QMID_MIDI_OUT; this build has:";
  for (const MidiDevice& device : kDevices) why += std::string(" ") + device.usage;
  return nullptr;
}

std::unique_ptr<MidiOutput> DeviceTableMidiOutput::openDefault(std::string& why) {
  const char* choice = std::getenv("QMID_MIDI_OUT");
  return openMidiDevice(choice ? choice : "", why);
}

}  // namespace platform

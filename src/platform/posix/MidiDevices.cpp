// The device table: the synthesizer first, then the portable outputs.
#include "MidiDevices.h"

#include <dlfcn.h>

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
  // Concurrent first opens load the library once; a failed load leaves entry null, so a later open
  // tries again.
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
    // The failure here is the dlsym lookup, whose reason dlerror reports.
    const char* error = dlerror();
    why = std::string("cannot load the synthesizer: ") + (error ? error : "unknown error");
  }
  return entry;
}

std::unique_ptr<MidiOutput> openSynth(const char* wavPath, std::string& why) {
  const SynthOpenFunction open = synthEntry(why);
  if (!open) return nullptr;
  // The entry writes its reason into this fixed buffer; if a failed open leaves it empty, a
  // generic reason is given instead.
  char reason[512] = "";
  std::unique_ptr<MidiOutput> port(open(wavPath, reason, sizeof reason));
  if (!port) why = reason[0] ? reason : "the synthesizer cannot be opened";
  return port;
}

// The first entry is the default; synth and wav share openSynth, a null WAV path meaning the audio
// device and a path meaning a render into that file.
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
  // Derived from the array itself, so an added entry is counted with no change here.
  count = sizeof kDevices / sizeof kDevices[0];
  return kDevices;
}

std::unique_ptr<MidiOutput> openMidiDevice(const std::string& choice, std::string& why) {
  return openFromTable(kDevices, sizeof kDevices / sizeof kDevices[0], choice, why);
}

}  // namespace platform

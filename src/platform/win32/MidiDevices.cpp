// The device table, and the MIDI mapper or one chosen device through the multimedia MIDI
// output calls.
#include "MidiDevices.h"

#include <windows.h>
#include <mmsystem.h>

#include <cctype>
#include <string>
#include <vector>

#include "NullMidiOutput.h"
#include "SmfRecorder.h"

namespace platform {

namespace {

std::string midiErrorText(MMRESULT error) {
  char text[MAXERRORLENGTH] = "";
  if (midiOutGetErrorTextA(error, text, sizeof text) != MMSYSERR_NOERROR || !text[0])
    return "error " + std::to_string(error);
  return text;
}

class WinmmOutput : public MidiOutput {
 public:
  explicit WinmmOutput(HMIDIOUT out) : out_(out) {}
  ~WinmmOutput() override { midiOutClose(out_); }
  WinmmOutput(const WinmmOutput&) = delete;
  WinmmOutput& operator=(const WinmmOutput&) = delete;

  void shortMessage(std::uint32_t message) override { midiOutShortMsg(out_, message); }

  void longMessage(const std::uint8_t* bytes, std::size_t count) override {
    if (count == 0) return;
    // The driver may read the bytes until the header is unprepared; they are only borrowed.
    buffer_.assign(bytes, bytes + count);
    MIDIHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(buffer_.data());
    header.dwBufferLength = static_cast<DWORD>(count);
    header.dwBytesRecorded = static_cast<DWORD>(count);
    if (midiOutPrepareHeader(out_, &header, sizeof header) != MMSYSERR_NOERROR) return;
    midiOutLongMsg(out_, &header, sizeof header);
    // At 3125 bytes per second on the wire a message is done well within a millisecond per
    // byte; past that the driver is stuck and the header is abandoned to it.
    const std::size_t bound = 1000 + count;
    for (std::size_t tries = 0; tries < bound; ++tries) {
      if (midiOutUnprepareHeader(out_, &header, sizeof header) != MIDIERR_STILLPLAYING) return;
      Sleep(1);
    }
    abandoned_.push_back(std::move(buffer_));
  }

  void reset() override { midiOutReset(out_); }

 private:
  HMIDIOUT out_;
  std::vector<std::uint8_t> buffer_;
  // Buffers that a stuck driver may still read; kept until the port closes.
  std::vector<std::vector<std::uint8_t>> abandoned_;
};

std::unique_ptr<MidiOutput> openMapper(const std::string&, std::string& why) {
  HMIDIOUT out = nullptr;
  const MMRESULT error = midiOutOpen(&out, MIDI_MAPPER, 0, 0, CALLBACK_NULL);
  if (error != MMSYSERR_NOERROR) {
    why = "the MIDI mapper cannot be opened: " + midiErrorText(error);
    return nullptr;
  }
  return std::make_unique<WinmmOutput>(out);
}

// The system's output devices by number, in its order, with their names.
std::vector<std::string> outputDeviceNames() {
  std::vector<std::string> names;
  const UINT count = midiOutGetNumDevs();
  for (UINT id = 0; id < count; ++id) {
    MIDIOUTCAPSA caps{};
    names.push_back(midiOutGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NOERROR ? caps.szPname
                                                                                  : "");
  }
  return names;
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// winmm:N (the device's number) or winmm:NAME (a part of one device's name, in any case).
std::unique_ptr<MidiOutput> openWinmm(const std::string& choice, std::string& why) {
  const std::vector<std::string> names = outputDeviceNames();
  std::vector<UINT> matches;
  const bool number = !choice.empty() && choice.size() <= 4 &&
                      choice.find_first_not_of("0123456789") == std::string::npos;
  if (number) {
    const UINT id = static_cast<UINT>(std::stoul(choice));
    if (id < names.size()) matches.push_back(id);
  } else if (!choice.empty()) {
    for (UINT id = 0; id < names.size(); ++id) {
      if (lowerCase(names[id]).find(lowerCase(choice)) != std::string::npos) matches.push_back(id);
    }
  }
  if (matches.size() == 1) {
    HMIDIOUT out = nullptr;
    const MMRESULT error = midiOutOpen(&out, matches[0], 0, 0, CALLBACK_NULL);
    if (error == MMSYSERR_NOERROR) return std::make_unique<WinmmOutput>(out);
    why = "MIDI device " + std::to_string(matches[0]) + " \"" + names[matches[0]] +
          "\" cannot be opened: " + midiErrorText(error);
    return nullptr;
  }
  why = (matches.empty() ? "no MIDI output device \"" : "more than one MIDI output device is \"") +
        choice + "\" (QMID_MIDI_OUT=winmm:N or winmm:NAME); ";
  if (names.empty()) {
    why += "this system has none";
  } else {
    why += "this system has:";
    for (UINT id = 0; id < names.size(); ++id)
      why += (id ? ", " : " ") + std::to_string(id) + " \"" + names[id] + "\"";
  }
  return nullptr;
}

const MidiDevice kDevices[] = {
    {"mapper", "mapper", false, &openMapper},
    {"winmm", "winmm:N|NAME", false, &openWinmm},
    {"null", "null", false, [](const std::string&, std::string&) -> std::unique_ptr<MidiOutput> {
       return std::make_unique<NullMidiOutput>();
     }},
    {"smf", "smf:PATH", true, &SmfRecorder::open},
};

}  // namespace

const MidiDevice* midiDevices(std::size_t& count) {
  count = sizeof kDevices / sizeof kDevices[0];
  return kDevices;
}

}  // namespace platform

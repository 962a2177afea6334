// The device table, and the MIDI mapper through the multimedia MIDI output calls.
#include "MidiDevices.h"

#include <windows.h>
#include <mmsystem.h>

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

class MapperOutput : public MidiOutput {
 public:
  explicit MapperOutput(HMIDIOUT out) : out_(out) {}
  ~MapperOutput() override { midiOutClose(out_); }
  MapperOutput(const MapperOutput&) = delete;
  MapperOutput& operator=(const MapperOutput&) = delete;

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
  return std::make_unique<MapperOutput>(out);
}

const MidiDevice kDevices[] = {
    {"mapper", "mapper", false, &openMapper},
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

// Reads a Standard MIDI File front to back and reports everything through virtual operations
// that a subclass overrides. The virtual operations are declared in their fixed slot order.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ByteSource.h"

namespace midifile {

// Bits of MidiFileReader::routingFlags.
enum RoutingFlag : std::uint32_t {
  kRouteAllControllers = 0x001,  // every control change to onController
  kRouteSkipTrackEvents = 0x002,  // track bodies are not read
  kRouteUnused = 0x004,
  kRouteSysexRaw = 0x008,  // no stored-pattern recognition for system exclusive
  kRouteNotes = 0x010,
  kRoutePolyPressure = 0x020,
  kRouteControlChange = 0x040,
  kRouteProgramChange = 0x080,
  kRouteChannelPressure = 0x100,
  kRoutePitchBend = 0x200,
  kRouteSystem = 0x400,
};

class MidiFileReader : public ByteSource {
 public:
  // A delta this long (about 4.6 hours at 1 ms a tick) is no pause that anyone waits through.
  static constexpr std::uint32_t kLargePause = 0x1000000;

  MidiFileReader(const char* fileName, std::FILE* stream, std::uint8_t mode);
  MidiFileReader(const void* block, std::int32_t length, bool owns);
  ~MidiFileReader() override = default;

  // Reading steps (slots 3 to 6).
  virtual int readFile();
  virtual int readHeader();
  virtual int readTrack(int trackNumber);
  virtual int readEvent(std::int32_t trackEnd);

  // Event operations (slots 7 to 65). Data pointers are valid only during the call.
  virtual void onHeader(int format, int trackCount, int division);
  virtual void onTrackStart(int trackNumber, std::uint32_t length, int channel);
  virtual void onTrackEnd(int trackNumber);
  virtual void onDeltaTime(std::uint32_t ticks);
  virtual void onRawEventInSource(int status, std::FILE* stream, std::int32_t position,
                                  std::int32_t length);
  virtual void onRawEvent(int status, std::int32_t count, const std::uint8_t* data);
  virtual void onMetaInSource(int type, std::FILE* stream, std::int32_t position,
                              std::int32_t length);
  virtual void onMeta(int type, std::int32_t length, const std::uint8_t* data);
  virtual void onText(int type, std::int32_t length, const char* name, const std::uint8_t* data);
  virtual void onEndOfTrack();
  virtual void onChannelPrefix(int channel);
  virtual void onPort(int port);
  virtual void onSequenceNumber(int number);
  virtual void onSmpteOffset(int rate, int hours, int minutes, int seconds, int frames,
                             int subframes);
  virtual void onTimeSignature(int numerator, std::uint32_t denominator, int clocksPerClick,
                               int notated32ndsPerQuarter);
  virtual void onTempo(std::uint32_t microsecondsPerQuarter);
  virtual void onKeySignature(int sharpsFlats, int minor);
  virtual void onProgramChange(int channel, int program);
  virtual void onController(int channel, int controller, int value);
  virtual void onBankSelectMsb(int channel, int value);
  virtual void onModulation(int channel, int value);
  virtual void onBreath(int channel, int value);
  virtual void onFootController(int channel, int value);
  virtual void onPortamentoTime(int channel, int value);
  virtual void onDataEntryMsb(int channel, int value);
  virtual void onVolume(int channel, int value);
  virtual void onPan(int channel, int value);
  virtual void onExpression(int channel, int value);
  virtual void onBankSelectLsb(int channel, int value);
  virtual void onSustain(int channel, int value);
  virtual void onReverbDepth(int channel, int value);
  virtual void onChorusDepth(int channel, int value);
  virtual void onDataIncrement(int channel, int value);
  virtual void onDataDecrement(int channel, int value);
  virtual void onRpnLsb(int channel, int value);
  virtual void onRpnMsb(int channel, int value);
  virtual void onPitchBendRange(int channel, int value);
  virtual void onNoteOn(int channel, int key, int velocity);
  virtual void onNoteOff(int channel, int key, int velocity);
  virtual void onPitchBend(int channel, int value);
  virtual void onPolyPressure(int channel, int key, int pressure);
  virtual void onChannelPressure(int channel, int pressure);
  virtual void onSongPosition(int position);
  virtual void onSongSelect(int song);
  virtual void onTuneRequest();
  virtual void onClock();
  virtual void onStart();
  virtual void onContinue();
  virtual void onStop();
  virtual void onActiveSensing();
  virtual void onSysexInSource(std::FILE* stream, std::int32_t position, std::int32_t length);
  virtual void onSysex(std::int32_t length, const std::uint8_t* data);
  virtual void onXgSystemOn();
  virtual void onGmSystemOn();
  virtual void onGsReset();
  virtual void onGsReset7F();
  virtual void onEndOfFile();
  virtual void onLargePause(std::uint32_t ticks);
  virtual void onProgress(int percent);

  // Slot 66: every look at the bytes at position goes through here.
  virtual const std::uint8_t* peek(std::int32_t count);

  // Reading primitives at position.
  const std::uint8_t* consume(std::int32_t count) {
    if (const std::uint8_t* data = peek(count)) {
      position += count;
      return data;
    }
    return consumeFailed(count);
  }
  int skip(std::int32_t count);
  void setPosition(std::int32_t p);
  int readByte();
  std::uint32_t readUInt16();
  std::uint32_t readUInt24();
  std::uint32_t readUInt32();
  // Every event starts with one: away from the end of the bytes, a single look serves it whole.
  std::uint32_t readVarLen() {
    const std::uint8_t* p = peek(4);
    if (!p) return readVarLenByBytes();
    std::uint32_t value = 0;
    lastVarLenBytes = 0;
    do {
      value = (value << 7) | (p[lastVarLenBytes] & 0x7Fu);
    } while (p[lastVarLenBytes++] & 0x80 && lastVarLenBytes < 4);
    position += lastVarLenBytes;
    return value;
  }
  std::int32_t findHeader();
  int scanTrackChannel(std::uint32_t length);
  // Inline: the merge converts once per distinct tick.
  void ticksToMilliseconds(std::uint32_t ticks, std::uint32_t& milliseconds,
                           std::uint32_t& remainder) const {
    std::uint32_t ms = trackMilliseconds;
    std::uint32_t rest = millisecondRemainder;
    if (ticks != 0 && timeDivisor != 0) {
      const std::uint32_t perTick = tempo / timeDivisor;
      const std::uint32_t fraction = tempo % timeDivisor;
      if (ticks >= kLargePause) {
        ms += perTick * ticks;
        rest = 0;
      } else {
        // Same two numbers as adding perTick and fraction once per tick and carrying.
        const std::uint64_t fractions = std::uint64_t{rest} + std::uint64_t{fraction} * ticks;
        ms += static_cast<std::uint32_t>(std::uint64_t{perTick} * ticks + fractions / timeDivisor);
        rest = static_cast<std::uint32_t>(fractions % timeDivisor);
      }
    }
    milliseconds = ms;
    remainder = rest;
  }
  std::int32_t readSysexLength(std::int32_t limit);

  // Open to subclasses and to the owner after a read.
  std::uint32_t routingFlags = 0;
  int format = 0;
  int trackCount = 0;
  int division = 0;
  int currentTrack = 0;
  int trackChannel = -1;
  std::uint32_t trackTicks = 0;
  std::uint32_t trackMilliseconds = 0;
  std::uint32_t millisecondRemainder = 0;
  std::uint32_t timeDivisor = 0;
  std::uint32_t tempo = 0;
  int lastProgress = 0;
  int runningStatus = -1;
  std::uint32_t trackLength = 0;
  bool trackEnded = false;
  bool abortRequested = false;
  std::int32_t eventStart = 0;
  std::int32_t position = 0;
  std::uint8_t lastVarLenBytes = 0;

 protected:
  // Reports a position-relative progress percentage when it changed.
  void reportProgress(int percent);

 private:
  const std::uint8_t* consumeFailed(std::int32_t count);
  std::uint32_t readVarLenByBytes();
  int readChannelMessage(int status);
  // Reports a channel message whose data bytes were read: raw when its kind is routed so (the
  // engine's loader takes every kind raw, so this path stays inline), else by its operation.
  void deliverChannelMessage(int status, std::int32_t count, const std::uint8_t* data) {
    const int kind = status & 0xF0;
    const int first = data[0];
    const int second = count == 2 ? data[1] : 0;
    // Warned before routing, so raw receivers are told too.
    if (kind == 0xB0 && second >= 0x80) warning("invalid control value used");
    if (kind == 0xC0 && first >= 0x80) warning("invalid program used");
    static constexpr std::uint32_t kRouteOfKind[8] = {
        kRouteNotes,         kRouteNotes,           kRoutePolyPressure, kRouteControlChange,
        kRouteProgramChange, kRouteChannelPressure, kRoutePitchBend,    0};
    if (routingFlags & kRouteOfKind[(kind >> 4) & 7])
      onRawEvent(status, count, data);
    else
      reportChannelMessage(status, first, second);
  }
  void reportChannelMessage(int status, int first, int second);
  static std::int32_t dataBytes(int status) {
    return (status & 0xE0) == 0xC0 ? 1 : 2;  // program change and channel pressure carry one
  }
  void dispatchController(int channel, int controller, int value);
  int readSystemExclusive(std::int32_t trackEnd);
  int readMeta();
  void reportCommand(const char* format, int status);
};

// Stored system exclusive patterns, each without its leading 0xF0 and ending with 0xF7.
extern const std::uint8_t kGmSystemOn[5];
extern const std::uint8_t kGsReset[10];
extern const std::uint8_t kGsReset7F[10];
extern const std::uint8_t kXgSystemOn[8];

// 1 when the count bytes at data are the stored pattern (device numbers 0x10..0x1F all match).
// A pattern that starts with 0xF0 is compared from its second byte.
int matchSysex(const std::uint8_t* pattern, const std::uint8_t* data, std::int32_t count);

// Source position past which a chunk of the given length would end, clamped to 32 bits.
std::int32_t chunkEnd(std::int32_t dataStart, std::uint32_t length);

}  // namespace midifile

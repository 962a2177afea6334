// Decodes the one event at the read position and reports it through the event operations.
#include <climits>
#include <cstdio>

#include "MidiFileReader.h"

namespace midifile {

const std::uint8_t kGmSystemOn[5] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
const std::uint8_t kGsReset[10] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
const std::uint8_t kGsReset7F[10] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7};
const std::uint8_t kXgSystemOn[8] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

namespace {
const char* const kTextNames[8] = {nullptr,      "text",   "copyright", "trackname",
                                   "instrument", "lyric",  "marker",    "cuepoint"};
}  // namespace

// Compares a sysex body against a pattern that may start with 0xF0, which is skipped, and must end
// in 0xF7; the length counts pattern bytes through that 0xF7, so a five-byte pattern matches only
// a five-byte body. Returns 1 on a match, else 0.
int matchSysex(const std::uint8_t* pattern, const std::uint8_t* data, std::int32_t count) {
  if (pattern[0] == 0xF0) ++pattern;
  std::int32_t length = 1;
  while (pattern[length - 1] != 0xF7) ++length;
  if (count != length) return 0;
  for (std::int32_t i = 0; i < length; ++i) {
    // Any device number 0x10..0x1F answers a pattern addressed to a device in that range.
    const bool deviceByte = i == 1 && pattern[i] >= 0x10 && pattern[i] <= 0x1F;
    // At the device position only the high nibbles must agree: a pattern byte of 0x10 accepts 0x13
    // but not 0x23.
    if (deviceByte ? (data[i] & 0xF0) != (pattern[i] & 0xF0) : data[i] != pattern[i]) return 0;
  }
  return 1;
}

// Appends the status's low byte as two hex digits, so 0x3C reads "illegal midi command 3C", and
// goes through the overridable error, which a silent reader can swallow.
void MidiFileReader::reportCommand(const char* text, int status) {
  char message[48];
  std::snprintf(message, sizeof message, "%s %02X", text, static_cast<unsigned>(status & 0xFF));
  error(message);
}

// Returns how many bytes the event took from eventStart, or 0 when the track cannot go on: an
// abort, the end of the bytes, or a malformed command.
int MidiFileReader::readEvent(std::int32_t trackEnd) {
  if (abortRequested) return 0;
  eventStart = position;
  // Most events are channel messages of three bytes at most: one look serves status and data.
  if (const std::uint8_t* p = peek(3)) {
    const bool running = p[0] < 0x80;
    if (running ? runningStatus >= 0 : p[0] < 0xF0) {
      const int channelStatus = running ? runningStatus : p[0];
      const std::uint8_t* data = running ? p : p + 1;
      const std::int32_t count = dataBytes(channelStatus);
      position += (running ? 0 : 1) + count;
      runningStatus = channelStatus;
      deliverChannelMessage(channelStatus, count, data);
      return position - eventStart;
    }
  }
  int status;
  const std::uint8_t* next = peek(1);
  // A data byte here reuses the running status without advancing, like the fast path.
  if (next && *next < 0x80 && runningStatus >= 0) {
    status = runningStatus;
  } else if (next) {
    status = *next;  // the look just taken serves, with no second one
    ++position;
  } else {
    // No byte could be peeked; readByte's negative result marks the end of the bytes.
    status = readByte();
    if (status < 0) return 0;
  }
  // A data byte that arrives before any running status is set.
  if (status < 0x80) {
    reportCommand("illegal midi command", status);
    return 0;
  }
  if (status < 0xF0) {
    if (!readChannelMessage(status)) return 0;
    return position - eventStart;
  }

  // With the system route set, system messages reach onRawEvent unparsed instead of their own
  // operations.
  const bool raw = routingFlags & kRouteSystem;
  switch (status) {
    case 0xF0:
    case 0xF7:
      if (!readSystemExclusive(trackEnd)) return 0;
      break;
    case 0xFF:
      readMeta();
      break;
    case 0xF2:
    case 0xF3: {
      const std::int32_t count = status == 0xF2 ? 2 : 1;
      const std::uint8_t* data = consume(count);
      if (!data) return 0;
      if (raw)
        onRawEvent(status, count, data);
      else if (status == 0xF2)
        onSongPosition(data[0] + data[1] * 128);
      else
        onSongSelect(data[0]);
      break;
    }
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
      if (raw) {
        onRawEvent(status, 0, nullptr);
        break;
      }
      switch (status) {
        case 0xF6: onTuneRequest(); break;
        case 0xF8: onClock(); break;
        case 0xFA: onStart(); break;
        case 0xFB: onContinue(); break;
        case 0xFC: onStop(); break;
        default: onActiveSensing(); break;
      }
      break;
    default:
      reportCommand("unexpected command byte", status);
      return 0;
  }
  return position - eventStart;
}

// The running status changes only once the data bytes could be consumed.
int MidiFileReader::readChannelMessage(int status) {
  const std::int32_t count = dataBytes(status);
  const std::uint8_t* data = consume(count);
  if (!data) return 0;
  runningStatus = status;
  deliverChannelMessage(status, count, data);
  return 1;
}

void MidiFileReader::reportChannelMessage(int status, int first, int second) {
  const int channel = status & 0x0F;
  const int kind = status & 0xF0;
  switch (kind) {
    case 0x80:
      onNoteOff(channel, first, second);
      break;
    case 0x90:
      // A note-on with velocity 0 is reported as a note-off.
      if (second > 0)
        onNoteOn(channel, first, second);
      else
        onNoteOff(channel, first, 0);
      break;
    case 0xA0:
      onPolyPressure(channel, first, second);
      break;
    case 0xB0:
      dispatchController(status, first, second);
      break;
    case 0xC0:
      onProgramChange(channel, first);
      break;
    case 0xD0:
      onChannelPressure(channel, first);
      break;
    default:
      // Pitch bend is 14 bits, low byte first: 0x00, 0x40 gives 8192.
      onPitchBend(channel, first + second * 128);
      break;
  }
}

void MidiFileReader::dispatchController(int status, int controller, int value) {
  const int channel = status & 0x0F;
  // With this route every controller, numbered or not, goes to onController.
  if (routingFlags & kRouteAllControllers) {
    onController(channel, controller, value);
    return;
  }
  switch (controller) {
    case 0: onBankSelectMsb(channel, value); break;
    case 1: onModulation(channel, value); break;
    case 2: onBreath(channel, value); break;
    case 4: onFootController(channel, value); break;
    case 5: onPortamentoTime(channel, value); break;
    case 6: onDataEntryMsb(channel, value); break;
    case 7: onVolume(channel, value); break;
    case 10: onPan(channel, value); break;
    case 11: onExpression(channel, value); break;
    case 32: onBankSelectLsb(channel, value); break;
    case 64: onSustain(channel, value); break;
    case 91: onReverbDepth(channel, value); break;
    case 93: onChorusDepth(channel, value); break;
    case 96: onDataIncrement(channel, value); break;
    case 97: onDataDecrement(channel, value); break;
    case 100: onRpnLsb(channel, value); break;
    case 101: {
      // RPN 0 (pitch-bend range) written out in full with zero deltas: one report.
      const std::uint8_t* p = value == 0 ? peek(8) : nullptr;
      if (p && p[0] == 0 && p[1] == status && p[2] == 0x64 && p[3] == 0 && p[4] == 0 &&
          p[5] == status && p[6] == 0x06) {
        const int range = p[7];
        consume(8);
        onPitchBendRange(channel, range);
      } else {
        onRpnMsb(channel, value);
      }
      break;
    }
    default: onController(channel, controller, value); break;
  }
}

// limit is what is left of the track. A length prefix of up to four variable-length bytes is read
// from the peeked bytes: 0x81, 0x00 gives 128 with a prefix of 2, and position moves past it. With
// no end byte among the first four, the whole limit is taken as the length and position stays put.
std::int32_t MidiFileReader::readSysexLength(std::int32_t limit) {
  const std::int32_t start = position;
  if (limit <= 0) return 0;
  const std::int32_t room = available(start);
  const std::int32_t n = room < limit ? room : limit;
  const std::uint8_t* p = peek(n);
  if (!p) return 0;

  std::uint32_t value = 0;
  std::int32_t prefix = 0;
  for (std::int32_t k = 0; k < 4 && k < n; ++k) {
    value = (value << 7) | (p[k] & 0x7Fu);
    if (p[k] < 0x80) {
      prefix = k + 1;
      break;
    }
  }
  const std::uint32_t length = prefix ? value : static_cast<std::uint32_t>(limit);
  if (length <= static_cast<std::uint32_t>(limit)) {
    position = start + prefix;
    return static_cast<std::int32_t>(length);
  }
  // The declared length runs past the track: trust an 0xF7 instead.
  for (std::int32_t i = 1; i <= limit; ++i) {
    int byte = readByte();
    if (byte < 0) break;
    if (byte == 0xF7) {
      position = start;
      return i;
    }
  }
  position = start;
  return 0;
}

int MidiFileReader::readSystemExclusive(std::int32_t trackEnd) {
  // The room left in the track, clamped to 0..INT32_MAX so a position past trackEnd yields no
  // length.
  const std::int64_t room = std::int64_t{trackEnd} - position;
  const std::int32_t length =
      readSysexLength(room < 0 ? 0 : static_cast<std::int32_t>(room > INT32_MAX ? INT32_MAX : room));
  if (length == 0) {
    error("end of sysex not found");
    return 0;
  }
  const std::int32_t start = position;
  const bool raw = routingFlags & kRouteSystem;
  // A body shorter than one peek can deliver is handed over in memory; a longer one is skipped and
  // reported by its place in the stream.
  if (length < available(start)) {
    const std::uint8_t* data = consume(length);
    if (!data) return 0;
    // With the raw sysex route no pattern is tried.
    if (routingFlags & kRouteSysexRaw) {
      if (raw)
        onRawEvent(0xF0, length, data);
      else
        onSysex(length, data);
    } else if (matchSysex(kGmSystemOn, data, length)) {
      onGmSystemOn();
    } else if (matchSysex(kGsReset, data, length)) {
      onGsReset();
    } else if (matchSysex(kGsReset7F, data, length)) {
      onGsReset7F();
    } else if (matchSysex(kXgSystemOn, data, length)) {
      onXgSystemOn();
    } else {
      onSysex(length, data);
    }
    return 1;
  }
  skip(length);
  if (raw)
    onRawEventInSource(0xF0, stream(), start, length);
  else
    onSysexInSource(stream(), start, length);
  return 1;
}

// Reads the type byte and the variable-length count, then always ends at chunkEnd, so a handler
// that reads fewer bytes, or a meta whose count fits no known form, still leaves position after
// the meta.
int MidiFileReader::readMeta() {
  const int type = readByte();
  const std::uint32_t length = readVarLen();
  const std::int32_t start = position;
  const std::int32_t count = static_cast<std::int32_t>(length);  // at most 0x0FFFFFFF
  const std::int32_t end = chunkEnd(start, length);
  // A meta longer than one peek can deliver is reported by its place in the stream.
  if (count > available(start)) {
    onMetaInSource(type, stream(), start, count);
    position = end;
    return 1;
  }
  if (type >= 0x01 && type <= 0x0F) {
    // Types 8 through 15 are text without a name.
    onText(type, count, type <= 7 ? kTextNames[type] : nullptr, consume(count));
  } else if (type == 0x2F) {
    onEndOfTrack();
  } else if (type == 0x51) {
    // The 24-bit microseconds per quarter note are kept in tempo before the operation sees them.
    tempo = readUInt24();
    onTempo(tempo);
  } else if (type == 0x00 && count == 2) {
    onSequenceNumber(static_cast<int>(readUInt16()));
  } else if (type == 0x20 && count == 1) {
    onChannelPrefix(readByte());
  } else if (type == 0x21 && count == 1) {
    onPort(readByte());
  } else if (type == 0x54 && count == 5) {
    // The first byte splits into its top three bits and its low five.
    if (const std::uint8_t* d = consume(5)) onSmpteOffset(d[0] >> 5, d[0] & 0x1F, d[1], d[2], d[3], d[4]);
  } else if (type == 0x58 && count == 4) {
    // The denominator is a power of two, 3 giving 8; the mask keeps the shift below 32.
    if (const std::uint8_t* d = consume(4)) onTimeSignature(d[0], 1u << (d[1] & 31), d[2], d[3]);
  } else if (type == 0x59 && count == 2) {
    if (const std::uint8_t* d = consume(2)) {
      // Both bytes are signed: 0xFD gives -3.
      const int sharpsFlats = static_cast<std::int8_t>(d[0]);
      const int minor = static_cast<std::int8_t>(d[1]);
      if (sharpsFlats >= -7 && sharpsFlats <= 7 && (minor == 0 || minor == 1)) {
        onKeySignature(sharpsFlats, minor);
      } else {
        // A key signature out of range goes to onMeta as its two raw bytes.
        const std::uint8_t pair[2] = {d[0], d[1]};
        onMeta(0x59, 2, pair);
      }
    }
  } else {
    onMeta(type, count, consume(count));
  }
  position = end;
  return 1;
}

}  // namespace midifile

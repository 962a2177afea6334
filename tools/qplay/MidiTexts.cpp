// A minimal walk through MIDI tracks that keeps only the text meta events.
#include "MidiTexts.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>

#include "SourceKind.h"

namespace qplay {

namespace {

// Every reader returns false rather than read past the end, and a failed read may already have
// moved the position. Callers therefore stop at the first false and never retry.
class Cursor {
 public:
  Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return at_ >= bytes_.size(); }
  bool byte(std::uint8_t& value) {
    if (done()) return false;
    value = static_cast<std::uint8_t>(bytes_[at_++]);
    return true;
  }
  // A MIDI variable-length number holds seven bits per byte, and the high bit marks that another
  // byte follows. For example, 81 48 gives (1 << 7) | 0x48 = 200. A fourth byte that still has its
  // high bit set returns false.
  bool variable(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t b;
      if (!byte(b)) return false;
      value = (value << 7) | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool take(std::uint32_t count, std::string_view& out) {
    // The count is compared with what remains rather than added to at_, so a huge length read from
    // the file cannot overflow the sum.
    if (count > bytes_.size() - at_) return false;
    out = bytes_.substr(at_, count);
    at_ += count;
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// The caller must make sure that at + 4 bytes exist; walkTracks checks that at least 8 bytes are
// left before it reads at + 4.
std::uint32_t bigEndian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// Calls meta(tick, type, data) for each meta event of the track, ticks counted from its start.
// What cannot be parsed ends the walk.
template <typename OnMeta>
void walkTrack(std::string_view track, OnMeta meta) {
  Cursor cursor(track);
  // The last channel status byte, kept for running status. It stays zero until one is seen, so a
  // data byte that comes before any status ends the walk.
  std::uint8_t status = 0;
  std::uint64_t tick = 0;
  while (!cursor.done()) {
    std::uint32_t delta, length;
    std::uint8_t first;
    std::string_view data;
    if (!cursor.variable(delta) || !cursor.byte(first)) return;
    tick += delta;
    if (first == 0xFF) {
      std::uint8_t type;
      if (!cursor.byte(type) || !cursor.variable(length) || !cursor.take(length, data)) return;
      meta(tick, type, data);
      // 0x2F is End of Track, and anything after it is ignored.
      if (type == 0x2F) return;
    } else if (first == 0xF0 || first == 0xF7) {
      if (!cursor.variable(length) || !cursor.take(length, data)) return;
    } else {
      // dataBytes counts the message's bytes from `first` on. A new status byte starts the count
      // at 2 because `first` is not data, while running status starts at 1.
      std::uint32_t dataBytes = 1;  // running status: `first` is the first data byte
      if (first & 0x80) {
        status = first;
        dataBytes = 2;
      }
      if (status < 0x80) return;
      const std::uint8_t kind = status & 0xF0;
      // Program change (C0) and channel pressure (D0) carry one data byte, and other channel
      // messages carry two. For status 0x90 the count is 2 + 1 = 3, so take reads 2 more bytes.
      // Under running status with 0xC0 the count is 1, so take reads none.
      if (kind != 0xC0 && kind != 0xD0) ++dataBytes;
      if (!cursor.take(dataBytes - 1, data)) return;
    }
  }
}

// Calls track(bytes) for each track chunk after the header; returns the header's division.
template <typename OnTrack>
std::uint16_t walkTracks(std::string_view file, OnTrack track) {
  std::uint16_t division = 0;
  // The header is searched for anywhere, so bytes before "MThd" are skipped. The division is the
  // header's bytes 12-13, after the tag, the length, the format and the track count.
  std::size_t at = file.find("MThd");
  if (at != std::string_view::npos && file.size() - at >= 14)
    division = static_cast<std::uint16_t>((static_cast<std::uint8_t>(file[at + 12]) << 8) |
                                          static_cast<std::uint8_t>(file[at + 13]));
  // The header chunk passes through this loop as a non-track chunk, and every chunk is skipped by
  // its declared length. Without an "MThd", `at` is npos, so no track is walked and the division
  // stays 0.
  while (at != std::string_view::npos && file.size() - at >= 8) {
    const std::uint32_t length = bigEndian(file, at + 4);
    const bool isTrack = file.compare(at, 4, "MTrk") == 0;
    at += 8;
    if (length > file.size() - at) {
      if (isTrack) track(file.substr(at));  // cut short: what is there still counts
      break;
    }
    if (isTrack) track(file.substr(at, length));
    at += length;
  }
  return division;
}

std::string readMidiFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  char buffer[65536];
  // Reading stops only once the size has passed kMidiSizeCap, so up to one more block may be kept.
  // A path that cannot be opened gives an empty string.
  while (in && bytes.size() <= static_cast<std::size_t>(kMidiSizeCap)) {
    in.read(buffer, sizeof buffer);
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
}

}  // namespace

std::string midiTexts(std::string_view file) {
  std::string out;
  walkTracks(file, [&](std::string_view track) {
    walkTrack(track, [&](std::uint64_t, std::uint8_t type, std::string_view data) {
      // Only meta types 1 to 15 are kept, the text event kinds.
      if (type < 1 || type > 15) return;
      out.append(data);
      out += '\n';
    });
  });
  return out;
}

std::string midiFileTexts(const std::string& path) {
  return midiTexts(readMidiFile(path));
}

std::vector<std::uint32_t> lyricTimes(std::string_view file) {
  // The map keeps tempos in tick order across all tracks. For the same tick, the tempo walked last
  // wins.
  std::map<std::uint64_t, std::uint32_t> tempos;  // tick: microseconds a quarter note
  std::vector<std::uint64_t> ticks;
  const std::uint16_t division = walkTracks(file, [&](std::string_view track) {
    walkTrack(track, [&](std::uint64_t tick, std::uint8_t type, std::string_view data) {
      if (type == 0x51 && data.size() == 3) {
        tempos[tick] = (static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[0])) << 16) |
                       (static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[1])) << 8) |
                       static_cast<std::uint8_t>(data[2]);
      } else if ((type == 1 || type == 5) && !data.empty() && data[0] != '@') {
        ticks.push_back(tick);
      }
    });
  });
  // Bit 15 set marks a time code division. Zero would divide by nothing.
  if (division == 0 || (division & 0x8000)) return {};  // time code divisions are not followed
  std::sort(ticks.begin(), ticks.end());
  std::vector<std::uint32_t> times;
  double ms = 0;
  std::uint64_t at = 0;
  // 500000 µs a quarter note is the tempo that holds until the first tempo event.
  std::uint32_t tempo = 500000;
  auto tempo_it = tempos.begin();
  for (std::uint64_t tick : ticks) {
    for (; tempo_it != tempos.end() && tempo_it->first <= tick; ++tempo_it) {
      // The time up to each tempo change is added at the tempo before it. With division 480 and
      // tempo 500000, 960 ticks give 960 * 500000 / 480 / 1000 = 1000 ms.
      ms += static_cast<double>(tempo_it->first - at) * tempo / division / 1000.0;
      at = tempo_it->first;
      tempo = tempo_it->second;
    }
    const double time = ms + static_cast<double>(tick - at) * tempo / division / 1000.0;
    // The time is clamped below the uint32 range before it is cast.
    times.push_back(static_cast<std::uint32_t>(std::min(time, 4e9)));
  }
  return times;
}

std::vector<std::uint32_t> midiFileLyricTimes(const std::string& path) {
  return lyricTimes(readMidiFile(path));
}

}  // namespace qplay

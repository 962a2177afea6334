// A minimal walk through MIDI tracks that keeps only the text meta events.
#include "MidiTexts.h"

#include <cstdint>
#include <fstream>

#include "SourceKind.h"

namespace qplay {

namespace {

class Cursor {
 public:
  Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return at_ >= bytes_.size(); }
  bool byte(std::uint8_t& value) {
    if (done()) return false;
    value = static_cast<std::uint8_t>(bytes_[at_++]);
    return true;
  }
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
    if (count > bytes_.size() - at_) return false;
    out = bytes_.substr(at_, count);
    at_ += count;
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

std::uint32_t bigEndian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

void trackTexts(std::string_view track, std::string& out) {
  Cursor cursor(track);
  std::uint8_t status = 0;
  while (!cursor.done()) {
    std::uint32_t delta, length;
    std::uint8_t first;
    std::string_view data;
    if (!cursor.variable(delta) || !cursor.byte(first)) return;
    if (first == 0xFF) {
      std::uint8_t type;
      if (!cursor.byte(type) || !cursor.variable(length) || !cursor.take(length, data)) return;
      if (type >= 1 && type <= 15) {
        out.append(data);
        out += '\n';
      }
      if (type == 0x2F) return;
    } else if (first == 0xF0 || first == 0xF7) {
      if (!cursor.variable(length) || !cursor.take(length, data)) return;
    } else {
      std::uint32_t dataBytes = 1;  // running status: `first` is the first data byte
      if (first & 0x80) {
        status = first;
        dataBytes = 2;
      }
      if (status < 0x80) return;
      const std::uint8_t kind = status & 0xF0;
      if (kind != 0xC0 && kind != 0xD0) ++dataBytes;
      if (!cursor.take(dataBytes - 1, data)) return;
    }
  }
}

}  // namespace

std::string midiTexts(std::string_view file) {
  std::string out;
  std::size_t at = file.find("MThd");
  while (at != std::string_view::npos && file.size() - at >= 8) {
    const std::uint32_t length = bigEndian(file, at + 4);
    const bool track = file.compare(at, 4, "MTrk") == 0;
    at += 8;
    if (length > file.size() - at) {
      if (track) trackTexts(file.substr(at), out);  // cut short: what is there still counts
      break;
    }
    if (track) trackTexts(file.substr(at, length), out);
    at += length;
  }
  return out;
}

std::string midiFileTexts(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  char buffer[65536];
  while (in && bytes.size() <= static_cast<std::size_t>(kMidiSizeCap)) {
    in.read(buffer, sizeof buffer);
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return midiTexts(bytes);
}

}  // namespace qplay

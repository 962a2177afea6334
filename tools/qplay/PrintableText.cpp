// Escaping for printed names and texts, one rule for the screen, event lines and errors.
#include "PrintableText.h"

#include <cstdio>

namespace qplay {

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0 (overlong forms, surrogates and code
// points past U+10FFFF are not valid).
std::size_t utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

void appendHex(std::string& out, unsigned char byte) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02x", byte);
  out += hex;
}

std::string escape(const std::string& text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '\\' || (quote && byte == '"')) {
        out += '\\';
        out += text[i];
      } else if (byte == '\n') {
        out += "\\n";
      } else if (byte < 0x20 || byte == 0x7F) {
        appendHex(out, byte);
      } else {
        out += text[i];
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8Length(text, i);
    // U+0080 to U+009F are controls too: some terminals take U+009B as the start of a sequence.
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (length == 0 || c1) {
      const std::size_t end = i + (c1 ? 2 : 1);
      for (; i < end; ++i) appendHex(out, static_cast<unsigned char>(text[i]));
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace

std::string printable(const std::string& text) {
  return escape(text, false);
}

std::string quoted(const std::string& text) {
  return "\"" + escape(text, true) + "\"";
}

}  // namespace qplay

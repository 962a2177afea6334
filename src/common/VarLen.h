// Writes the variable-length numbers of Standard MIDI Files: seven bits a byte, most
// significant first, the top bit set on every byte but the last.
#pragma once

#include <cstdint>
#include <vector>

namespace smfbytes {

// Values above 0x0FFFFFFF take a fifth byte that readers refuse; writers of malformed test
// files rely on getting it.
inline void appendVarLen(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t bytes[5];
  int n = 0;
  bytes[n++] = static_cast<std::uint8_t>(value & 0x7F);
  while (value >>= 7) bytes[n++] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
  while (n > 0) out.push_back(bytes[--n]);
}

}  // namespace smfbytes

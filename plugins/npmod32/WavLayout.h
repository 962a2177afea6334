// The layout of the WAV sink's files: 16-bit stereo PCM behind a 44-byte RIFF header whose
// sizes are 32 bits, which caps a file just under 4 GiB. Positions are 64-bit throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace npmod32::wav {

constexpr std::uint64_t kHeaderBytes = 44;
constexpr std::uint64_t kFrameBytes = 4;
// The most sample bytes a file can hold: the RIFF size, 36 + data, must fit in 32 bits.
constexpr std::uint64_t kMaxDataBytes = (0xFFFFFFFFull - 36) / kFrameBytes * kFrameBytes;

// How many of count frames still fit behind dataBytes of samples.
constexpr std::size_t framesThatFit(std::uint64_t dataBytes, std::size_t count) {
  const std::uint64_t room =
      dataBytes >= kMaxDataBytes ? 0 : (kMaxDataBytes - dataBytes) / kFrameBytes;
  return count < room ? count : static_cast<std::size_t>(room);
}

// Where the samples end: the position to go back to after the header is rewritten.
constexpr std::uint64_t endOfData(std::uint64_t dataBytes) {
  return kHeaderBytes + dataBytes;
}

inline void putLittleEndian(unsigned char* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The header for dataBytes of samples (at most kMaxDataBytes) at the given rate.
inline std::array<unsigned char, kHeaderBytes> header(std::uint64_t dataBytes, std::uint32_t rate) {
  const auto data =
      static_cast<std::uint32_t>(dataBytes < kMaxDataBytes ? dataBytes : kMaxDataBytes);
  std::array<unsigned char, kHeaderBytes> h{'R', 'I', 'F', 'F', 0,   0,   0,   0,
                                            'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  unsigned char* p = h.data();
  putLittleEndian(p + 4, 36 + data, 4);
  putLittleEndian(p + 16, 16, 4);
  putLittleEndian(p + 20, 1, 2);  // PCM
  putLittleEndian(p + 22, 2, 2);  // stereo
  putLittleEndian(p + 24, rate, 4);
  putLittleEndian(p + 28, rate * static_cast<std::uint32_t>(kFrameBytes), 4);
  putLittleEndian(p + 32, static_cast<std::uint32_t>(kFrameBytes), 2);
  putLittleEndian(p + 34, 16, 2);
  p[36] = 'd';
  p[37] = 'a';
  p[38] = 't';
  p[39] = 'a';
  putLittleEndian(p + 40, data, 4);
  return h;
}

}  // namespace npmod32::wav

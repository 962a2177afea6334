// The WAV sink's arithmetic at sizes that no test renders: past 2 GiB (where a 32-bit long
// position breaks) and at the 4 GiB limit of the header's 32-bit sizes.
#include "WavLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace npmod32;

std::uint32_t at(const std::array<unsigned char, wav::kHeaderBytes>& h, int offset) {
  return h[offset] | h[offset + 1] << 8 | h[offset + 2] << 16 |
         static_cast<std::uint32_t>(h[offset + 3]) << 24;
}

TEST(WavLayout, HeaderSizesAndTheEndOfTheSamples) {
  const std::uint64_t past2GiB = (std::uint64_t{1} << 31) + 4;
  const struct {
    std::uint64_t dataBytes;
    std::uint32_t riffSize;
    std::uint32_t dataSize;
    std::uint64_t end;
  } cases[] = {
      {0, 36, 0, 44},
      {4, 40, 4, 48},
      {past2GiB, 0x80000028u, 0x80000004u, 0x80000030ull},
      {std::uint64_t{3} << 30, 0xC0000024u, 0xC0000000u, 0xC000002Cull},
      {0xFFFFFFD8ull, 0xFFFFFFFCu, 0xFFFFFFD8u, 0x100000004ull},  // the limit
      {std::uint64_t{5} << 30, 0xFFFFFFFCu, 0xFFFFFFD8u, 0x14000002Cull},  // held at the limit
  };
  EXPECT_EQ(wav::kMaxDataBytes, 0xFFFFFFD8ull);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataBytes);
    const auto h = wav::header(c.dataBytes, 44100);
    EXPECT_EQ(at(h, 4), c.riffSize);
    EXPECT_EQ(at(h, 40), c.dataSize);
    EXPECT_EQ(wav::endOfData(c.dataBytes), c.end);
  }
  const auto h = wav::header(0, 8000);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
  EXPECT_EQ(at(h, 16), 16u);
  EXPECT_EQ(at(h, 20), 1u | 2u << 16);  // PCM, stereo
  EXPECT_EQ(at(h, 24), 8000u);
  EXPECT_EQ(at(h, 28), 32000u);       // bytes per second
  EXPECT_EQ(at(h, 32), 4u | 16u << 16);  // 4 bytes a frame, 16 bits a sample
}

TEST(WavLayout, WritesStopAtTheLimit) {
  const std::uint64_t max = wav::kMaxDataBytes;
  EXPECT_EQ(wav::framesThatFit(0, 1024), 1024u);
  EXPECT_EQ(wav::framesThatFit(max - 4096, 1024), 1024u);  // exactly to the limit
  EXPECT_EQ(wav::framesThatFit(max - 4096, 1025), 1024u);
  EXPECT_EQ(wav::framesThatFit(max - 4, 1024), 1u);
  EXPECT_EQ(wav::framesThatFit(max, 1024), 0u);
  EXPECT_EQ(wav::framesThatFit(max + 4, 1024), 0u);
}

}  // namespace

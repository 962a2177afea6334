// The page faulter that runs ahead of the event list's writer: it never changes a byte, never
// runs further ahead than its lead, and starts no thread for a block that its lead covers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "PageFaulter.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};

// Writes stop part-way, as when a song's list ends before its room does.
TEST(PageFaulter, FaultsAheadWithoutChangingTheBlockAndStopsWithinItsLead) {
  const std::size_t bytes = 24 * kMiB, lead = 2 * kMiB, written = 7 * kMiB + 123;
  std::unique_ptr<unsigned char[], FreeBlock> block(
      static_cast<unsigned char*>(std::calloc(bytes, 1)));
  ASSERT_NE(block, nullptr);
  std::size_t faulted = 0;
  {
    qmid::PageFaulter faulter(block.get(), bytes, lead);
#if defined(__linux__)
    EXPECT_TRUE(faulter.running());
#endif
    for (std::size_t at = 0; at < written; at += 4096) {
      const std::size_t piece = written - at < 4096 ? written - at : 4096;
      std::memset(block.get() + at, static_cast<int>(at / 4096 % 255 + 1), piece);
      faulter.filled(at + piece);
    }
    faulted = faulter.faulted();
  }
  // The thread may have stopped anywhere behind its bound, but never past it: the lead, and
  // the rest of the large page it had started.
  EXPECT_LE(faulted, written + lead + 2 * kMiB);
  for (std::size_t at = 0; at < bytes; ++at) {
    const unsigned char want = at < written ? static_cast<unsigned char>(at / 4096 % 255 + 1) : 0;
    if (block[at] != want) FAIL() << "byte " << at << " is " << int(block[at]) << ", not " << int(want);
  }
}

TEST(PageFaulter, StartsNoThreadWhenItsLeadCoversTheBlock) {
  std::unique_ptr<unsigned char[], FreeBlock> block(static_cast<unsigned char*>(std::calloc(kMiB, 1)));
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(qmid::PageFaulter(block.get(), kMiB, 2 * kMiB).running());
  EXPECT_FALSE(qmid::PageFaulter(nullptr, 8 * kMiB, kMiB).running());
}

}  // namespace

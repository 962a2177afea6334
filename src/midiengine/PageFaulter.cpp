// The page faulter: a thread where the system can fault pages in without touching them;
// elsewhere none, and the filler takes its own faults as before.
#include "PageFaulter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "LargePages.h"

namespace qmid {

namespace {

// One large page: a step never splits one, and the filler's progress is read often enough.
constexpr std::size_t kStep = std::size_t{2} << 20;

}  // namespace

PageFaulter::PageFaulter(void* block, std::size_t bytes, std::size_t lead)
    : block_(static_cast<char*>(block)), bytes_(bytes), lead_(lead) {
  if (block && bytes > lead && common::faultInPages(block, 0))
    thread_ = std::thread([this] { run(); });
}

PageFaulter::~PageFaulter() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

void PageFaulter::run() {
  // Steps end on step boundaries, the first one too, so that no step splits a large page.
  const auto start = reinterpret_cast<std::uintptr_t>(block_);
  const std::uintptr_t end = start + bytes_;
  for (std::uintptr_t next = start; next < end && !stop_.load(std::memory_order_relaxed);) {
    if (next >= start + filled_.load(std::memory_order_relaxed) + lead_) {
      // Far enough ahead: the filler needs a while to reach the next step.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    const std::uintptr_t stepEnd = std::min((next + kStep) & ~(kStep - 1), end);
    if (!common::faultInPages(reinterpret_cast<void*>(next), stepEnd - next)) return;
    next = stepEnd;
    faulted_.store(next - start, std::memory_order_relaxed);
  }
}

}  // namespace qmid

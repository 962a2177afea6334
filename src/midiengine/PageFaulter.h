// Faults in the pages of a large block on a second thread, a bounded distance ahead of the one
// thread that fills it front to back, so that the filler seldom waits for the kernel to zero them.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace qmid {

class PageFaulter {
 public:
  // Starts the thread only where the system can fault pages in without touching them (their
  // contents never change) and when the block is larger than `lead`. At most `lead` bytes past
  // the filler's progress are faulted in, rounded up to whole large pages.
  PageFaulter(void* block, std::size_t bytes, std::size_t lead);
  ~PageFaulter();  // stops the thread: call before the block moves or is freed
  PageFaulter(const PageFaulter&) = delete;
  PageFaulter& operator=(const PageFaulter&) = delete;

  // The filler's progress from the block's start; a plain store, cheap enough for every write.
  void filled(std::size_t bytes) { filled_.store(bytes, std::memory_order_relaxed); }
  bool running() const { return thread_.joinable(); }
  // Bytes faulted in ahead so far, for measuring.
  std::size_t faulted() const { return faulted_.load(std::memory_order_relaxed); }

 private:
  void run();

  char* const block_;
  const std::size_t bytes_;
  const std::size_t lead_;
  std::atomic<std::size_t> filled_{0};
  std::atomic<std::size_t> faulted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qmid

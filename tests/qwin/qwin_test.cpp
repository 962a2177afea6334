// Message windows: liveness of handles, posting from other threads, waiting, peeking, and the
// descriptor that an event loop watches.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ThreadState.h"
#include "qwin.h"

namespace {

// Polls with a zero timeout, so it reports whether the descriptor is readable right now without
// waiting; true only when poll finds the one descriptor ready with POLLIN set.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(QWin, HandlesStayInvalidAfterDestroy) {
  QWinHandle a = QWin_Create();
  QWinHandle b = QWin_Create();
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(QWin_IsWindow(a), 1);
  QWin_Destroy(a);
  EXPECT_EQ(QWin_IsWindow(a), 0);
  EXPECT_EQ(QWin_IsWindow(nullptr), 0);
  // A value that Create never returned counts as no window, just as null does.
  EXPECT_EQ(QWin_IsWindow(reinterpret_cast<QWinHandle>(0x1234)), 0);
  EXPECT_EQ(QWin_Post(a, 1, 2, 3), 0);
  QWinMessage m;
  // A destroyed handle gives -1 from Get and Peek, kept apart from the 0 that means an empty
  // queue.
  EXPECT_EQ(QWin_Get(a, &m, 0), -1);
  EXPECT_EQ(QWin_Peek(a, &m), -1);
  EXPECT_EQ(QWin_EventFd(a), -1);
  QWin_Destroy(a);  // twice is harmless
  QWinHandle c = QWin_Create();
  EXPECT_NE(c, a);  // never reused
  QWin_Destroy(b);
  QWin_Destroy(c);
}

TEST(QWin, MessagesArriveInOrderWithTheirParameters) {
  QWinHandle w = QWin_Create();
  // The largest wParam and a negative lParam show that both parameters come back unchanged, with
  // no sign or width lost.
  EXPECT_EQ(QWin_Post(w, 0x8384, static_cast<uintptr_t>(-1), -5), 1);
  EXPECT_EQ(QWin_Post(w, 0x8398, 7, 526), 1);
  QWinMessage m;
  ASSERT_EQ(QWin_Peek(w, &m), 1);
  EXPECT_EQ(m.window, w);
  EXPECT_EQ(m.message, 0x8384u);
  EXPECT_EQ(m.wParam, static_cast<uintptr_t>(-1));
  EXPECT_EQ(m.lParam, -5);
  ASSERT_EQ(QWin_Get(w, &m, 0), 1);
  EXPECT_EQ(m.message, 0x8398u);
  EXPECT_EQ(m.lParam, 526);
  EXPECT_EQ(QWin_Peek(w, &m), 0);
  // An empty queue makes Get wait out its 10 ms and then return 0, not -1.
  EXPECT_EQ(QWin_Get(w, &m, 10), 0);
  QWin_Destroy(w);
}

TEST(QWin, DescriptorIsReadableExactlyWhileMessagesWait) {
  QWinHandle w = QWin_Create();
  const int fd = QWin_EventFd(w);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(readable(fd));
  QWin_Post(w, 1, 0, 0);
  QWin_Post(w, 2, 0, 0);
  EXPECT_TRUE(readable(fd));
  QWinMessage m;
  QWin_Peek(w, &m);
  // Taking one of two messages leaves the descriptor readable; only emptying the queue clears it.
  EXPECT_TRUE(readable(fd));
  QWin_Peek(w, &m);
  EXPECT_FALSE(readable(fd));
  QWin_Post(w, 3, 0, 0);
  EXPECT_TRUE(readable(fd));
  QWin_Destroy(w);
}

TEST(QWin, GetWaitsForAPostFromAnotherThread) {
  QWinHandle w = QWin_Create();
  std::thread poster([w] {
    // The sleep makes it likely that Get is already waiting when the post arrives; Get's 5000 ms
    // limit bounds the test if it never does.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QWin_Post(w, 42, 1, 2);
  });
  QWinMessage m;
  EXPECT_EQ(QWin_Get(w, &m, 5000), 1);
  EXPECT_EQ(m.message, 42u);
  poster.join();
  QWin_Destroy(w);
}

TEST(QWin, DestroyWakesAWaitingReader) {
  QWinHandle w = QWin_Create();
  // Starts at 2, which Get does not return here, so a reader that never assigned it fails the
  // check.
  std::atomic<int> result{2};
  testthreads::BlockingCall get;
  std::thread reader([&] {
    QWinMessage m;
    get.entering();
    result = QWin_Get(w, &m, -1);
  });
  // A destroy before the wait would be refused at once and never test the wake-up.
  const bool blocked = get.waitUntilBlocked();
  QWin_Destroy(w);
  reader.join();
  EXPECT_TRUE(blocked);
  EXPECT_EQ(result, -1);
}

TEST(QWin, ManyPostersLoseNothing) {
  QWinHandle w = QWin_Create();
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([w, t] {
      for (int i = 0; i < kEach; ++i) QWin_Post(w, 100 + t, static_cast<uintptr_t>(i), 0);
    });
  std::vector<int> next(kThreads, 0);
  int received = 0;
  QWinMessage m;
  // Stops after all 8000 messages, or when Get finds nothing for 5 s, so a lost message ends the
  // loop instead of hanging it.
  while (received < kThreads * kEach && QWin_Get(w, &m, 5000) == 1) {
    // Each poster's message code is 100 plus its index, so this recovers the index into next.
    const int t = static_cast<int>(m.message) - 100;
    ASSERT_EQ(m.wParam, static_cast<uintptr_t>(next[t]));  // each poster's order kept
    ++next[t];
    ++received;
  }
  for (auto& p : posters) p.join();
  EXPECT_EQ(received, kThreads * kEach);
  QWin_Destroy(w);
}

}  // namespace

// Allocation failures inside the qwin calls: each comes back as the value qwin.h promises
// (NULL or 0) instead of an exception in the host, and leaves the table as it was.
#include <gtest/gtest.h>

#include <vector>

#include "FailingNew.h"
#include "qwin.h"

namespace {

// Every allocation that Create makes is failed in turn; each run returns NULL until enough are
// allowed. The sanitizers see that a failed Create leaks nothing.
TEST(QWinOutOfMemory, CreateReturnsNullAtEveryFailedAllocation) {
  std::vector<QWinHandle> made;
  long nulls = 0;
  for (long allowed = 0; allowed < 20; ++allowed) {
    QWinHandle window;
    {
      failingnew::Armed armed(allowed);
      window = QWin_Create();
    }
    if (window) {
      made.push_back(window);
      break;
    }
    ++nulls;
  }
  ASSERT_EQ(made.size(), 1u) << "Create never succeeded";
  EXPECT_GT(nulls, 0) << "Create allocated nothing that could fail";
  EXPECT_EQ(QWin_IsWindow(made[0]), 1);
  QWin_Destroy(made[0]);
}

// The queue grows in blocks; a post that needs a new block and cannot get it returns 0, and the
// messages already queued are still there in order.
TEST(QWinOutOfMemory, PostReturnsZeroWhenTheQueueCannotGrow) {
  QWinHandle window = QWin_Create();
  ASSERT_NE(window, nullptr);
  int accepted = 0;
  int refused = 0;
  {
    failingnew::Armed armed(0);
    for (int i = 0; i < 200 && refused == 0; ++i) {
      if (QWin_Post(window, 7, static_cast<uintptr_t>(accepted), 0) == 1) {
        ++accepted;
      } else {
        ++refused;
      }
    }
  }
  EXPECT_EQ(refused, 1);
  EXPECT_GT(failingnew::failures(), 0);
  EXPECT_EQ(QWin_Post(window, 7, static_cast<uintptr_t>(accepted), 0), 1);
  QWinMessage message;
  for (int i = 0; i <= accepted; ++i) {
    ASSERT_EQ(QWin_Peek(window, &message), 1);
    EXPECT_EQ(message.wParam, static_cast<uintptr_t>(i));
  }
  EXPECT_EQ(QWin_Peek(window, &message), 0);
  QWin_Destroy(window);
}

}  // namespace

// Posting to a real window: the message arrives in the window's message loop with its
// parameters, and a destroyed window is no window.
#include <gtest/gtest.h>
#include <windows.h>

#include "MessageWindows.h"

namespace {

HWND makeWindow() {
  return CreateWindowExA(0, "STATIC", "quavix test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

TEST(MessageWindows, PostArrivesInTheMessageLoop) {
  platform::MessageWindows windows;
  HWND window = makeWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(windows.isWindow(window));
  const std::uintptr_t wParam = static_cast<std::uintptr_t>(-1);
  const std::intptr_t lParam = 0x12345678;
  ASSERT_TRUE(windows.post(window, 0x8384, wParam, lParam));
  ASSERT_TRUE(windows.post(window, 0x8398, 7 << 16 | 1, 526));
  MSG msg;
  ASSERT_GT(GetMessageA(&msg, window, 0, 0), 0);
  EXPECT_EQ(msg.message, 0x8384u);
  EXPECT_EQ(msg.wParam, wParam);
  EXPECT_EQ(msg.lParam, lParam);
  ASSERT_GT(GetMessageA(&msg, window, 0, 0), 0);
  EXPECT_EQ(msg.message, 0x8398u);
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(7 << 16 | 1));
  EXPECT_EQ(msg.lParam, 526);
  DestroyWindow(window);
  EXPECT_FALSE(windows.isWindow(window));
  EXPECT_FALSE(windows.isWindow(nullptr));
  EXPECT_FALSE(windows.post(window, 0x8384, 0, 0));
}

}  // namespace

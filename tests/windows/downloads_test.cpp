// Downloads over WinINet against the tests' server on 127.0.0.1: the backend's reads, error
// statuses and a close from another thread while a read is stalled; then QMID.dll's URL play,
// whose outcome arrives as MSG_URL_LOADED in a real message loop, and Stop during a stall.
#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "LocalServer.h"
#include "PendingReadWatch.h"
#include "WinInetDownloads.h"
#include "qmid.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char> readSong() {
  std::ifstream in("twinkle.kar", std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class WinInetTest : public ::testing::Test {
 protected:
  testhttp::LocalServer server{readSong()};
  platform::WinInetDownloads net;
};

TEST_F(WinInetTest, ReadsFillTheBlockUntilTheBodyEnds) {
  platform::InternetHandle session = net.openSession("Quavix");
  ASSERT_NE(session, nullptr);
  platform::InternetHandle url = net.openUrl(session, server.url("/slow").c_str());
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(server.agent(), "Quavix");
  std::vector<std::uint8_t> block(65536);
  std::size_t count = 0;
  ASSERT_TRUE(net.read(url, block.data(), block.size(), count));
  EXPECT_EQ(count, 20000u);  // ten pieces that arrived apart, in one read
  EXPECT_EQ(block[0], 'a');
  EXPECT_EQ(block[19999], 'j');
  ASSERT_TRUE(net.read(url, block.data(), block.size(), count));
  EXPECT_EQ(count, 0u);
  net.closeSession(session);
  EXPECT_FALSE(net.read(url, block.data(), block.size(), count));  // a closed handle fails
}

TEST_F(WinInetTest, AnErrorStatusCannotBeOpened) {
  platform::InternetHandle session = net.openSession("Quavix");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(net.openUrl(session, server.url("/missing").c_str()), nullptr);
  net.closeSession(session);
}

// The close comes once the server has sent all it will and the reader waits inside its pending
// read (WinINet may hold the bytes it has in that call, so nothing returns before the close).
TEST_F(WinInetTest, ACloseFromAnotherThreadBreaksAStalledRead) {
  testhttp::PendingReadWatch watch(GetModuleHandleA(nullptr));
  ASSERT_TRUE(watch.hooked());
  platform::InternetHandle session = net.openSession("Quavix");
  platform::InternetHandle url = net.openUrl(session, server.url("/stall").c_str());
  ASSERT_NE(url, nullptr);
  std::atomic<bool> result{true};
  std::thread reader([&] {
    std::vector<std::uint8_t> block(65536);
    std::size_t count = 0;
    result = net.read(url, block.data(), block.size(), count);
  });
  const bool stalled = WaitForSingleObject(server.stalled(), 10000) == WAIT_OBJECT_0;
  const bool blocked = stalled && watch.awaitBlockedRead();
  const Clock::time_point start = Clock::now();
  net.closeSession(session);
  reader.join();
  ASSERT_TRUE(stalled && blocked);
  std::printf("stalled read broken %.1f ms after the close\n", msSince(start));
  EXPECT_FALSE(result);
}

// A window of this thread that collects the engine's messages.
class QmidDllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _putenv("QMID_MIDI_OUT=null");
    window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    QMIDEngine_Stop();
    DestroyWindow(window);
    _putenv("QMID_MIDI_OUT=");
  }
  // The next MSG_URL_LOADED, or a zero message after the bound.
  MSG urlLoaded() {
    MSG msg{};
    const UINT_PTR timer = SetTimer(window, 1, 20000, nullptr);
    while (GetMessageA(&msg, window, 0, 0) > 0) {
      if (msg.message == MSG_URL_LOADED) break;
      if (msg.message == WM_TIMER) {
        msg = MSG{};
        break;
      }
    }
    KillTimer(window, timer);
    return msg;
  }

  testhttp::LocalServer server{readSong()};
  HWND window = nullptr;
};

TEST_F(QmidDllTest, AUrlPlaysAndItsOutcomeIsPosted) {
  ASSERT_EQ(QMIDEngine_Play(window, server.url("/song").c_str(), 0x12345), QMID_LOADING);
  const MSG loaded = urlLoaded();
  EXPECT_EQ(loaded.message, static_cast<UINT>(MSG_URL_LOADED));
  EXPECT_EQ(loaded.wParam, static_cast<WPARAM>(0x2345 << 16 | 1));
  EXPECT_EQ(loaded.lParam, MCI_MODE_PLAY);
  EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_PLAY);
  EXPECT_EQ(QMIDEngine_IsKaraoke(), 1);
  EXPECT_EQ(QMIDEngine_Stop(), 1);
}

TEST_F(QmidDllTest, AMissingUrlIsPostedAsCannotOpen) {
  ASSERT_EQ(QMIDEngine_Play(window, server.url("/missing").c_str(), 3), QMID_LOADING);
  const MSG loaded = urlLoaded();
  EXPECT_EQ(loaded.message, static_cast<UINT>(MSG_URL_LOADED));
  EXPECT_EQ(loaded.wParam, static_cast<WPARAM>(3 << 16 | 2));
  EXPECT_EQ(loaded.lParam, QMID_ERR_OPEN);
  EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_OPEN);
}

// Stop comes while QMID.dll's download thread waits inside a read that cannot complete.
TEST_F(QmidDllTest, StopDuringAStalledDownloadReturns) {
  testhttp::PendingReadWatch watch(GetModuleHandleA("QMID.dll"));
  ASSERT_TRUE(watch.hooked());
  ASSERT_EQ(QMIDEngine_Play(window, server.url("/stall").c_str(), 1), QMID_LOADING);
  ASSERT_EQ(WaitForSingleObject(server.stalled(), 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(watch.awaitBlockedRead());
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(QMIDEngine_Stop(), 1);
  std::printf("Stop returned %.1f ms into a stalled download\n", msSince(start));
  EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_NOT_READY);
}

// A scheme WinINet does not download fails by itself, as a missing URL does; it used to wait
// for a completion that never came.
TEST_F(QmidDllTest, AnUnknownSchemeIsPostedAsCannotOpen) {
  for (const char* url : {"abc://def", "notaurl://x"}) {
    SCOPED_TRACE(url);
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(QMIDEngine_Play(window, url, 4), QMID_LOADING);
    const MSG loaded = urlLoaded();
    std::printf("%s failed %.1f ms after Play\n", url, msSince(start));
    EXPECT_EQ(loaded.message, static_cast<UINT>(MSG_URL_LOADED));
    EXPECT_EQ(loaded.wParam, static_cast<WPARAM>(4 << 16 | 2));
    EXPECT_EQ(loaded.lParam, QMID_ERR_OPEN);
    QMIDEngine_Stop();
  }
}

// Play's standard error lines while QMID_MIDI_OUT has the given value.
std::vector<std::string> playErrors(HWND window, const char* choice, int& result) {
  _putenv((std::string("QMID_MIDI_OUT=") + choice).c_str());
  std::fflush(stderr);
  const int saved = _dup(2);
  const int file = _open("stderr.txt", _O_CREAT | _O_TRUNC | _O_WRONLY, 0600);
  _dup2(file, 2);
  result = QMIDEngine_Play(window, "twinkle.kar", 0);
  std::fflush(stderr);
  _dup2(saved, 2);
  _close(file);
  _close(saved);
  std::ifstream in("stderr.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Wine has no MIDI device here, so the default (the mapper) cannot be opened; an unknown name
// lists the devices of this build; a recording needs its file; a system device that does not
// exist lists those that do. Each is a device failure with one
// line on standard error.
TEST_F(QmidDllTest, AnOutputThatCannotBeOpenedIsADeviceErrorWithOneLine) {
  const struct {
    const char* choice;
    const char* says;
  } cases[] = {
      {"", "qmid: cannot open the MIDI output: the MIDI mapper cannot be opened: "},
      {"speaker", "this build has: mapper winmm:N|NAME null smf:PATH"},
      {"smf:", "the smf output needs a file: QMID_MIDI_OUT=smf:PATH"},
      {"winmm:99", "no MIDI output device \"99\" (QMID_MIDI_OUT=winmm:N or winmm:NAME); this system has"},
      {"winmm:No Such Synth", "no MIDI output device \"No Such Synth\""},
      {"winmm:", "no MIDI output device \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    int result = 0;
    const std::vector<std::string> lines = playErrors(window, c.choice, result);
    if (result == 1 && !*c.choice) {
      QMIDEngine_Stop();
      continue;  // this Wine has a MIDI device
    }
    EXPECT_EQ(result, QMID_ERR_DEVICE);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("qmid: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    EXPECT_EQ(QMIDEngine_IsOpen(), 0);
  }
}

}  // namespace

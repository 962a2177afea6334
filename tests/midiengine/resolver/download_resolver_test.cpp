// Downloads whose name lookup stalls or fails, on the real web client with a controllable
// getaddrinfo: a stop or the library's unload must not wait for the lookup.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CurlInternet.h"
#include "Session.h"
#include "StallingResolver.h"
#include "qmid.h"
#include "qwin.h"
#include "../../platform/LocalHttpServer.h"

namespace {

using testhttp::LocalHttpServer;
using testhttp::ScopedEnv;

class StalledLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    stallresolver::hold();
    window = QWin_Create();
    ASSERT_NE(window, nullptr);
    platform::Services services = platform::services();
    services.internet = &platform::curlInternet();
    previous_ = platform::install(services);
  }

  void TearDown() override {
    QMIDEngine_Stop();
    // The lookups the web client let go of end here, so that none outlives the test.
    stallresolver::releaseAll();
    EXPECT_TRUE(LocalHttpServer::waitFor([] { return stallresolver::stalled() == 0; }));
    platform::install(previous_);
    QWin_Destroy(window);
  }

  std::vector<QWinMessage> urlMessagesNow() {
    std::vector<QWinMessage> out;
    QWinMessage message;
    while (QWin_Peek(window, &message) == 1) {
      if (message.message == MSG_URL_LOADED) out.push_back(message);
    }
    return out;
  }

  // Starts a download of a stalling name and waits until its lookup has begun.
  void playStalled(std::int32_t caller) {
    const int before = stallresolver::started();
    ASSERT_EQ(QMIDEngine_Play(window, "http://song.stall.test/song.mid", caller), QMID_LOADING);
    ASSERT_TRUE(LocalHttpServer::waitFor([&] { return stallresolver::started() > before; }));
  }

  ScopedEnv output_{"QMID_MIDI_OUT", "null"};
  ScopedEnv noProxy_{"no_proxy", "*"};
  QWinHandle window = nullptr;

 private:
  platform::Services previous_{};
};

// The lookup is still stalled when Stop and the unload return: they did not wait for it.
TEST_F(StalledLookup, StopAndUnloadDoNotWaitForTheLookup) {
  for (const bool atUnload : {false, true}) {
    SCOPED_TRACE(atUnload ? "unload" : "stop");
    playStalled(atUnload ? 2 : 1);
    const auto begin = std::chrono::steady_clock::now();
    if (atUnload) {
      qmid::endDownloadAtUnload();
    } else {
      EXPECT_EQ(QMIDEngine_Stop(), 1);
      EXPECT_EQ(QMIDEngine_GetMode(), MCI_MODE_NOT_READY);
    }
    const auto took = std::chrono::steady_clock::now() - begin;
    RecordProperty(atUnload ? "unload_us" : "stop_us",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    EXPECT_GE(stallresolver::stalled(), 1);
    EXPECT_FALSE(qmid::downloadThreadHeld());
    const std::vector<QWinMessage> messages = urlMessagesNow();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].lParam, QMID_ERR_OPEN);
    QMIDEngine_Stop();
  }
}

TEST_F(StalledLookup, NameNotFoundSaysSo) {
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(QMIDEngine_Play(window, "http://song.notfound.test/song.mid", 3), QMID_LOADING);
  QWinMessage message{};
  const bool posted = QWin_Get(window, &message, 20000) == 1;
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(posted);
  EXPECT_EQ(message.message, MSG_URL_LOADED);
  EXPECT_EQ(message.lParam, QMID_ERR_OPEN);
  EXPECT_EQ(said.rfind("qmid: http://song.notfound.test/song.mid: ", 0), 0u) << said;
  EXPECT_NE(said.find("resolve"), std::string::npos) << said;
}

}  // namespace

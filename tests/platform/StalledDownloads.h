// The three places where a server can stall a download, shared by the web client's tests and
// the engine's, and a service wrapper that tells when the fetching thread is blocked in the
// call that the stall holds, so that breaking it off is certain to wake that call.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "LocalHttpServer.h"
#include "Platform.h"
#include "ThreadState.h"

namespace testhttp {

struct StallCase {
  const char* path;
  Reply reply;
  // Whole 1024-byte reads that succeed before the read that blocks; -1 when openUrl blocks.
  int wholeReads;
};

// The body must be longer than 3000 bytes.
inline std::vector<StallCase> stallCases(const std::string& body) {
  StallCase beforeHead{"/before-head", answer(200, body), -1};
  beforeHead.reply.stallBeforeHead = true;
  StallCase beforeBody{"/before-body", answer(200, body), 0};
  beforeBody.reply.stallAfter = 0;
  // Two whole blocks, then a read that holds 952 bytes and waits for the rest.
  StallCase afterSome{"/after-some", answer(200, body), 2};
  afterSome.reply.stallAfter = 3000;
  return {beforeHead, beforeBody, afterSome};
}

// Passes every call on to the real service, counting the openUrl and read calls as they start.
class WatchedInternet : public platform::InternetService {
 public:
  explicit WatchedInternet(platform::InternetService& real) : real_(real) {}

  // From another thread: waits until the stalled call of the case has started and its thread is
  // asleep in it. Calls before it cannot block, so they have all returned.
  bool waitUntilBlockedIn(const StallCase& stall) const {
    const int call = stall.wholeReads < 0 ? 1 : 2 + stall.wholeReads;
    return LocalHttpServer::waitFor([&] { return started_ >= call; }, std::chrono::seconds(20)) &&
           blocking_.waitUntilBlocked();
  }

  platform::InternetHandle openSession(const char* agent) override {
    return real_.openSession(agent);
  }
  platform::InternetHandle openUrl(platform::InternetHandle session, const char* url) override {
    starting();
    return real_.openUrl(session, url);
  }
  bool read(platform::InternetHandle url, std::uint8_t* block, std::size_t size,
            std::size_t& count) override {
    starting();
    return real_.read(url, block, size, count);
  }
  void closeSession(platform::InternetHandle session) override { real_.closeSession(session); }
  void prepare() override { real_.prepare(); }
  std::int64_t announcedLength(platform::InternetHandle url) override {
    return real_.announcedLength(url);
  }
  std::string lastFailure() override { return real_.lastFailure(); }

 private:
  void starting() {
    blocking_.entering();
    ++started_;
  }

  platform::InternetService& real_;
  std::atomic<int> started_{0};
  testthreads::BlockingCall blocking_;
};

}  // namespace testhttp

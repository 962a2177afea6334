// Fetching a song's body over the internet service: one session, one URL, reads of a block
// at a time under a size cap, and a way for another thread to break it off.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform.h"
#include "SongLoader.h"

namespace qmid {

constexpr std::size_t kReadBlock = 1024;
// A larger body is given up as no body at all; one that announces it is not read.
constexpr std::size_t kMaxBody = static_cast<std::size_t>(kMaxSongBytes);
constexpr const char* kAgent = "Quavix";

// How a fetch ended: with a body, or at the step that failed.
enum class Fetched { body, noSession, noUrl, noBody, brokenOff };

// One fetch, shared between the thread that runs it and one that may break it off. Trivially
// destructible on purpose: a thread left running at exit may still be using it.
class BodyFetch {
 public:
  explicit BodyFetch(platform::InternetService& net) : net_(net) {}
  BodyFetch(const BodyFetch&) = delete;
  BodyFetch& operator=(const BodyFetch&) = delete;

  // Reads the whole body. A short read ends it, and so does a failed read after the first;
  // a failed first read, or a body over the cap or over memory, is no body. On a failure,
  // reason says why in a few words.
  Fetched run(const char* url, std::vector<std::uint8_t>& body, std::string& reason);

  // From any thread: closes the session if the fetch has stored it, which makes a blocked
  // call fail; a fetch that has not stored it yet stops as soon as it has.
  void breakOff();

 private:
  // Whichever of the fetch and breakOff takes the handle first closes it.
  void closeSession();

  platform::InternetService& net_;
  std::atomic<platform::InternetHandle> session_{nullptr};
  std::atomic<bool> broken_{false};
};

}  // namespace qmid

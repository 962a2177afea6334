// Fetching a song's body: the session, the URL, the reads and the cap.
#include "Download.h"

#include <new>

namespace qmid {

namespace {

// An empty lastFailure means the service gave no reason, so the caller's fallback words are used
// instead.
std::string failureOf(platform::InternetService& net, const char* fallback) {
  std::string why = net.lastFailure();
  return why.empty() ? fallback : why;
}

std::string overTheCap() {
  // kMaxBody >> 20 shows the cap in whole MiB, rounded down.
  return "the body is larger than " + std::to_string(kMaxBody >> 20) + " MiB, the limit for a song";
}

bool readBody(platform::InternetService& net, platform::InternetHandle url,
              std::vector<std::uint8_t>& body, std::string& reason) {
  const std::int64_t announced = net.announcedLength(url);
  // Only an announced length over the cap stops the fetch before reading; any other announced
  // value still meets the per-block check below.
  if (announced > static_cast<std::int64_t>(kMaxBody)) {
    reason = overTheCap();
    return false;
  }
  std::uint8_t block[kReadBlock];
  std::size_t count = 0;
  if (!net.read(url, block, sizeof block, count)) {
    reason = failureOf(net, "the first read of the body failed");
    return false;
  }
  for (;;) {
    // Written as a subtraction so body.size() + count cannot overflow; body.size() never exceeds
    // kMaxBody here, so the subtraction cannot wrap.
    if (count > kMaxBody - body.size()) {
      // Swapping with an empty vector releases the buffer itself, not just its contents.
      std::vector<std::uint8_t>().swap(body);
      reason = overTheCap();
      return false;
    }
    try {
      body.insert(body.end(), block, block + count);
    } catch (const std::bad_alloc&) {
      std::vector<std::uint8_t>().swap(body);
      reason = "out of memory for the body";
      return false;
    }
    // A block shorter than kReadBlock, including an empty one, is taken as the end of the body.
    if (count < sizeof block) return true;
    // A failed read after the first keeps whatever has arrived as the whole body.
    if (!net.read(url, block, sizeof block, count)) return true;
  }
}

}  // namespace

void BodyFetch::closeSession() {
  // exchange hands the handle to exactly one caller, so the fetch and breakOff never both close
  // it.
  if (platform::InternetHandle s = session_.exchange(nullptr)) net_.closeSession(s);
}

void BodyFetch::breakOff() {
  // The flag is set before the session is taken, so run either finds the flag after storing its
  // handle, or has already stored the handle for this closeSession to take.
  broken_ = true;
  closeSession();
}

Fetched BodyFetch::run(const char* url, std::vector<std::uint8_t>& body, std::string& reason) {
  const platform::InternetHandle s = net_.openSession(kAgent);
  if (!s) {
    reason = failureOf(net_, "no internet session");
    return Fetched::noSession;
  }
  session_ = s;
  // A break that came before the handle was stored could not close it.
  if (broken_) {
    closeSession();
    return Fetched::brokenOff;
  }
  const platform::InternetHandle opened = net_.openUrl(s, url);
  if (!opened) {
    reason = failureOf(net_, "the URL could not be opened");
    return Fetched::noUrl;  // the session stays for breakOff to close
  }
  const bool haveBody = readBody(net_, opened, body, reason);
  closeSession();
  return haveBody ? Fetched::body : Fetched::noBody;
}

}  // namespace qmid

// Fetching a song's body: the session, the URL, the reads and the cap.
#include "Download.h"

#include <new>

namespace qmid {

namespace {

bool readBody(platform::InternetService& net, platform::InternetHandle url,
              std::vector<std::uint8_t>& body) {
  std::uint8_t block[kReadBlock];
  std::size_t count = 0;
  if (!net.read(url, block, sizeof block, count)) return false;
  for (;;) {
    if (count > kMaxBody - body.size()) {
      std::vector<std::uint8_t>().swap(body);
      return false;
    }
    try {
      body.insert(body.end(), block, block + count);
    } catch (const std::bad_alloc&) {
      std::vector<std::uint8_t>().swap(body);
      return false;
    }
    if (count < sizeof block) return true;
    if (!net.read(url, block, sizeof block, count)) return true;
  }
}

}  // namespace

void BodyFetch::closeSession() {
  if (platform::InternetHandle s = session_.exchange(nullptr)) net_.closeSession(s);
}

void BodyFetch::breakOff() {
  broken_ = true;
  closeSession();
}

Fetched BodyFetch::run(const char* url, std::vector<std::uint8_t>& body) {
  const platform::InternetHandle s = net_.openSession(kAgent);
  if (!s) return Fetched::noSession;
  session_ = s;
  // A break that came before the handle was stored could not close it.
  if (broken_) {
    closeSession();
    return Fetched::brokenOff;
  }
  const platform::InternetHandle opened = net_.openUrl(s, url);
  if (!opened) return Fetched::noUrl;  // the session stays for breakOff to close
  const bool haveBody = readBody(net_, opened, body);
  closeSession();
  return haveBody ? Fetched::body : Fetched::noBody;
}

}  // namespace qmid

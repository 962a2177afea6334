// A song's life over the library's one engine object: Play, the unload, and the download
// thread that loads and starts a song given as a URL. Who touches what from which thread is
// written down in docs/threads.md.
#include "Session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "Download.h"

namespace qmid {

namespace {

// The exit handler joins a thread that a host left running (endAtExit); should one still be
// running when the handle goes, it is left to the process rather than aborting it.
struct ThreadHandle {
  std::thread thread;
  ~ThreadHandle() {
    if (thread.joinable()) thread.detach();
  }
};

struct DownloadRequest {
  platform::WindowHandle window;
  char url[kUrlField];
};

constexpr std::uintptr_t kLoaded = 1;
constexpr std::uintptr_t kFailed = 2;

MidiEngine engine;  // starts out cleared
std::atomic<std::int32_t> mode{MCI_MODE_NOT_READY};
std::atomic<std::int32_t> caller{0};

// Written by Play before the thread starts, not again until the unload has joined it.
DownloadRequest request;
std::optional<BodyFetch> fetch;
ThreadHandle download;
// Set by the unload under songMutex: a thread that has not loaded yet leaves the song alone.
std::atomic<bool> cancelled{false};
std::atomic<bool> pending{false};
static_assert(std::is_trivially_destructible<MidiEngine>::value &&
                  std::is_trivially_destructible<std::optional<BodyFetch>>::value,
              "a download thread left running at exit may still use them");
// Held by the thread across its load and start, and by whoever stops the sequencer while a
// download may run, so that a stop never lands inside a load.
std::mutex songMutex;

std::int32_t loadAndStart(std::vector<std::uint8_t>& body) {
  std::lock_guard<std::mutex> lock(songMutex);
  if (cancelled) return QMID_ERR_DEVICE;
  static const std::uint8_t none = 0;
  // The cancel also reaches the loader, so that a stop does not wait for a long parse.
  std::int32_t result = loadMemory(engine, body.empty() ? &none : body.data(),
                                   static_cast<std::int32_t>(body.size()), &cancelled);
  std::vector<std::uint8_t>().swap(body);
  if (result <= 0) return result;
  result = start(engine);
  if (result <= 0) return result;
  mode = MCI_MODE_PLAY;
  return 1;
}

// The reader finds its header anywhere in the source, after a wrapper say.
bool holdsMidiHeader(const std::vector<std::uint8_t>& body) {
  static const std::uint8_t header[] = {'M', 'T', 'h', 'd'};
  return std::search(body.begin(), body.end(), std::begin(header), std::end(header)) != body.end();
}

// A thread that was broken off reports the step that the closed session broke, or
// QMID_ERR_DEVICE (the output is going away) when it got past the reads.
std::int32_t fetchLoadAndStart(const char* url, std::string& reason) {
  std::vector<std::uint8_t> body;
  switch (fetch->run(url, body, reason)) {
    case Fetched::body: {
      // The loader would make an empty song of it, played as a success: a web page, say.
      if (!body.empty() && !holdsMidiHeader(body)) {
        reason = "not a MIDI file";
        return QMID_ERR_OPEN;
      }
      const std::int32_t result = loadAndStart(body);
      if (result == QMID_ERR_OPEN) reason = "the response has no body";
      if (result == QMID_ERR_MEMORY) reason = "out of memory for the song";
      if (result == QMID_ERR_DEVICE) reason = "the MIDI output is closed";
      if (result == QMID_ERR_TIMER) reason = "the sequencer's timer could not be started";
      return result;
    }
    case Fetched::noSession: return QMID_ERR_NETWORK;
    case Fetched::noUrl: return QMID_ERR_OPEN;
    case Fetched::noBody: return QMID_ERR_MEMORY;
    case Fetched::brokenOff: return QMID_ERR_DEVICE;
  }
  return QMID_ERR_DEVICE;
}

// The URL as a person may see it in a report: without a user name and password.
std::string shownUrl(const char* url) {
  std::string shown = url;
  const std::size_t from = shown.find("://");
  if (from == std::string::npos) return shown;
  const std::size_t hostEnd = shown.find_first_of("/?#", from + 3);
  const std::size_t at = shown.rfind('@', hostEnd == std::string::npos ? shown.size() : hostEnd);
  if (at != std::string::npos && at > from) shown.erase(from + 3, at + 1 - (from + 3));
  return shown;
}

// The thread posts exactly one MSG_URL_LOADED on every path. The code cannot say why a
// download failed, so one line on standard error does; a cancel is the host's own doing.
void downloadMain() {
  std::int32_t result;
  std::string reason;
  try {
    result = fetchLoadAndStart(request.url, reason);
  } catch (const std::bad_alloc&) {
    result = QMID_ERR_MEMORY;
    reason = "out of memory";
  } catch (...) {
    result = QMID_ERR_DEVICE;
  }
  if (result <= 0 && !cancelled && !reason.empty()) {
    try {
      std::fprintf(stderr, "qmid: %s: %s\n", shownUrl(request.url).c_str(), reason.c_str());
    } catch (...) {
    }
  }
  pending.store(false, std::memory_order_release);
  const auto id = static_cast<std::uint32_t>(caller.load()) & 0xFFFFu;
  const std::uintptr_t wParam = std::uintptr_t{id} << 16 | (result > 0 ? kLoaded : kFailed);
  const std::intptr_t lParam = result > 0 ? MCI_MODE_PLAY : result;
  platform::services().windows->post(request.window, MSG_URL_LOADED, wParam, lParam);
}

bool fitsUrlField(const char* url) {
  for (std::size_t i = 0; i < kUrlField; ++i) {
    if (url[i] == 0) return true;
  }
  return false;
}

// A host that exits or unloads the library without Stop: nothing of the download may run
// while the process tears down what the thread uses. Registered after the internet service
// has set itself up, so that it runs before that service's own exit-time clean-up (the TLS
// library's), and, being registered from this library, also when the library is unloaded.
void endAtExit() { endDownloadAtUnload(); }

void registerExitHandler() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(&endAtExit); });
}

// Play's hand-off: QMID_LOADING once the thread runs. The mode is MCI_MODE_OPEN before the
// thread can finish, so that a quick success is not overwritten.
std::int32_t startDownload(platform::WindowHandle window, const char* url) {
  if (!fitsUrlField(url)) {
    std::fprintf(stderr, "qmid: URL longer than %d characters\n", static_cast<int>(kUrlField - 1));
    return QMID_ERR_NETWORK;
  }
  platform::services().internet->prepare();
  registerExitHandler();
  request.window = window;
  std::memcpy(request.url, url, std::strlen(url) + 1);
  fetch.emplace(*platform::services().internet);
  cancelled = false;
  pending = true;
  mode = MCI_MODE_OPEN;
  try {
    download.thread = std::thread(&downloadMain);
  } catch (const std::system_error&) {
    pending = false;
    mode = MCI_MODE_NOT_READY;
    return QMID_ERR_NETWORK;
  }
  return QMID_LOADING;
}

// Under the lock the stop cannot land inside the thread's load and start, and a thread that
// has not loaded yet sees the cancel before it does. The cancel comes before the lock, so that
// a load in progress ends early instead of holding the lock to its end.
void stopAgainstDownload() {
  if (download.thread.joinable()) cancelled = true;
  std::lock_guard<std::mutex> lock(songMutex);
  stop(engine);
}

void joinDownload() {
  if (!download.thread.joinable()) return;
  fetch->breakOff();
  download.thread.join();
  pending = false;
}

// The song store is released only once no thread but this one can touch it.
void unloadSong() {
  stopAgainstDownload();
  joinDownload();
  release(engine);
  mode = MCI_MODE_NOT_READY;
}

std::int32_t beginSong(platform::WindowHandle window, const char* source) {
  unloadSong();
  if (!openOutput(engine, window)) return QMID_ERR_DEVICE;
  if (source && std::strstr(source, "://")) return startDownload(window, source);
  return loadFile(engine, source);
}

}  // namespace

MidiEngine& theEngine() { return engine; }
std::atomic<std::int32_t>& playMode() { return mode; }
std::atomic<std::int32_t>& callerId() { return caller; }
bool downloadPending() { return pending.load(std::memory_order_acquire); }
bool downloadThreadHeld() { return download.thread.joinable(); }

void endDownloadAtUnload() {
  if (!download.thread.joinable()) return;
  cancelled = true;
  fetch->breakOff();
  download.thread.join();
  pending = false;
}

void stopSong() {
  stopAgainstDownload();
  unloadSong();
}

std::int32_t play(platform::WindowHandle window, const char* source, std::int32_t id) {
  if (mode != MCI_MODE_NOT_READY) return 0;
  caller = id;
  std::int32_t result = beginSong(window, source);
  // A download has set the mode itself, before its thread could finish.
  if (result == QMID_LOADING) return result;
  if (result > 0) {
    mode = MCI_MODE_OPEN;
    result = start(engine);
    if (result > 0) {
      mode = MCI_MODE_PLAY;
      return result;
    }
  }
  unloadSong();
  return result;
}

}  // namespace qmid

// The controllable getaddrinfo: a stall on a condition variable with a bound, a "not found",
// or the next definition in the search order (the sanitizer's or the C library's).
#include "StallingResolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace stallresolver {

namespace {

// Never destroyed: a lookup the web client has let go of may still wait here at exit.
struct State {
  std::mutex mutex;
  std::condition_variable wake;
  bool released = false;
  std::atomic<int> started{0};
  std::atomic<int> stalled{0};
};

State& state() {
  static auto* s = new State;
  return *s;
}

bool endsWith(const char* name, const char* suffix) {
  const std::size_t n = std::strlen(name);
  const std::size_t m = std::strlen(suffix);
  return n >= m && std::strcmp(name + n - m, suffix) == 0;
}

}  // namespace

int started() { return state().started; }
int stalled() { return state().stalled; }

void releaseAll() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.released = true;
  s.wake.notify_all();
}

void hold() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.released = false;
}

}  // namespace stallresolver

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
  using namespace stallresolver;
  if (node && endsWith(node, ".notfound.test")) return EAI_NONAME;
  if (node && endsWith(node, ".stall.test")) {
    State& s = state();
    ++s.started;
    ++s.stalled;
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.wake.wait_for(lock, kLongestStall, [&s] { return s.released; });
    }
    --s.stalled;
    return EAI_AGAIN;
  }
  using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return next ? next(node, service, hints, result) : EAI_FAIL;
}

// Runs the real 20 ms timer for a while and reports how late its callbacks come and how far a
// song clock that adds 20 ms per callback strays from the wall clock, optionally with busy
// loops competing for the cores.
//
//   timer_accuracy [seconds] [busy loops]     (default 30 s, no busy loop)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "posix/SteadyTimer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Written by the timer thread only; read after kill(), which orders it before the reads.
struct Record {
  Clock::time_point origin;
  std::vector<double> latenessMs;
  long songMs = 0;
  Clock::time_point lastTick;
  // Song clock against wall time every 10 s: negative when the song lags.
  std::vector<double> driftMs;
  Clock::time_point nextSample;
};

double toMs(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Lateness is measured against the deadline of this callback's own song time, so a tick that
// was dropped shows as lateness that never goes away.
void tick(void* user) {
  auto* record = static_cast<Record*>(user);
  const Clock::time_point now = Clock::now();
  record->songMs += 20;
  record->latenessMs.push_back(toMs(now - (record->origin + record->songMs * std::chrono::milliseconds(1))));
  record->lastTick = now;
  if (now >= record->nextSample) {
    record->driftMs.push_back(static_cast<double>(record->songMs) - toMs(now - record->origin));
    record->nextSample += std::chrono::seconds(10);
  }
}

double percentile(const std::vector<double>& sorted, double p) {
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 30;
  long busy = 0;
  for (int i = 1; i < argc && i < 3; ++i) {
    char* end = nullptr;
    const long value = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || value < (i == 1 ? 1 : 0)) {
      std::fprintf(stderr, "usage: %s [seconds] [busy loops]\n", argv[0]);
      return 2;
    }
    (i == 1 ? seconds : busy) = value;
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> loops;
  for (long i = 0; i < busy; ++i)
    loops.emplace_back([&done] {
      volatile unsigned long spin = 0;
      while (!done.load(std::memory_order_relaxed)) spin = spin + 1;
    });

  Record record;
  record.latenessMs.reserve(static_cast<std::size_t>(seconds) * 50 + 16);
  platform::SteadyTimerService service;
  // Taken just before start(), so lateness includes the few microseconds it takes to start.
  record.origin = Clock::now();
  record.nextSample = record.origin + std::chrono::seconds(10);
  const std::uint32_t id = service.start(20, tick, &record);
  if (id == 0) {
    std::fprintf(stderr, "could not start the timer\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  service.kill(id);
  done = true;
  for (std::thread& loop : loops) loop.join();

  if (record.latenessMs.empty()) {
    std::fprintf(stderr, "no tick arrived\n");
    return 1;
  }
  std::vector<double> sorted = record.latenessMs;
  std::sort(sorted.begin(), sorted.end());
  // Song time against wall time at the last tick: negative when the song clock lags.
  const double driftMs = static_cast<double>(record.songMs) - toMs(record.lastTick - record.origin);

  std::printf("period 20 ms, %ld s, %ld busy loops, %zu ticks (%ld expected)\n", seconds, busy,
              sorted.size(), static_cast<long>(toMs(record.lastTick - record.origin) / 20));
  std::printf("lateness p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", percentile(sorted, 0.50),
              percentile(sorted, 0.99), sorted.back());
  std::printf("drift every 10 s:");
  for (double drift : record.driftMs) std::printf(" %.1f", drift);
  std::printf(" ms; at the end %.3f ms\n", driftMs);
  return 0;
}

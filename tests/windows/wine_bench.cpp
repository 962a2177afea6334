// Figures of the Windows build under Wine (not a test: nothing here fails on speed):
// the multimedia timer's lateness over 30 s (and a waitable-timer thread's, for comparison), QMIDEngine_Play of the 10.8 MB benchmark song,
// and how long Stop takes while a download is stalled.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "LargeSmf.h"
#include "LocalServer.h"
#include "MultimediaTimer.h"
#include "qmid.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts a duration to milliseconds as a double, so sub-millisecond lateness survives into the
// printed figures.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the values by copy and sorts that copy, then picks index p × (n − 1) rounded down: with
// 1500 values, p 0.99 gives index 1484, p 1.0 the maximum and p 0.0 the minimum.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

// Shared by the benchmark thread, which sets start, and the timer callback, which appends a
// timestamp per tick.
struct TickLog {
  Clock::time_point start;
  std::vector<Clock::time_point> ticks;
};

// Appends only while there is reserved room, so push_back never reallocates on the callback's
// thread; ticks beyond the reserved count are dropped.
void record(void* user) {
  auto* log = static_cast<TickLog*>(user);
  if (log->ticks.size() < log->ticks.capacity()) log->ticks.push_back(Clock::now());
}

void timerLateness(int seconds) {
  platform::MultimediaTimer timers;
  TickLog log;
  // At 20 ms per tick a second holds 50 ticks, so 30 s reserves room for 1600: 1500 expected plus
  // 100 spare.
  log.ticks.reserve(static_cast<std::size_t>(seconds) * 50 + 100);
  log.start = Clock::now();
  const std::uint32_t id = timers.start(20, &record, &log);
  // The timer runs on its own for the whole span while this thread only sleeps.
  Sleep(static_cast<DWORD>(seconds) * 1000);
  timers.kill(id);
  std::vector<double> lateness;
  // Tick k is due (k + 1) × 20 ms after start, measured from start rather than the previous tick,
  // so drift accumulates: tick k = 2 stamped at 61.5 ms is 1.5 ms late.
  for (std::size_t k = 0; k < log.ticks.size(); ++k)
    lateness.push_back(ms(log.ticks[k] - log.start) - 20.0 * static_cast<double>(k + 1));
  std::printf("timer: %zu ticks in %d s, lateness p50 %.2f ms, p99 %.2f ms, max %.2f ms, last %.2f ms\n",
              log.ticks.size(), seconds, percentile(lateness, 0.5), percentile(lateness, 0.99),
              percentile(lateness, 1.0), lateness.back());
}

// The alternative to the multimedia timer: a thread that waits on a waitable timer set to
// absolute deadlines start + k * 20 ms, measured the same way.
void waitableTimerLateness(int seconds) {
  // Auto-reset, so each wait consumes the signal and the next wait blocks until the next deadline.
  HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // The origin is in FILETIME's 100 ns units; positive due times passed to SetWaitableTimer are
  // absolute, so a late wake does not push later deadlines back.
  const std::int64_t origin = static_cast<std::int64_t>(ULARGE_INTEGER{{now.dwLowDateTime, now.dwHighDateTime}}.QuadPart);
  const Clock::time_point start = Clock::now();
  std::vector<double> lateness;
  // Requests 1 ms system timer resolution for the loop; timeEndPeriod below undoes it.
  timeBeginPeriod(1);
  for (int k = 1; k <= seconds * 50; ++k) {
    LARGE_INTEGER due;
    // 200000 × 100 ns is 20 ms, so deadline k lies k × 20 ms after the origin.
    due.QuadPart = origin + std::int64_t{k} * 200000;  // 100 ns units
    SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
    WaitForSingleObject(timer, INFINITE);
    lateness.push_back(ms(Clock::now() - start) - 20.0 * k);
  }
  timeEndPeriod(1);
  CloseHandle(timer);
  std::printf("waitable timer thread: lateness p50 %.2f ms, p99 %.2f ms, max %.2f ms, last %.2f ms\n",
              percentile(lateness, 0.5), percentile(lateness, 0.99), percentile(lateness, 1.0),
              lateness.back());
}

// Writes the generated song to large.mid and times five Play calls; the Stop after each run means
// every run loads the file again.
void playLargeSong(HWND window) {
  const bench::LargeSmf song = bench::makeLargeSmf();
  std::FILE* file = std::fopen("large.mid", "wb");
  std::fwrite(song.bytes.data(), 1, song.bytes.size(), file);
  std::fclose(file);
  std::vector<double> times;
  for (int run = 0; run < 5; ++run) {
    const Clock::time_point start = Clock::now();
    const int result = QMIDEngine_Play(window, "large.mid", 0);
    times.push_back(ms(Clock::now() - start));
    QMIDEngine_Stop();
    // A failed Play is reported but still counted in the timings.
    if (result != 1) std::printf("Play returned %d\n", result);
  }
  // With five times, p 0.5 picks index 2, the median, and p 0.0 the fastest run.
  std::printf("QMIDEngine_Play of the %.1f MB song: median %.0f ms, best %.0f ms (5 runs)\n",
              static_cast<double>(song.bytes.size()) / 1e6, percentile(times, 0.5),
              percentile(times, 0.0));
  std::remove("large.mid");
}

// Each run uses a fresh server with a 16-byte body, starts Play on /stall, waits up to 10 s for
// the server's stalled handle plus 50 ms, then times Stop alone.
void stopDuringStall(HWND window) {
  std::vector<double> times;
  for (int run = 0; run < 10; ++run) {
    testhttp::LocalServer server(std::vector<char>(16, 'x'));
    QMIDEngine_Play(window, server.url("/stall").c_str(), 0);
    WaitForSingleObject(server.stalled(), 10000);
    Sleep(50);
    const Clock::time_point start = Clock::now();
    QMIDEngine_Stop();
    times.push_back(ms(Clock::now() - start));
  }
  // With ten runs, p 0.5 picks index 4 (0.5 × 9 = 4.5 rounded down), the lower of the two middle
  // values.
  std::printf("Stop with a stalled download: median %.2f ms, max %.2f ms (10 runs)\n",
              percentile(times, 0.5), percentile(times, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  // The timer span in seconds comes from the first argument, 30 by default; a non-numeric argument
  // gives 0 through atoi.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  _putenv("QMID_MIDI_OUT=null");
  // A message-only window that every Play call below receives.
  HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  playLargeSong(window);
  stopDuringStall(window);
  timerLateness(seconds);
  waitableTimerLateness(seconds);
  DestroyWindow(window);
  return 0;
}

// timeSetEvent with TIME_KILL_SYNCHRONOUS, plus the wait for a running callback that
// timeKillEvent does not give: a callback counts itself in before it looks at the kill flag,
// and kill sets the flag before it waits for the count to drop.
#include "MultimediaTimer.h"

#include <windows.h>
#include <mmsystem.h>

namespace platform {

struct MultimediaTimer::Timer {
  std::atomic<UINT> id{0};
  TimerCallback callback = nullptr;
  void* user = nullptr;
  std::atomic<bool> killed{true};
  // Set once timeKillEvent has returned: no tick of this timer will come any more.
  std::atomic<bool> systemTimerGone{true};
  std::atomic<int> inCallback{0};
  std::atomic<DWORD> callbackThread{0};
};

MultimediaTimer::MultimediaTimer() = default;
MultimediaTimer::~MultimediaTimer() = default;

namespace {

void CALLBACK onTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* timer = reinterpret_cast<MultimediaTimer::Timer*>(user);
  timer->inCallback.fetch_add(1);
  if (!timer->killed.load()) {
    timer->callbackThread = GetCurrentThreadId();
    timer->callback(timer->user);
    timer->callbackThread = 0;
  }
  timer->inCallback.fetch_sub(1);
}

}  // namespace

std::uint32_t MultimediaTimer::start(std::uint32_t periodMs, TimerCallback callback, void* user) {
  if (periodMs == 0 || !callback) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  forgetEndedLocked();
  Timer* timer = nullptr;
  for (auto& record : records_) {
    if (record->id.load() == 0 && record->systemTimerGone.load() &&
        record->inCallback.load() == 0) {
      timer = record.get();
      break;
    }
  }
  if (!timer) {
    records_.push_back(std::make_unique<Timer>());
    timer = records_.back().get();
  }
  timer->callback = callback;
  timer->user = user;
  timer->killed = false;
  timer->systemTimerGone = false;
  timeBeginPeriod(1);
  const UINT id = timeSetEvent(periodMs, 0, &onTick, reinterpret_cast<DWORD_PTR>(timer),
                               TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
  if (id == 0) {
    timer->killed = true;
    timer->systemTimerGone = true;
    timeEndPeriod(1);
    return 0;
  }
  timer->id = id;
  running_[id] = timer;
  return id;
}

void MultimediaTimer::kill(std::uint32_t id) {
  Timer* timer = nullptr;
  bool first = false;
  bool fromItsCallback = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = running_.find(id);
    if (found == running_.end()) return;
    timer = found->second;
    first = !timer->killed.exchange(true);
    fromItsCallback = timer->callbackThread.load() == GetCurrentThreadId();
  }
  // Unlocked: timeKillEvent waits for a running callback, which may start or kill timers.
  if (first) {
    timeKillEvent(id);
    timeEndPeriod(1);
    timer->systemTimerGone = true;
  }
  // From its own callback the id stays known, so that a kill from another thread still waits
  // for that callback to return.
  if (fromItsCallback) return;
  while (!timer->systemTimerGone.load() || timer->inCallback.load() != 0) Sleep(1);
  std::lock_guard<std::mutex> lock(mutex_);
  forgetLocked(id, timer);
}

void MultimediaTimer::forgetLocked(std::uint32_t id, Timer* timer) {
  auto found = running_.find(id);
  if (found == running_.end() || found->second != timer) return;  // another kill forgot it
  running_.erase(found);
  timer->id = 0;
}

void MultimediaTimer::forgetEndedLocked() {
  std::vector<std::pair<std::uint32_t, Timer*>> ended;
  for (const auto& [id, timer] : running_)
    if (timer->systemTimerGone.load() && timer->inCallback.load() == 0)
      ended.emplace_back(id, timer);
  for (const auto& [id, timer] : ended) forgetLocked(id, timer);
}

}  // namespace platform

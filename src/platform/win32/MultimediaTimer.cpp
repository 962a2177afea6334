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
  Timer* timer = nullptr;
  for (auto& record : records_) {
    if (record->killed.load() && record->id.load() == 0 && record->inCallback.load() == 0) {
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
  timeBeginPeriod(1);
  const UINT id = timeSetEvent(periodMs, 0, &onTick, reinterpret_cast<DWORD_PTR>(timer),
                               TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
  if (id == 0) {
    timer->killed = true;
    timeEndPeriod(1);
    return 0;
  }
  timer->id = id;
  running_[id] = timer;
  return id;
}

void MultimediaTimer::kill(std::uint32_t id) {
  Timer* timer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = running_.find(id);
    if (found == running_.end()) return;
    timer = found->second;
    running_.erase(found);
  }
  timer->killed = true;
  timeKillEvent(id);
  timeEndPeriod(1);
  if (timer->callbackThread.load() != GetCurrentThreadId()) {
    while (timer->inCallback.load() != 0) Sleep(1);
  }
  timer->id = 0;
}

}  // namespace platform

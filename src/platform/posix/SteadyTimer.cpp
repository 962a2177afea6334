// Periodic timers on the steady clock. Each timer thread sleeps until an absolute deadline
// start + k * period, so a late wake-up shortens the next wait instead of pushing every later
// tick back, and ticks that a busy machine held up are made up.
#include "SteadyTimer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

using Clock = std::chrono::steady_clock;

namespace {

// The best scheduling the process may have: real time, else a raised priority, else as it is.
void raisePriority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  for (int nice = -10; nice < 0; nice += 5)
    if (setpriority(PRIO_PROCESS, thread, nice) == 0) return;
}

}  // namespace

struct SteadyTimerService::Timer {
  Timer(std::uint32_t periodMs, TimerCallback cb, void* userData)
      : period(std::chrono::milliseconds(periodMs)), callback(cb), user(userData) {}

  void run() {
    raisePriority();
    Clock::time_point deadline = origin + period;
    std::unique_lock<std::mutex> lock(wakeMutex);
    while (!wake.wait_until(lock, deadline, [this] { return stopped; })) {
      lock.unlock();
      callback(user);
      lock.lock();
      deadline = SteadyTimerService::nextDeadline(deadline, Clock::now(), period);
    }
    lock.unlock();
    ended = true;
  }

  const Clock::duration period;
  const TimerCallback callback;
  void* const user;
  Clock::time_point origin;

  // Set before the registry mutex is released by start(); thread is joined by whoever set
  // joining, outside that mutex.
  std::thread thread;
  std::thread::id threadId;
  bool joining = false;  // registry mutex
  bool joined = false;   // registry mutex

  std::mutex wakeMutex;
  std::condition_variable wake;
  bool stopped = false;  // wakeMutex

  // The thread has left the callback for good and is about to return.
  std::atomic<bool> ended{false};

  void stop() {
    {
      std::lock_guard<std::mutex> lock(wakeMutex);
      stopped = true;
    }
    wake.notify_one();
  }
};

Clock::time_point SteadyTimerService::nextDeadline(Clock::time_point deadline, Clock::time_point now,
                                                   Clock::duration period) {
  deadline += period;
  if (deadline + kMostMadeUp * period <= now)
    deadline += ((now - deadline) / period - kMostMadeUp + 1) * period;
  return deadline;
}

SteadyTimerService::~SteadyTimerService() {
  std::vector<std::shared_ptr<Timer>> toJoin;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    for (auto& entry : timers_) {
      entry.second->stop();
      if (!entry.second->joining) {
        entry.second->joining = true;
        toJoin.push_back(entry.second);
      }
    }
  }
  for (auto& timer : toJoin) {
    // Only if a callback destroys the service: the thread then ends on its own.
    if (timer->threadId == std::this_thread::get_id()) {
      timer->thread.detach();
    } else {
      timer->thread.join();
    }
  }
}

std::uint32_t SteadyTimerService::start(std::uint32_t periodMs, TimerCallback callback,
                                        void* user) {
  // Shared by every instance so that an id never comes back within the process.
  static std::atomic<std::uint32_t> lastId{0};

  if (periodMs == 0 || callback == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (closing_) return 0;
  reapLocked();
  auto timer = std::make_shared<Timer>(periodMs, callback, user);
  timer->origin = Clock::now();
  try {
    timer->thread = std::thread([timer] { timer->run(); });
  } catch (const std::system_error&) {
    return 0;
  }
  timer->threadId = timer->thread.get_id();
  std::uint32_t id = ++lastId;
  if (id == 0) {
    // Out of ids after 2^32 - 1 starts.
    timer->stop();
    timer->thread.join();
    return 0;
  }
  timers_.emplace(id, std::move(timer));
  return id;
}

void SteadyTimerService::kill(std::uint32_t id) {
  std::unique_lock<std::mutex> lock(mutex_);
  reapLocked();
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  std::shared_ptr<Timer> timer = found->second;
  timer->stop();
  // Joining here would wait for ourselves.
  if (timer->threadId == std::this_thread::get_id() || closing_) return;
  if (timer->joining) {
    // Another thread is joining it; returning before it is done would break the promise that
    // no callback runs any more.
    joined_.wait(lock, [&timer] { return timer->joined; });
    return;
  }
  timer->joining = true;
  // Unlocked: the callback may itself start or kill timers.
  lock.unlock();
  timer->thread.join();
  lock.lock();
  timer->joined = true;
  timers_.erase(id);
  joined_.notify_all();
}

void SteadyTimerService::reapLocked() {
  for (auto it = timers_.begin(); it != timers_.end();) {
    Timer& timer = *it->second;
    if (!timer.joining && timer.ended) {
      timer.thread.join();  // already past its last callback: returns at once
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace platform

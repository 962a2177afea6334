// Periodic timers on the multimedia timer, with the system's timer resolution raised to 1 ms
// while one runs. Killing waits for a callback that is running, unless called from it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform.h"

namespace platform {

class MultimediaTimer : public TimerService {
 public:
  MultimediaTimer();
  ~MultimediaTimer() override;
  MultimediaTimer(const MultimediaTimer&) = delete;
  MultimediaTimer& operator=(const MultimediaTimer&) = delete;

  std::uint32_t start(std::uint32_t periodMs, TimerCallback callback, void* user) override;
  void kill(std::uint32_t id) override;

  struct Timer;

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, Timer*> running_;
  // A timer's record is reused only once it is killed and none of its callbacks is running
  // (TIME_KILL_SYNCHRONOUS: none starts after the kill), so a callback never meets the next
  // timer's callback and user.
  std::vector<std::unique_ptr<Timer>> records_;
};

}  // namespace platform

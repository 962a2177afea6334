// Periodic timers on the multimedia timer, with the system's timer resolution raised to 1 ms
// while one runs. Killing waits for a callback that is running, unless called from it; a kill
// from another thread after the callback killed its own timer still waits for it.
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
  // Drops the id, and frees the record for reuse, if it still names this timer.
  void forgetLocked(std::uint32_t id, Timer* timer);
  // Forgets the timers that killed themselves and whose callback has returned.
  void forgetEndedLocked();

  std::mutex mutex_;
  // Every timer until a kill from outside its callback has waited for it, or until it killed
  // itself and its callback has returned.
  std::map<std::uint32_t, Timer*> running_;
  // A timer's record is reused only once its id is forgotten, its system timer is killed and
  // none of its callbacks is running (TIME_KILL_SYNCHRONOUS: none starts after the kill), so a
  // callback never meets the next timer's callback and user.
  std::vector<std::unique_ptr<Timer>> records_;
};

}  // namespace platform

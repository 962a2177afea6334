// Downloads over WinINet in asynchronous mode: a blocked synchronous read ignores both its
// receive timeout and a close from another thread, so each call here waits on an event in
// short slices and gives up as soon as the session is closed.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "Platform.h"

namespace platform {

// One thread makes the openUrl and read calls of a session; closeSession may come from any
// thread. Handles are numbers that are never reused, so a call with the handle of a closed
// session fails instead of touching freed memory.
class WinInetDownloads : public InternetService {
 public:
  WinInetDownloads() = default;
  WinInetDownloads(const WinInetDownloads&) = delete;
  WinInetDownloads& operator=(const WinInetDownloads&) = delete;

  InternetHandle openSession(const char* agent) override;
  // Returns once the response headers have arrived; an HTTP error status fails it.
  InternetHandle openUrl(InternetHandle session, const char* url) override;
  bool read(InternetHandle url, std::uint8_t* block, std::size_t size,
            std::size_t& count) override;
  void closeSession(InternetHandle session) override;

  struct Session;
  struct Transfer;

 private:
  std::shared_ptr<Session> findSession(InternetHandle handle);
  std::shared_ptr<Transfer> findTransfer(InternetHandle handle);

  std::mutex mutex_;
  std::uintptr_t lastHandle_ = 0;
  std::map<std::uintptr_t, std::shared_ptr<Session>> sessions_;
  std::map<std::uintptr_t, std::shared_ptr<Transfer>> transfers_;
};

}  // namespace platform

// WinINet's asynchronous calls: the request handle arrives with INTERNET_STATUS_HANDLE_CREATED,
// a pending call ends with INTERNET_STATUS_REQUEST_COMPLETE, and INTERNET_STATUS_HANDLE_CLOSING
// is the last callback of a handle. Reads land in a buffer that the transfer owns until that
// last callback, so a read abandoned by a close never writes into the caller's block.
#include "WinInetDownloads.h"

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// How often a waiting call looks at the cancel flag.
constexpr DWORD kSliceMs = 5;
// How long the open (name lookup, connection, request and headers) may take; the body's reads
// wait for as long as the server keeps the connection.
constexpr DWORD kOpenBoundMs = 60000;

}  // namespace

struct WinInetDownloads::Session {
  HINTERNET internet = nullptr;
  std::atomic<bool> closed{false};
  // Set when the session closes, so that a waiting call wakes at once.
  HANDLE closing = nullptr;
  std::mutex mutex;
  std::vector<std::uintptr_t> transfers;
  ~Session() {
    if (closing) CloseHandle(closing);
  }
};

struct WinInetDownloads::Transfer {
  std::shared_ptr<Session> session;
  std::atomic<HINTERNET> request{nullptr};
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> succeeded{false};
  INTERNET_BUFFERSA buffers{};
  std::vector<std::uint8_t> staging;
  bool ended = false;
  // Keeps the transfer alive for WinINet's callbacks until its handle's last one.
  std::shared_ptr<Transfer> self;
  ~Transfer() {
    if (done) CloseHandle(done);
  }
};

namespace {

using Transfer = WinInetDownloads::Transfer;
using Session = WinInetDownloads::Session;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  auto* transfer = reinterpret_cast<Transfer*>(context);
  if (!transfer) return;
  switch (status) {
    case INTERNET_STATUS_HANDLE_CREATED:
      transfer->request = reinterpret_cast<HINTERNET>(static_cast<INTERNET_ASYNC_RESULT*>(info)->dwResult);
      break;
    case INTERNET_STATUS_REQUEST_COMPLETE:
      transfer->succeeded = static_cast<INTERNET_ASYNC_RESULT*>(info)->dwError == ERROR_SUCCESS;
      SetEvent(transfer->done);
      break;
    case INTERNET_STATUS_HANDLE_CLOSING: {
      // The last callback: the transfer may go once nobody else holds it.
      std::shared_ptr<Transfer> last = std::move(transfer->self);
      break;
    }
    default:
      break;
  }
}

// Waits for the pending call to complete; false when it failed, the session was closed or
// boundMs (INFINITE: no bound) went by.
bool awaitCompletion(Transfer& transfer, DWORD boundMs = INFINITE) {
  const HANDLE events[] = {transfer.done, transfer.session->closing};
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, kSliceMs);
    if (transfer.session->closed.load()) return false;
    if (woke == WAIT_OBJECT_0) return transfer.succeeded.load();
    if (boundMs != INFINITE && GetTickCount64() - start >= boundMs) return false;
  }
}

// Only the schemes WinINet downloads: with another one its asynchronous open never completes.
bool downloadableScheme(const char* url) {
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = 1;  // asks for the scheme
  if (!InternetCrackUrlA(url, 0, 0, &parts)) return false;
  return parts.nScheme == INTERNET_SCHEME_HTTP || parts.nScheme == INTERNET_SCHEME_HTTPS ||
         parts.nScheme == INTERNET_SCHEME_FTP;
}

bool httpErrorStatus(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  // Not HTTP (ftp) or no status: nothing to refuse.
  if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                      nullptr))
    return false;
  return status >= 400;
}

}  // namespace

std::shared_ptr<Session> WinInetDownloads::findSession(InternetHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = sessions_.find(reinterpret_cast<std::uintptr_t>(handle));
  return found == sessions_.end() ? nullptr : found->second;
}

std::shared_ptr<Transfer> WinInetDownloads::findTransfer(InternetHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = transfers_.find(reinterpret_cast<std::uintptr_t>(handle));
  return found == transfers_.end() ? nullptr : found->second;
}

InternetHandle WinInetDownloads::openSession(const char* agent) {
  auto session = std::make_shared<Session>();
  session->closing = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!session->closing) return nullptr;
  session->internet = InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                                    INTERNET_FLAG_ASYNC);
  if (!session->internet) return nullptr;
  InternetSetStatusCallbackA(session->internet, &onStatus);
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uintptr_t handle = ++lastHandle_;
  sessions_[handle] = std::move(session);
  return reinterpret_cast<InternetHandle>(handle);
}

InternetHandle WinInetDownloads::openUrl(InternetHandle sessionHandle, const char* url) {
  std::shared_ptr<Session> session = findSession(sessionHandle);
  if (!session || session->closed || !url || !downloadableScheme(url)) return nullptr;
  auto transfer = std::make_shared<Transfer>();
  if (!transfer->done) return nullptr;
  transfer->session = session;
  transfer->self = transfer;
  std::uintptr_t handle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handle = ++lastHandle_;
    transfers_[handle] = transfer;
  }
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    session->transfers.push_back(handle);
  }
  const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI |
                      INTERNET_FLAG_NO_COOKIES;
  HINTERNET request = InternetOpenUrlA(session->internet, url, nullptr, 0, flags,
                                       reinterpret_cast<DWORD_PTR>(transfer.get()));
  bool opened = request != nullptr;
  if (opened) {
    transfer->request = request;
  } else if (GetLastError() == ERROR_IO_PENDING) {
    opened = awaitCompletion(*transfer, kOpenBoundMs);
  } else if (!transfer->request.load()) {
    transfer->self.reset();  // no handle, so no callback will come
  }
  if (!opened || httpErrorStatus(transfer->request.load())) return nullptr;
  return reinterpret_cast<InternetHandle>(handle);
}

bool WinInetDownloads::read(InternetHandle urlHandle, std::uint8_t* block, std::size_t size,
                            std::size_t& count) {
  count = 0;
  std::shared_ptr<Transfer> transfer = findTransfer(urlHandle);
  if (!transfer || transfer->session->closed) return false;
  HINTERNET request = transfer->request.load();
  if (!request) return false;
  if (transfer->staging.size() < size) transfer->staging.resize(size);
  while (count < size && !transfer->ended) {
    INTERNET_BUFFERSA& buffers = transfer->buffers;
    buffers = INTERNET_BUFFERSA{};
    buffers.dwStructSize = sizeof buffers;
    buffers.lpvBuffer = transfer->staging.data();
    buffers.dwBufferLength = static_cast<DWORD>(size - count);
    if (!InternetReadFileExA(request, &buffers, IRF_ASYNC, reinterpret_cast<DWORD_PTR>(transfer.get()))) {
      if (GetLastError() != ERROR_IO_PENDING || !awaitCompletion(*transfer)) return false;
    }
    if (transfer->session->closed) return false;
    const std::size_t got = buffers.dwBufferLength;
    if (got == 0) {
      transfer->ended = true;
      break;
    }
    std::memcpy(block + count, transfer->staging.data(), got);
    count += got;
  }
  return true;
}

void WinInetDownloads::closeSession(InternetHandle sessionHandle) {
  std::shared_ptr<Session> session;
  std::vector<std::uintptr_t> transfers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = sessions_.find(reinterpret_cast<std::uintptr_t>(sessionHandle));
    if (found == sessions_.end()) return;
    session = found->second;
    sessions_.erase(found);
  }
  session->closed = true;
  SetEvent(session->closing);
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    transfers.swap(session->transfers);
  }
  for (std::uintptr_t handle : transfers) {
    std::shared_ptr<Transfer> transfer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = transfers_.find(handle);
      if (found == transfers_.end()) continue;
      transfer = found->second;
      transfers_.erase(found);
    }
    if (HINTERNET request = transfer->request.exchange(nullptr)) InternetCloseHandle(request);
  }
  // Closing the session also closes a request whose handle has not reached us yet.
  InternetCloseHandle(session->internet);
}

}  // namespace platform

// A small HTTP server on 127.0.0.1 for the Windows download tests (Winsock): one connection at
// a time on its own thread, answers by path, and every loop and wait bounded.
//   /song   200 with the song's bytes          /missing  404
//   /slow   200, the body in 10 pieces 20 ms apart
//   /stall  200 with a long Content-Length, 10 bytes, then nothing until the server stops
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhttp {

// The listener is bound to port 0 on the loopback address, so the system picks a free port, and
// url() builds addresses from the port read back afterwards; answers go out one connection at a
// time, so while a /stall answer holds its connection, any other client waits in the listen
// backlog.
class LocalServer {
 public:
  // Every member serve() uses (listener, events, port) is set before the thread starts, which is
  // why the thread is created last.
  explicit LocalServer(std::vector<char> song) : song_(std::move(song)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    // Both events are manual-reset and start unset: once set they stay set, so every waiter sees
    // them, however late it arrives.
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    stalled_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // Setting stop_ first releases a /stall answer waiting on it, and closing the listener makes a
  // blocked accept fail so serve() returns; only then can join finish, and the handles are closed
  // after the thread that uses them is gone.
  ~LocalServer() {
    SetEvent(stop_);
    closesocket(listener_);
    thread_.join();
    CloseHandle(stop_);
    CloseHandle(stalled_);
    WSACleanup();
  }

  std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Set once a /stall answer has sent its first bytes.
  HANDLE stalled() const { return stalled_; }
  // The User-Agent of the last request.
  std::string agent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return agent_;
  }

 private:
  void serve() {
    // At most 64 connections are answered; after that the thread ends and later clients are never
    // answered.
    for (int connections = 0; connections < 64; ++connections) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      answer(client);
      closesocket(client);
      // Stop is seen only between connections; an accept that is already blocking ends when the
      // destructor closes the listener.
      if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return;
    }
  }

  void answer(SOCKET client) {
    std::string request;
    char chunk[1024];
    // Reads until the blank line that ends the headers, at most 64 reads of 1024 bytes; a client
    // that closes or fails first gets no answer, and any request body is never read.
    for (int reads = 0; reads < 64 && request.find("\r\n\r\n") == std::string::npos; ++reads) {
      const int got = recv(client, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      request.append(chunk, static_cast<std::size_t>(got));
    }
    const auto agentAt = request.find("User-Agent: ");
    if (agentAt != std::string::npos) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The value runs from just past the 12 characters of "User-Agent: " up to that line's CRLF.
      agent_ = request.substr(agentAt + 12, request.find("\r\n", agentAt) - agentAt - 12);
    }
    // Skips the four characters of "GET ", so "GET /song HTTP/1.1" gives "/song"; a request of
    // another method yields a path that matches none and gets the 404.
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    if (path == "/song") {
      sendAll(client, header(200, song_.size()) + std::string(song_.begin(), song_.end()));
    } else if (path == "/slow") {
      // The header promises 20000 bytes, sent as ten pieces of 2000, each filled with one letter
      // from 'a' to 'j', so a reader can tell where each piece landed.
      sendAll(client, header(200, 10 * 2000));
      for (int piece = 0; piece < 10; ++piece) {
        Sleep(20);
        sendAll(client, std::string(2000, static_cast<char>('a' + piece)));
      }
    } else if (path == "/stall") {
      // Content-Length is 1 MiB (1 << 20) but only 10 bytes follow, so the client's read can never
      // complete; stalled_ is set only after those bytes are sent, and the connection is then held
      // until stop_ or 60 s.
      sendAll(client, header(200, 1 << 20) + std::string(10, 'x'));
      SetEvent(stalled_);
      WaitForSingleObject(stop_, 60000);
    } else {
      sendAll(client, header(404, 9) + "not found");
    }
  }

  // Any status other than 200 gets the reason text "Not Found".
  static std::string header(int status, std::size_t length) {
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
           "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  }

  // A send error ends the loop quietly; the caller is not told how much went out.
  static void sendAll(SOCKET client, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const int n = send(client, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::vector<char> song_;
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  HANDLE stop_ = nullptr;
  HANDLE stalled_ = nullptr;
  mutable std::mutex mutex_;
  std::string agent_;
  std::thread thread_;
};

}  // namespace testhttp

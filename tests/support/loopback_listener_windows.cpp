/*
 * Implements the listener on Winsock. Start opens the library, binds and listens, and then starts
 * the thread, so a client can connect as soon as it returns. The thread waits in select for short
 * spells, checks the stop flag between them and handles one connection at a time. The destructor
 * stops and joins the thread before it closes the socket and gives up its use of Winsock.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "base/format.h"
#include "platform/sys_error.h"
#include "support/loopback_listener.h"

namespace kelvo::testutil {

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::Start(const std::string& host, uint16_t port, std::string reply) {
  WSADATA data;
  // Must come before any other Winsock call; WSACleanup in the destructor balances it for a
  // started listener.
  if (const int rc = WSAStartup(MAKEWORD(2, 2), &data); rc != 0) return Fail(platform::SysError("WSAStartup", rc));
  const bool v6 = host.find(':') != std::string::npos;
  const SOCKET s = WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Fail(platform::SysError("WSASocketW", WSAGetLastError()));
  sockaddr_storage addr{};
  int len = 0;
  int ok = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ok = inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof(*a);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ok = inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof(*a);
  }
  if (ok != 1) {
    closesocket(s);
    return Fail(Errorf("endereço inválido %q", host));
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(s, 64) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The error code is read before closesocket, which could replace it.
    Error e = platform::SysError("listen " + host, WSAGetLastError());
    closesocket(s);
    return Fail(e);
  }
  const uint16_t bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                 : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  // The constructor is private, so make_unique could not call it.
  std::unique_ptr<LoopbackListener> l(new LoopbackListener(static_cast<long long>(s), host, bound));
  l->reply_ = std::move(reply);
  // The thread holds the object's own address, which stays the same when the unique_ptr is moved
  // to the caller.
  l->thread_ = std::thread([raw = l.get()] { raw->Serve(); });
  return l;
}

LoopbackListener::LoopbackListener(long long socket, std::string host, uint16_t port)
    : socket_(socket), host_(std::move(host)), port_(port) {}

LoopbackListener::~LoopbackListener() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  closesocket(static_cast<SOCKET>(socket_));
  WSACleanup();
}

void LoopbackListener::Serve() {
  const SOCKET s = static_cast<SOCKET>(socket_);
  while (!stop_) {
    // Built anew in each round, because select overwrites the set with its result.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    // 20'000 microseconds are 20 ms, about the longest an idle thread takes to notice stop_.
    timeval tv{0, 20'000};
    if (select(0, &readable, nullptr, nullptr, &tv) <= 0) continue;
    const SOCKET c = accept(s, nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
    if (!reply_.empty()) Answer(static_cast<long long>(c));
    closesocket(c);
  }
}

void LoopbackListener::Answer(long long connection) const {
  const SOCKET c = static_cast<SOCKET>(connection);
  // Winsock takes this timeout as a DWORD in milliseconds, not as a timeval.
  const DWORD limitMs = 5000;
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limitMs), sizeof limitMs);
  std::string request;
  char buf[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const int n = recv(c, buf, sizeof buf, 0);
    // Zero means the client closed and a negative value an error or timeout; either way no reply
    // is sent, and Serve closes the connection.
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  (void)send(c, reply_.data(), static_cast<int>(reply_.size()), 0);
  shutdown(c, SD_SEND);
}

}  // namespace kelvo::testutil

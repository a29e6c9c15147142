#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <thread>

#include "base/format.h"
#include "io.h"
#include "platform/utf16_windows.h"

namespace kelvo::fakegw {

void DrainStdin() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buf[4096];
  DWORD got = 0;
  // A closed pipe ends the read with ERROR_BROKEN_PIPE, which is end of file.
  while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
  }
}

Result<uint16_t> ServeLoopback(const std::string& host, uint16_t port) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return Fail(Error::New("WSAStartup falhou"));
  const bool v6 = host.find(':') != std::string::npos;
  SOCKET s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return Fail(Errorf("socket: erro %d", WSAGetLastError()));
  sockaddr_storage addr{};
  int len = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = WSAGetLastError();
    closesocket(s);
    return Fail(Errorf("listen %s: erro %d", host, err));
  }
  const uint16_t bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  std::thread([s] {
    while (true) {
      SOCKET c = ::accept(s, nullptr, nullptr);
      if (c != INVALID_SOCKET) closesocket(c);
    }
  }).detach();
  return bound;
}

std::string ExecutablePath() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return "";
  buf.resize(n);
  return platform::Narrow(buf);
}

int64_t ProcessID() { return GetCurrentProcessId(); }

}  // namespace kelvo::fakegw

/*
 * Tests whether a TCP connection to a host and port can be made within a time limit, and hands
 * back only the outcome, not a socket. TryConnect turns the limit into one deadline, splits the
 * address, starts Winsock, resolves the name and passes the resolved addresses in turn to
 * ConnectOne until one accepts. Winsock must be running before the lookup and the sockets, so it
 * is started ahead of both. Lookup and connect errors are wrapped with the address the caller
 * gave.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>

#include "base/format.h"
#include "platform/net.h"
#include "platform/sys_error.h"
#include "platform/unique_resource.h"
#include "platform/utf16_windows.h"

namespace kelvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct SocketTraits {
  using Value = SOCKET;
  static Value Invalid() { return INVALID_SOCKET; }
  static void Close(Value s) { closesocket(s); }
};
using UniqueSocket = UniqueResource<SocketTraits>;

struct AddrInfoFree {
  void operator()(ADDRINFOW* ai) const { FreeAddrInfoW(ai); }
};

// Winsock is started once for the whole process and left running: other
// parts of the process may hold sockets until it ends.
Status StartWinsock() {
  // The static runs WSAStartup on the first call only and keeps its result, so a failure is
  // returned again by later calls without another try.
  static const int rc = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (rc != 0) return Fail(SysError("WSAStartup", rc));
  return Ok();
}

Error LastSocketError(std::string_view what) { return SysError(what, WSAGetLastError()); }

Status ConnectOne(const ADDRINFOW& ai, Clock::time_point deadline) {
  // Not inheritable: the gateway the wizard starts next must not hold it.
  UniqueSocket s(WSASocketW(ai.ai_family, ai.ai_socktype, ai.ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!s) return Fail(LastSocketError("WSASocketW"));
  u_long nonBlocking = 1;
  if (ioctlsocket(s.get(), FIONBIO, &nonBlocking) != 0) return Fail(LastSocketError("ioctlsocket"));
  // On a non-blocking socket connect normally fails at once with WSAEWOULDBLOCK, which means it is
  // under way; any other error is final.
  if (connect(s.get(), ai.ai_addr, static_cast<int>(ai.ai_addrlen)) == 0) return Ok();
  if (WSAGetLastError() != WSAEWOULDBLOCK) return Fail(LastSocketError("connect"));
  // Rounding up keeps a remainder under one microsecond from becoming zero and counting as a
  // timeout. With 2.5 s left this is 2,500,000, split below into tv_sec 2 and tv_usec 500,000.
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return Fail(SysError("connect", WSAETIMEDOUT));
  timeval tv{};
  tv.tv_sec = static_cast<long>(left.count() / 1'000'000);
  tv.tv_usec = static_cast<long>(left.count() % 1'000'000);
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s.get(), &writable);
  // Winsock reports a failed connect through the except set, not the writable one; without it a
  // refusal would look like a timeout.
  FD_SET(s.get(), &failed);
  const int n = select(0, nullptr, &writable, &failed, &tv);
  if (n == SOCKET_ERROR) return Fail(LastSocketError("select"));
  if (n == 0) return Fail(SysError("connect", WSAETIMEDOUT));
  if (FD_ISSET(s.get(), &failed)) {
    int soError = 0;
    int len = sizeof(soError);
    if (getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0) {
      return Fail(LastSocketError("getsockopt"));
    }
    return Fail(SysError("connect", soError != 0 ? soError : WSAECONNREFUSED));
  }
  return Ok();
}

}  // namespace

Status TryConnect(std::string_view address, Duration limit) {
  const auto deadline = Clock::now() + limit;
  Result<HostPort> hp = SplitHostPort(address);
  if (!hp) return Fail(hp.error());
  if (auto st = StartWinsock(); !st) return st;
  const std::wstring host = Widen(hp->host.empty() ? std::string("localhost") : hp->host);
  const std::wstring port = std::to_wstring(hp->port);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* raw = nullptr;
  if (const int rc = GetAddrInfoW(host.c_str(), port.c_str(), &hints, &raw); rc != 0) {
    return Fail(Errorf("conectar a %s: %w", address, SysError("GetAddrInfoW", rc)));
  }
  const std::unique_ptr<ADDRINFOW, AddrInfoFree> list(raw);
  // The first address's failure is the one worth reporting: later ones are
  // only fallbacks of the same name.
  std::optional<Error> first;
  // The addresses share one deadline: with a limit of 3 s, a first address refused after 1 s
  // leaves 2 s for the rest.
  for (const ADDRINFOW* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    Status st = ConnectOne(*ai, deadline);
    if (st) return Ok();
    if (!first) first = st.error();
  }
  if (!first) return Fail(Errorf("conectar a %s: nenhum endereço", address));
  return Fail(Errorf("conectar a %s: %w", address, *first));
}

}  // namespace kelvo::platform

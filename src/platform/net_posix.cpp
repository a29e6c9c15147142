/*
 * Resolves a name and tries a TCP connection to each of its addresses in turn until one succeeds,
 * closing each socket once its outcome is known. One steady-clock deadline, fixed before the name
 * is resolved, is shared by the attempts, so time spent on resolving or on an early address is
 * taken from the later ones.
 */
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

#include "base/format.h"
#include "platform/net.h"
#include "platform/resolver_text_posix.h"
#include "platform/sys_error.h"
#include "platform/unique_resource.h"

namespace kelvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct FdTraits {
  using Value = int;
  // Descriptor 0 is a valid one, so the empty value has to be negative.
  static Value Invalid() { return -1; }
  static void Close(Value fd) { ::close(fd); }
};
using UniqueFd = UniqueResource<FdTraits>;

struct AddrInfoFree {
  void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};

// An address is tried even when the deadline has passed: connect may answer at once, and the time
// is checked only when there is something to wait for.
Status ConnectOne(const addrinfo& ai, Clock::time_point deadline) {
  UniqueFd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (!fd) return Fail(LastSysError("socket"));
  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) == 0) return Ok();
  if (errno != EINPROGRESS) return Fail(LastSysError("connect"));
  while (true) {
    // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as a timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Fail(SysError("connect", ETIMEDOUT));
    pollfd p{fd.get(), POLLOUT, 0};
    // The cap of 60 s keeps the count within poll's int. When it runs out, or a signal interrupts
    // the wait, the loop goes round with the time left worked out anew.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
    if (n < 0 && errno != EINTR) return Fail(LastSysError("poll"));
    if (n > 0) break;
  }
  // A ready socket only means that the attempt is over; SO_ERROR tells whether it connected (0) or
  // why it did not, such as ECONNREFUSED.
  int soError = 0;
  socklen_t len = sizeof(soError);
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return Fail(LastSysError("getsockopt"));
  if (soError != 0) return Fail(SysError("connect", soError));
  return Ok();
}

}  // namespace

Error ResolverError(int code) {
  switch (code) {
    case EAI_NONAME: return Error::New("nome do servidor não resolvido");
    case EAI_AGAIN: return Error::New("falha temporária ao resolver o nome do servidor");
    case EAI_FAIL: return Error::New("falha ao resolver o nome do servidor");
    // glibc's own two (g++ always asks for them with _GNU_SOURCE).
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return Error::New("o nome do servidor não tem endereço");
    case EAI_MEMORY: return Error::New("memória insuficiente");
    case EAI_SERVICE: return Error::New("porta inválida");
    default: return Errorf("getaddrinfo: %s", ::gai_strerror(code));
  }
}

Status TryConnect(std::string_view address, Duration limit) {
  const auto deadline = Clock::now() + limit;
  Result<HostPort> hp = SplitHostPort(address);
  if (!hp) return Fail(hp.error());
  const std::string host = hp->host.empty() ? "localhost" : hp->host;
  const std::string port = std::to_string(hp->port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a fixed socket type, the same address could be listed once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &raw); rc != 0) {
    // For this code the cause is in errno, not in the code itself.
    if (rc == EAI_SYSTEM) return Fail(Errorf("conectar a %s: %w", address, LastSysError("getaddrinfo")));
    return Fail(Errorf("conectar a %s: %w", address, ResolverError(rc)));
  }
  const std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  // The first address's failure is the one worth reporting: later ones are
  // only fallbacks of the same name.
  std::optional<Error> first;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    Status st = ConnectOne(*ai, deadline);
    if (st) return Ok();
    if (!first) first = st.error();
  }
  // Reached only when the list was empty, since a failed attempt sets first.
  if (!first) return Fail(Errorf("conectar a %s: nenhum endereço", address));
  return Fail(Errorf("conectar a %s: %w", address, *first));
}

}  // namespace kelvo::platform

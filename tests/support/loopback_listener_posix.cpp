/*
 * Implements the listener on POSIX sockets. Start binds and listens before it starts the thread,
 * so a client can connect as soon as it returns. The thread waits in steps of 20 ms, looks at the
 * stop flag between them and handles one connection at a time. The destructor sets the flag, joins
 * the thread and only then closes the socket, which the thread uses until it ends.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/format.h"
#include "platform/sys_error.h"
#include "support/loopback_listener.h"

namespace kelvo::testutil {

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::Start(const std::string& host, uint16_t port, std::string reply) {
  const bool v6 = host.find(':') != std::string::npos;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(platform::LastSysError("socket"));
  sockaddr_storage addr{};
  socklen_t len = 0;
  int ok = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ok = ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof(*a);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ok = ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof(*a);
  }
  // inet_pton returns 1 only for a valid address; malformed text gives 0 and sets no errno, hence
  // the message of its own.
  if (ok != 1) {
    ::close(fd);
    return Fail(Errorf("endereço inválido %q", host));
  }
  // A fixed port may still be held by connections of an earlier listener.
  const int one = 1;
  if (port != 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // getsockname writes the real address back into addr, which is how port 0 becomes the port the
  // system chose.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Taken before close, which could overwrite errno.
    Error e = platform::LastSysError("listen " + host);
    ::close(fd);
    return Fail(e);
  }
  const uint16_t bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                 : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  std::unique_ptr<LoopbackListener> l(new LoopbackListener(fd, host, bound));
  // Set before the thread starts, as Serve reads it without a lock.
  l->reply_ = std::move(reply);
  l->thread_ = std::thread([raw = l.get()] { raw->Serve(); });
  return l;
}

LoopbackListener::LoopbackListener(long long socket, std::string host, uint16_t port)
    : socket_(socket), host_(std::move(host)), port_(port) {}

LoopbackListener::~LoopbackListener() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(static_cast<int>(socket_));
}

void LoopbackListener::Serve() {
  const int fd = static_cast<int>(socket_);
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    if (!reply_.empty()) Answer(c);
    ::close(c);
  }
}

void LoopbackListener::Answer(long long connection) const {
  const int c = static_cast<int>(connection);
  // Five seconds for each recv, so a silent client does not hold up the join in the destructor for
  // good.
  timeval limit{5, 0};
  ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string request;
  char buf[1024];
  // Searches all the text so far, since the blank line may be split between two reads.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
  ::shutdown(c, SHUT_WR);
}

}  // namespace kelvo::testutil

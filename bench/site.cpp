/*
 * Serves the files below a root folder over HTTP on the loopback address. Start opens the port and
 * launches the accept thread, which gives each connection a worker; the worker answers one request
 * after another until the client leaves or a send fails. The threads and the destructor share
 * conns_ under mu_. The destructor shuts sockets down to wake the threads blocked on them, and
 * only then joins.
 */
#include "site.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvo::bench {
namespace {

bool SendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a client that has gone into an error return, where SIGPIPE would end the
    // whole benchmark.
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool SendFile(int sock, int file, off_t size) {
  off_t off = 0;
  while (off < size) {
    // sendfile advances off itself. A return of 0 means the file became shorter than the announced
    // length, so the connection is given up.
    const ssize_t n = ::sendfile(sock, file, &off, static_cast<size_t>(size - off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
  }
  return true;
}

// The request's path without its query, or "" when it is not a GET this
// site answers.
std::string RequestPath(const std::string& head) {
  if (!head.starts_with("GET ")) return "";
  const size_t end = head.find(' ', 4);
  if (end == std::string::npos) return "";
  std::string target = head.substr(4, end - 4);
  target = target.substr(0, target.find('?'));
  if (!target.starts_with("/") || target.find("..") != std::string::npos) return "";
  return target;
}

// Reads the next request's head into `head`, keeping what follows in `buf`;
// false when the client is gone.
bool ReadHead(int fd, std::string* buf, std::string* head) {
  char chunk[8192];
  size_t end;
  while ((end = buf->find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf->append(chunk, static_cast<size_t>(n));
  }
  *head = buf->substr(0, end);
  // The 4 is the blank line's "\r\n\r\n"; bytes after it may already belong to the next request.
  buf->erase(0, end + 4);
  return true;
}

}  // namespace

std::unique_ptr<StaticSite> StaticSite::Start(const std::string& root) {
  std::unique_ptr<StaticSite> site(new StaticSite());
  site->root_ = root;
  site->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (site->listen_fd_ < 0) return nullptr;
  // The port stays 0, so the system picks a free one, and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(site->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(site->listen_fd_, 64) != 0 ||
      ::getsockname(site->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return nullptr;
  }
  site->port_ = ntohs(addr.sin_port);
  site->acceptor_ = std::thread([s = site.get()] { s->AcceptLoop(); });
  return site;
}

StaticSite::~StaticSite() {
  stopping_ = true;
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended, nothing adds to conns_ or workers_ any more.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without holding mu_, because each worker takes it on its way out.
  for (std::thread& t : workers_) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string StaticSite::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StaticSite::AcceptLoop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu_);
    conns_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void StaticSite::Serve(int fd) {
  std::string buf;
  std::string head;
  while (ReadHead(fd, &buf, &head)) {
    const std::string path = RequestPath(head);
    const int file = path.empty() ? -1 : ::open((root_ + path).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (file >= 0) ::close(file);
      if (!SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")) break;
      continue;
    }
    const bool ok = SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                    std::to_string(st.st_size) + "\r\n\r\n") &&
                    SendFile(fd, file, st.st_size);
    ::close(file);
    if (!ok) break;
  }
  std::lock_guard lock(mu_);
  // Removal and close share one lock, so the destructor cannot shut down a descriptor number that
  // has since been reused.
  conns_.erase(std::remove(conns_.begin(), conns_.end(), fd), conns_.end());
  ::close(fd);
}

}  // namespace kelvo::bench

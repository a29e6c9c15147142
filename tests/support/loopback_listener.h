#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"

namespace kelvo::testutil {

// A TCP listener on a loopback address that accepts connections, on a
// thread of its own, until the object goes; then the port is closed. Each
// connection is closed at once, or, when a reply is given, once the request's
// headers have arrived and the reply has gone out in one write: a response
// whose every byte reaches the client together.
class LoopbackListener {
 public:
  // `host` is "127.0.0.1" or "::1"; port 0 lets the system pick a free one.
  static Result<std::unique_ptr<LoopbackListener>> Start(const std::string& host, uint16_t port = 0,
                                                         std::string reply = "");
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>" or "[::1]:<port>".
  std::string address() const;

 private:
  LoopbackListener(long long socket, std::string host, uint16_t port);
  void Serve();
  // Reads the request's headers from the connection, then sends reply_.
  void Answer(long long connection) const;

  long long socket_;
  std::string host_;
  uint16_t port_;
  std::string reply_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kelvo::testutil

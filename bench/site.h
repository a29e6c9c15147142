#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small static file server on 127.0.0.1 for the benchmarks: HTTP/1.1 with
// keep-alive, files sent with sendfile, so the site costs as little as a
// production web server and the figures show the client's own cost.
namespace kelvo::bench {

class StaticSite {
 public:
  // Serves the files below `root` on a free port; nullptr when the port
  // cannot be opened.
  static std::unique_ptr<StaticSite> Start(const std::string& root);
  ~StaticSite();
  StaticSite(const StaticSite&) = delete;
  StaticSite& operator=(const StaticSite&) = delete;

  // "http://127.0.0.1:<port>".
  std::string BaseURL() const;

 private:
  StaticSite() = default;
  void AcceptLoop();
  void Serve(int fd);

  std::string root_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
};

}  // namespace kelvo::bench

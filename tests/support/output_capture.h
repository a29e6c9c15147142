#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace kelvo::testutil {

// What a started test process wrote to its output and error pipes, filled by
// a reader thread of the platform's own.
struct OutputCapture {
  mutable std::mutex mu;
  std::string outText, errText;
  std::atomic<bool> stop{false};
  std::thread reader;

  // Ends the reader: output still in the pipes is read for at most `grace`;
  // a grandchild that keeps the pipes open must not hold the test forever.
  void StopReader(std::chrono::milliseconds grace) {
    if (!reader.joinable()) return;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    std::thread stopper([this, deadline] {
      while (!stop && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      stop = true;
    });
    reader.join();
    stop = true;
    stopper.join();
  }

  std::string Out() const {
    std::lock_guard lock(mu);
    return outText;
  }
  std::string Err() const {
    std::lock_guard lock(mu);
    return errText;
  }
};

}  // namespace kelvo::testutil

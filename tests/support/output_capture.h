#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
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
  // Set by the reader when it stopped with a pipe still open.
  std::atomic<bool> cut{false};
  std::thread reader;
  // The program, for the note about a cut.
  std::string program;

  // Ends the reader: output still in the pipes is read for at most `grace`;
  // a grandchild that keeps the pipes open must not hold the test forever.
  // Such a cut is noted on the test's own output, so that a comparison of
  // the captured text that fails next says why the text ends early.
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
    if (cut && grace.count() > 0) {
      std::fprintf(stderr,
                   "[test support] the output of %s is cut off: its pipes were still open %lld ms after it ended "
                   "(a process it started holds them)\n",
                   program.c_str(), static_cast<long long>(grace.count()));
    }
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

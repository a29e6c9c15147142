// Runs as the service named by its first argument. Its start waits until the
// file named by the second argument exists (a minute at most), so the
// service stays "start pending" for as long as the test needs; then it runs
// until it is asked to stop.
//   service-standin NAME HOLD-FILE
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "fs/file.h"
#include "svc/service.h"

namespace {

using namespace std::chrono_literals;

class HeldStart : public kelvo::svc::Handler {
 public:
  explicit HeldStart(std::string hold) : hold_(std::move(hold)) {}
  kelvo::Status Start(kelvo::svc::Service&) override {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!kelvo::platform::Lstat(hold_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return kelvo::Ok();
  }
  kelvo::Status Stop(kelvo::svc::Service&) override { return kelvo::Ok(); }

 private:
  std::string hold_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  kelvo::svc::Service service(kelvo::svc::Definition{.Name = argv[1]}, std::make_shared<HeldStart>(argv[2]));
  return service.Run() ? 0 : 1;
}

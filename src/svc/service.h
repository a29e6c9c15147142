#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kelvo::svc {

// A value of the option table: a flag, a number or a text.
using OptionValue = std::variant<bool, int64_t, std::string>;

// What the service manager is told about a service. Options understood:
// "StartType" ("automatic", "manual" or "disabled"), "DelayedAutoStart"
// (flag), "OnFailure" ("restart" or "noaction"), "OnFailureDelayDuration"
// (duration text) and "OnFailureResetPeriod" (seconds).
struct Definition {
  std::string Name;
  std::string DisplayName;
  std::string Description;
  std::vector<std::string> Arguments;
  // Empty means the running executable.
  std::string Executable;
  // Account the service runs as; empty means the local system account.
  std::string UserName;
  std::map<std::string, OptionValue> Options;
};

class Service;

// The work a service does. Start must return promptly; Stop is called once
// the service manager (or the console user) asks the service to end.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual Status Start(Service& s) = 0;
  virtual Status Stop(Service& s) = 0;
};

// The registered service's state, grouped: start pending counts as running;
// stop, pause and continue pending and paused count as stopped.
enum class State { kStopped, kRunning };

// Found (by identity) in every error about a service that is not registered.
extern const Error ErrNotInstalled;

// A service as the service-control library sees it: the definition and the
// handler run by Run. Control operations act on the service registered
// under the definition's name.
class Service {
 public:
  Service(Definition def, std::shared_ptr<Handler> handler);

  const Definition& definition() const { return def_; }

  // Runs the handler. Under the service manager: Start, report running, wait
  // for a stop or shutdown request, Stop, report stopped. In a console:
  // Start, wait for Ctrl+C (or the platform's equivalent), Stop.
  Status Run();

  // Asks the service manager to start the service; returns once the request
  // is accepted. A service that already runs is left alone.
  Status Start();
  // Asks the service to stop and waits until it reports stopped. A service
  // that is still starting (or changing its pause state) takes no stop yet:
  // the stop is sent again once it has settled, all within one limit, and
  // `refused`, when given, is called after each such refusal.
  Status Stop(const std::function<void()>& refused = {});
  // Stop followed by Start.
  Status Restart();
  // "start", "stop" or "restart"; any other action is an error.
  Status Control(std::string_view action);

  // The registered service's state; an error wrapping ErrNotInstalled when
  // no service of that name is registered. Needs no administrator rights.
  Result<State> Query() const;

  // Registers the service with the definition. Returns warnings about
  // optional settings the service manager refused (the registration itself
  // stands); a failure of a required setting removes the registration again.
  Result<std::vector<Error>> Register() const;
  // Removes the registration; the service must not be running for it to go
  // at once (the service manager deletes it when it stops).
  Status Remove() const;

 private:
  Definition def_;
  std::shared_ptr<Handler> handler_;
};

// True when the process was started by the service manager as the service
// `name`; decided once per process, by trying to connect to the service
// manager. False where the platform has no service manager.
bool RunningAsService(std::string_view name);

}  // namespace kelvo::svc

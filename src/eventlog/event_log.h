#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

// The events an administrator acts on, for the Windows Application log.
// The log file stays the full record; these are a few of its lines again,
// for Event Viewer, event forwarding and the monitoring agents that read
// the log.
namespace kelvo::eventlog {

// The event source, under EventLog\Application.
inline constexpr char kSource[] = "KelvoGateway";
inline constexpr char kSourceKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\KelvoGateway";

// Stable event ids: each has its text, with the fields as %1, %2, ..., in
// eventlog/messages.mc, compiled into the launcher. Never renumber one.
// Sixteen bits, as Event Viewer shows them.
enum class EventId : uint16_t {
  kServiceStarted = 1,     // launcher version
  kServiceStopped = 2,     //
  kGatewayStarted = 10,    // version
  kGatewayUpdated = 11,    // from, to, reason
  kRolledBack = 12,        // from, to, why
  kVersionRefused = 13,    // version, last error
  kChecksFailing = 20,     // error
  kChecksRecovered = 21,   //
  kLauncherOutdated = 30,  // this launcher's version
  kInstalled = 40,         // launcher version, launcher path
  kRemoved = 41,           //
};

enum class Level { kInformation, kWarning, kError };

// Every id the launcher reports, in ascending order, with the number of
// fields its text takes.
struct EventInfo {
  EventId id;
  int fields;
};
std::span<const EventInfo> AllEvents();

// Where events go. The service hands one to the supervisor; tests hand a
// recorder.
class Sink {
 public:
  virtual ~Sink() = default;
  // Reports one event. Never fails the caller: a sink that cannot write
  // says so once in the log file and then stays quiet.
  virtual void Report(EventId id, Level level, const std::vector<std::string>& fields) = 0;
};

// A sink that drops everything: a console `run`, the command line, tests
// that do not look.
std::shared_ptr<Sink> Discard();

// The Application log under kSource on Windows; elsewhere the same as
// Discard.
std::shared_ptr<Sink> OpenApplicationLog();

// Registers kSource for the launcher at `launcher` (EventMessageFile and
// TypesSupported under kSourceKey), so Event Viewer finds the texts.
Status RegisterSource(const std::string& launcher);
// Removes the registration; a source that is not registered is success.
Status UnregisterSource();

}  // namespace kelvo::eventlog

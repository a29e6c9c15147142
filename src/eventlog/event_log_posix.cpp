#include "eventlog/event_log.h"

namespace kelvo::eventlog {

// No system event log here: the log file and the journal (the service's
// standard error) carry everything already.
std::shared_ptr<Sink> OpenApplicationLog() { return Discard(); }

Status RegisterSource(const std::string&) { return Ok(); }
Status UnregisterSource() { return Ok(); }

}  // namespace kelvo::eventlog

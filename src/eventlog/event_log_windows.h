#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <span>

#include "eventlog/event_log.h"

namespace kelvo::eventlog {

// The two calls the Application log makes; a test replaces them to see a
// refusal (Wine records no events and refuses none). Empty fields mean the
// real calls.
struct ApplicationLogCalls {
  // RegisterEventSourceW(nullptr, source): a handle the sink deregisters
  // when it is done, or null with the thread's last error set.
  std::function<HANDLE(const wchar_t* source)> registerSource;
  // ReportEventW with no category, user or data: FALSE with the thread's
  // last error set when the event was not written.
  std::function<BOOL(HANDLE source, WORD type, DWORD id, std::span<const LPCWSTR> strings)> report;
};

// OpenApplicationLog with its calls replaced.
std::shared_ptr<Sink> OpenApplicationLogWith(ApplicationLogCalls calls);

}  // namespace kelvo::eventlog

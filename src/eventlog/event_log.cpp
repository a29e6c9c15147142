#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "eventlog/event_log.h"

namespace kelvo::eventlog {
namespace {

// The number of fields each event's text takes, -1 for a number that is no
// event. The switch has no default: an id added to EventId without its
// line here stops the build, and the list below is read from it.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
constexpr int fieldsOf(EventId id) {
  switch (id) {
    case EventId::kServiceStarted: return 1;
    case EventId::kServiceStopped: return 0;
    case EventId::kGatewayStarted: return 1;
    case EventId::kGatewayUpdated: return 3;
    case EventId::kRolledBack: return 3;
    case EventId::kVersionRefused: return 2;
    case EventId::kChecksFailing: return 1;
    case EventId::kChecksRecovered: return 0;
    case EventId::kLauncherOutdated: return 1;
    case EventId::kInstalled: return 2;
    case EventId::kRemoved: return 0;
  }
  return -1;
}
#pragma GCC diagnostic pop

using Raw = std::underlying_type_t<EventId>;
constexpr uint32_t kRawCount = uint32_t{std::numeric_limits<Raw>::max()} + 1;

// Every value of the id type is looked at, so no event can be left out.
constexpr size_t countEvents() {
  size_t n = 0;
  for (uint32_t raw = 0; raw < kRawCount; ++raw) n += fieldsOf(static_cast<EventId>(raw)) >= 0 ? 1 : 0;
  return n;
}

constexpr auto kEvents = [] {
  std::array<EventInfo, countEvents()> events{};
  size_t i = 0;
  for (uint32_t raw = 0; raw < kRawCount; ++raw) {
    const auto id = static_cast<EventId>(raw);
    if (const int fields = fieldsOf(id); fields >= 0) events[i++] = EventInfo{id, fields};
  }
  return events;
}();
static_assert(kEvents.size() == 11, "a new event also needs its text in messages.mc and its line in the README");

class DiscardSink : public Sink {
 public:
  void Report(EventId, Level, const std::vector<std::string>&) override {}
};

}  // namespace

std::span<const EventInfo> AllEvents() { return kEvents; }

std::shared_ptr<Sink> Discard() { return std::make_shared<DiscardSink>(); }

}  // namespace kelvo::eventlog

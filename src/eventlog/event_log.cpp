#include <array>

#include "eventlog/event_log.h"

namespace kelvo::eventlog {
namespace {

constexpr std::array<EventInfo, 11> kEvents{{
    {EventId::kServiceStarted, 1},
    {EventId::kServiceStopped, 0},
    {EventId::kGatewayStarted, 1},
    {EventId::kGatewayUpdated, 3},
    {EventId::kRolledBack, 3},
    {EventId::kVersionRefused, 2},
    {EventId::kChecksFailing, 1},
    {EventId::kChecksRecovered, 0},
    {EventId::kLauncherOutdated, 1},
    {EventId::kInstalled, 2},
    {EventId::kRemoved, 0},
}};

class DiscardSink : public Sink {
 public:
  void Report(EventId, Level, const std::vector<std::string>&) override {}
};

}  // namespace

std::span<const EventInfo> AllEvents() { return kEvents; }

std::shared_ptr<Sink> Discard() { return std::make_shared<DiscardSink>(); }

}  // namespace kelvo::eventlog

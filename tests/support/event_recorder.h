#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "eventlog/event_log.h"

namespace kelvo::testutil {

// Every report passes as many fields as its event's text takes: the
// Windows test holds the compiled texts to the same counts.
inline void ExpectFieldsOf(eventlog::EventId id, const std::vector<std::string>& fields) {
  const auto all = eventlog::AllEvents();
  const auto info = std::find_if(all.begin(), all.end(), [id](const eventlog::EventInfo& e) { return e.id == id; });
  if (info == all.end()) {
    ADD_FAILURE() << "event " << static_cast<uint32_t>(id) << " is not in eventlog::AllEvents()";
    return;
  }
  EXPECT_EQ(static_cast<int>(fields.size()), info->fields) << "fields of event " << static_cast<uint32_t>(id);
}

// The Event Log as the launcher writes it, one "<id> <level> <fields>"
// line per event, fields joined by "|".
class EventRecorder : public eventlog::Sink {
 public:
  void Report(eventlog::EventId id, eventlog::Level level, const std::vector<std::string>& fields) override {
    ExpectFieldsOf(id, fields);
    static constexpr const char* kLevels[] = {"info", "aviso", "erro"};
    std::string line = std::to_string(static_cast<uint32_t>(id)) + " " + kLevels[static_cast<int>(level)];
    for (size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? " " : "|") + fields[i];
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // How many events begin with `prefix`.
  int Count(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const std::string& l : lines_) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace kelvo::testutil

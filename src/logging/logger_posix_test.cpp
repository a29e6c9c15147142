#include <time.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "logging/logger.h"
#include "support/scoped_env.h"

namespace kelvo::logging {
namespace {

class StringWriter : public Writer {
 public:
  WriteResult Write(std::string_view data) override {
    text += data;
    return {data.size(), std::nullopt};
  }
  std::string text;
};

// A machine in UTC cannot tell local time from UTC, so the test runs in a
// zone of its own: a rule-based TZ text, which needs no zone database.
class LoggerLocalTime : public ::testing::Test {
 protected:
  LoggerLocalTime() { tzset(); }

  // Destroyed after tz_ has put TZ back, so the C library rereads it.
  struct TzSync {
    ~TzSync() { tzset(); }
  } sync_;
  testutil::ScopedEnv tz_{"TZ", "BRT3"};
};

TEST_F(LoggerLocalTime, StampsRecordsWithTheLocalTimeOfItsClock) {
  auto out = std::make_shared<StringWriter>();
  // 2026-12-14T05:37:00.123456789Z, handed over in UTC.
  Logger log(out, Level::kInfo, [] { return Instant::FromUnix(1797226620, 123456789).UTC(); });
  log.Info("x");
  EXPECT_EQ(out->text, "time=2026-12-14T02:37:00.123-03:00 level=INFO msg=x\n");
}

}  // namespace
}  // namespace kelvo::logging

#include <time.h>

#include <gtest/gtest.h>

#include "base/instant.h"
#include "platform/localtime.h"
#include "support/scoped_env.h"

namespace kelvo::platform {
namespace {

// Runs with a rule-based TZ text, which needs no zone database on the machine.
class LocalTimeTest : public ::testing::Test {
 protected:
  explicit LocalTimeTest(const char* tz = "EST5EDT,M3.2.0,M11.1.0") : tz_("TZ", tz) { tzset(); }

  // Destroyed after tz_ has put TZ back, so the C library rereads it.
  struct TzSync {
    ~TzSync() { tzset(); }
  } sync_;
  testutil::ScopedEnv tz_;
};

Instant At(std::string_view text) { return ParseRFC3339(text).value(); }

TEST_F(LocalTimeTest, OffsetFollowsDaylightSaving) {
  struct Case {
    const char* utc;
    int offset;
  };
  const Case cases[] = {
      {"2026-01-15T12:00:00Z", -5 * 3600},
      {"2026-07-15T12:00:00Z", -4 * 3600},
      {"2026-03-08T06:59:59Z", -5 * 3600},
      {"2026-03-08T07:00:00Z", -4 * 3600},
      {"2026-11-01T05:59:59Z", -4 * 3600},
      {"2026-11-01T06:00:00Z", -5 * 3600},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalOffsetAt(At(c.utc).Unix()), c.offset) << c.utc;
  EXPECT_EQ(FormatRFC3339(At("2026-12-14T07:37:00Z").In(LocalZone())), "2026-12-14T02:37:00-05:00");
}

TEST_F(LocalTimeTest, LocalCalendarFieldsToInstant) {
  struct Case {
    CivilTime local;
    const char* want;
  };
  const Case cases[] = {
      {{2026, 12, 14, 2, 37, 0, 0}, "2026-12-14T02:37:00-05:00"},
      {{2026, 7, 1, 3, 0, 0, 0}, "2026-07-01T03:00:00-04:00"},
      // 02:30 does not exist on the spring-forward night; it lands an hour on.
      {{2026, 3, 8, 2, 30, 0, 0}, "2026-03-08T03:30:00-04:00"},
      // 01:30 happens twice on the fall-back night; the first one is taken.
      {{2026, 11, 1, 1, 30, 0, 0}, "2026-11-01T01:30:00-04:00"},
      // Fields past their range carry over into the next day.
      {{2026, 12, 31, 26, 0, 0, 0}, "2027-01-01T02:00:00-05:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRFC3339(Instant::FromCivil(c.local, LocalZone())), c.want) << c.want;
}

class EastOfUtcTest : public LocalTimeTest {
 protected:
  EastOfUtcTest() : LocalTimeTest("IST-5:30") {}
};

TEST_F(EastOfUtcTest, PositiveOffset) {
  EXPECT_EQ(LocalOffsetAt(0), 19800);
  EXPECT_EQ(FormatRFC3339(Instant::FromUnix(0).In(LocalZone())), "1970-01-01T05:30:00+05:30");
}

}  // namespace
}  // namespace kelvo::platform

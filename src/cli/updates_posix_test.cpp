/*
 * Checks fmtLocal against exact texts by fixing the process's time zone through TZ.
 */
#include <time.h>

#include <gtest/gtest.h>

#include "cli/updates.h"
#include "support/scoped_env.h"

namespace kelvo::app {
namespace {

// A rule-based TZ text needs no zone database on the machine.
class FmtLocalInZone : public ::testing::Test {
 protected:
  FmtLocalInZone() { tzset(); }
  // sync_ is declared before tz_ and so destroyed after it: tzset() then rereads TZ once the
  // ScopedEnv is gone.
  struct TzSync {
    ~TzSync() { tzset(); }
  } sync_;
  // POSIX offsets count westwards, so BRT3 is three hours behind UTC.
  testutil::ScopedEnv tz_{"TZ", "BRT3"};
};

TEST_F(FmtLocalInZone, DayMonthYearAndTime) {
  struct Case {
    std::string utc;
    std::string want;
  };
  const Case cases[] = {
      {"2026-12-14T05:37:00Z", "14/12/2026 02:37:00"},
      {"2027-01-01T02:59:59Z", "31/12/2026 23:59:59"},
      {"2026-03-04T08:06:07.999Z", "04/03/2026 05:06:07"},
      {"0999-05-06T12:00:00Z", "06/05/0999 09:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmtLocal(ParseRFC3339(c.utc).value()), c.want) << c.utc;
}

}  // namespace
}  // namespace kelvo::app

#include "supervisor/schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace kelvo::launcher {
namespace {

using std::chrono::minutes;

// The tables are kept in a fixed zone, so they read the same on any
// machine; the zone's rules are the clock-change test's.
int Brasilia(int64_t) { return -3 * 3600; }

// EST5EDT in 2026: daylight time from 2026-03-08T07:00:00Z to
// 2026-11-01T06:00:00Z.
int NewYork2026(int64_t unix) { return unix >= 1772953200 && unix < 1793512800 ? -4 * 3600 : -5 * 3600; }

Instant Local(int64_t y, int mo, int d, int h, int mi, int s = 0) {
  return Instant::FromCivil(CivilTime{y, mo, d, h, mi, s, 0}, Brasilia);
}

std::string Text(const Instant& t) { return FormatRFC3339(t.In(Brasilia)); }

TEST(Nightly, OffsetIsFnv1aModulo180) {
  struct Case {
    const char* id;
    int minutes;
  };
  // "" hashes to the offset basis itself: 2166136261 mod 180 = 61.
  const Case cases[] = {{"", 61}, {"a", 0xe40c292cu % 180}, {"0123456789abcdef0123456789abcdef", -1}};
  for (const Case& c : cases) {
    const Duration got = nightlyOffset(c.id);
    EXPECT_GE(got, minutes(0)) << c.id;
    EXPECT_LT(got, minutes(180)) << c.id;
    if (c.minutes >= 0) {
      EXPECT_EQ(got, minutes(c.minutes)) << c.id;
    }
  }
}

// With the empty id the night's instant is 03:01.
TEST(Nightly, NextAndRetryAcrossDaysMonthsAndYears) {
  struct Case {
    const char* what;
    Instant t;
    Instant next, retry;
  };
  const Case cases[] = {
      {"before the window", Local(2026, 12, 14, 1, 0), Local(2026, 12, 14, 3, 1), Local(2026, 12, 14, 3, 1)},
      {"exactly at the instant", Local(2026, 12, 14, 3, 1), Local(2026, 12, 15, 3, 1), Local(2026, 12, 14, 3, 31)},
      {"inside the window", Local(2026, 12, 14, 5, 20), Local(2026, 12, 15, 3, 1), Local(2026, 12, 14, 5, 50)},
      {"retry would pass 05:59", Local(2026, 12, 14, 5, 40), Local(2026, 12, 15, 3, 1), Local(2026, 12, 15, 3, 1)},
      {"retry lands on 05:59", Local(2026, 12, 14, 5, 29), Local(2026, 12, 15, 3, 1), Local(2026, 12, 14, 5, 59)},
      {"month end", Local(2026, 4, 30, 12, 0), Local(2026, 5, 1, 3, 1), Local(2026, 5, 1, 3, 1)},
      {"year end", Local(2026, 12, 31, 23, 59, 59), Local(2027, 1, 1, 3, 1), Local(2027, 1, 1, 3, 1)},
      {"leap day", Local(2028, 2, 28, 4, 0), Local(2028, 2, 29, 3, 1), Local(2028, 2, 28, 4, 30)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(nextNightly(c.t, "", Brasilia)), Text(c.next)) << c.what;
    EXPECT_EQ(Text(nightlyRetry(c.t, "", Brasilia)), Text(c.retry)) << c.what;
  }
}

// Pinned: a change of the hash would move installations between buckets in
// the middle of a rollout.
TEST(RolloutBucket, FixedPerInstallationID) {
  struct Case {
    const char* id;
    int bucket;
  };
  const Case cases[] = {{"", 41}, {"0123456789abcdef0123456789abcdef", 1}, {"ABCDEF0123456789ABCDEF0123456789", 38}};
  for (const Case& c : cases) {
    EXPECT_EQ(rolloutBucket(c.id), c.bucket) << c.id;
    EXPECT_EQ(rolloutBucket(c.id), rolloutBucket(std::string(c.id))) << c.id;
  }
}

// Over many installation ids: every bucket is about as full as the others,
// a rollout of P percent reaches about P percent of them, and those are not
// the ones that check earliest in the night.
TEST(RolloutBucket, SpreadsEvenlyAndApartFromTheNightlyMinute) {
  constexpr int kIDs = 20000;
  std::array<int, 100> perBucket{};
  int earlyAndFirst = 0;
  std::vector<int> buckets;
  buckets.reserve(kIDs);
  for (int i = 0; i < kIDs; ++i) {
    // Ids as ensureInstallID makes them: 32 lower-case hexadecimal digits.
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(i) * 0x9e3779b97f4a7c15ull,
                  static_cast<unsigned long long>(i));
    const int b = rolloutBucket(id);
    ASSERT_GE(b, 0);
    ASSERT_LT(b, 100);
    ++perBucket[static_cast<size_t>(b)];
    buckets.push_back(b);
    if (b < 10 && nightlyOffset(id) < minutes(18)) ++earlyAndFirst;
  }
  // 200 expected per bucket; a standard deviation is about 14.
  for (size_t b = 0; b < perBucket.size(); ++b) {
    EXPECT_GT(perBucket[b], 130) << "bucket " << b;
    EXPECT_LT(perBucket[b], 270) << "bucket " << b;
  }
  for (const int percent : {1, 5, 10, 25, 50, 90, 100}) {
    const auto reached = std::count_if(buckets.begin(), buckets.end(), [&](int b) { return b < percent; });
    EXPECT_NEAR(static_cast<double>(reached) / kIDs, percent / 100.0, 0.01) << percent << "%";
  }
  // The first tenth of a rollout and the first tenth of the night overlap
  // in about 1% of ids when the two are independent (10% if they lined up).
  EXPECT_GT(earlyAndFirst, kIDs / 100 / 2);
  EXPECT_LT(earlyAndFirst, kIDs / 100 * 2);
}

TEST(NextCheck, EarliestOfTheSetInstants) {
  const Instant nightly = Local(2026, 12, 15, 3, 1);
  const Instant early = Local(2026, 12, 14, 20, 0);
  const Instant earlier = Local(2026, 12, 14, 19, 0);
  const Instant late = Local(2026, 12, 16, 0, 0);
  const Instant none;
  struct Case {
    const char* what;
    Instant retry, checkRetry, want;
  };
  const Case cases[] = {
      {"only the nightly", none, none, nightly},
      {"no-version retry earlier", early, none, early},
      {"check retry earlier", none, early, early},
      {"the earlier of both", early, earlier, earlier},
      {"a later retry does not count", late, none, nightly},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(nextCheck(nightly, c.retry, c.checkRetry)), Text(c.want)) << c.what;
  EXPECT_TRUE(nextCheck(none, none, none).IsZero());
}

TEST(Nightly, InstantsOnClockChangeNights) {
  struct Case {
    const char* t;
    const char* next;
  };
  // Offset of the empty id: 61 min after 02:00.
  const Case cases[] = {
      // 02:00 does not exist on the spring-forward night: the day's 02:00
      // resolves an hour on and the offset is added to it.
      {"2026-03-08T01:00:00-05:00", "2026-03-08T04:01:00-04:00"},
      {"2026-03-07T12:00:00-05:00", "2026-03-08T04:01:00-04:00"},
      // 02:00 exists once on the fall-back night (after 01:59 EDT comes 01:00 EST).
      {"2026-11-01T00:30:00-04:00", "2026-11-01T03:01:00-05:00"},
      {"2026-10-31T23:00:00-04:00", "2026-11-01T03:01:00-05:00"},
  };
  for (const Case& c : cases) {
    const Instant t = ParseRFC3339(c.t).value();
    EXPECT_EQ(FormatRFC3339(nextNightly(t, "", NewYork2026)), c.next) << c.t;
  }
}

}  // namespace
}  // namespace kelvo::launcher

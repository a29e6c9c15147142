#include "base/instant.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelvo {
namespace {

TEST(Instant, ZeroValue) {
  const Instant zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatRFC3339(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.Unix(), -62135596800);
  EXPECT_TRUE(zero.In(-3 * 3600).IsZero()) << "the offset shown does not change the moment";
  EXPECT_FALSE(zero.Add(Duration(1)).IsZero());
  EXPECT_FALSE(Instant::FromUnix(0).IsZero());
  auto parsed = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->IsZero());
}

TEST(Instant, ParseAndFormatRoundTrip) {
  struct Case {
    std::string in;
    int64_t unix;
    int32_t nanos;
    int offset;
    std::string out;  // FormatRFC3339 of the parsed value
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0, "1970-01-01T00:00:00Z"},
      {"2026-12-14T02:37:00-03:00", 1797226620, 0, -10800, "2026-12-14T02:37:00-03:00"},
      {"2026-12-14T05:37:00+00:00", 1797226620, 0, 0, "2026-12-14T05:37:00Z"},
      {"2026-12-14T05:37:00.500Z", 1797226620, 500000000, 0, "2026-12-14T05:37:00.5Z"},
      {"2026-12-14T05:37:00.000Z", 1797226620, 0, 0, "2026-12-14T05:37:00Z"},
      {"2026-12-14T05:37:00.123456789Z", 1797226620, 123456789, 0, "2026-12-14T05:37:00.123456789Z"},
      {"2026-12-14T05:37:00.1234567891Z", 1797226620, 123456789, 0, "2026-12-14T05:37:00.123456789Z"},
      {"2026-12-14T05:37:00.000000001Z", 1797226620, 1, 0, "2026-12-14T05:37:00.000000001Z"},
      // Year boundaries: the local date is still the old year while UTC is in
      // the new one, and the other way round.
      {"2026-12-31T23:30:00-01:00", 1798763400, 0, -3600, "2026-12-31T23:30:00-01:00"},
      {"2027-01-01T00:30:00+05:30", 1798743600, 0, 19800, "2027-01-01T00:30:00+05:30"},
      {"2024-02-29T12:00:00Z", 1709208000, 0, 0, "2024-02-29T12:00:00Z"},
      {"1969-12-31T23:59:59.5Z", -1, 500000000, 0, "1969-12-31T23:59:59.5Z"},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0, "9999-12-31T23:59:59Z"},
      {"2026-06-01T10:00:00-00:30", 1780309800, 0, -1800, "2026-06-01T10:00:00-00:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->Unix(), c.unix);
    EXPECT_EQ(t->Nanosecond(), c.nanos);
    EXPECT_EQ(t->offset_seconds(), c.offset);
    EXPECT_EQ(FormatRFC3339(*t), c.out);
  }
}

TEST(Instant, ParseRejects) {
  const char* cases[] = {
      "",
      "2026-12-14",
      "2026-12-14T02:37:00",         // no zone
      "2026-12-14 02:37:00Z",        // blank instead of T
      "2026-12-14t02:37:00z",        // lower case
      "2026-13-01T00:00:00Z",        // month 13
      "2026-00-01T00:00:00Z",        // month 0
      "2026-02-29T00:00:00Z",        // not a leap year
      "2026-04-31T00:00:00Z",        // April has 30 days
      "2026-12-14T24:00:00Z",        // hour 24
      "2026-12-14T23:60:00Z",        // minute 60
      "2026-12-14T23:59:60Z",        // leap second
      "2026-12-14T02:37:00.Z",       // empty fraction
      "2026-12-14T02:37:00+3:00",    // short offset
      "2026-12-14T02:37:00+03:60",   // offset minutes
      "2026-12-14T02:37:00+24:00",   // offset hours
      "2026-12-14T02:37:00+0300",    // offset without colon
      "2026-12-14T02:37:00Z ",       // trailing blank
      " 2026-12-14T02:37:00Z",       // leading blank
      "26-12-14T02:37:00Z",          // two-digit year
      "+2026-12-14T02:37:00Z",
  };
  for (const char* c : cases) {
    auto t = ParseRFC3339(c);
    EXPECT_FALSE(t) << c;
    if (!t) {
      EXPECT_NE(t.error().message().find("instante RFC 3339 inválido"), std::string::npos);
    }
  }
}

TEST(Instant, OffsetsAndConversion) {
  auto t = ParseRFC3339("2026-12-31T22:00:00-03:00");
  ASSERT_TRUE(t);
  const Instant utc = t->UTC();
  EXPECT_EQ(FormatRFC3339(utc), "2027-01-01T01:00:00Z");
  EXPECT_EQ(utc, *t) << "same moment, different offset";
  EXPECT_EQ(utc.Civil().year, 2027);
  EXPECT_EQ(t->Civil().year, 2026);
  EXPECT_EQ(FormatRFC3339(utc.In(-3 * 3600)), "2026-12-31T22:00:00-03:00");
  // An offset with seconds (historic zones) is shown to the minute.
  EXPECT_EQ(FormatRFC3339(Instant::FromUnix(0).In(-(3 * 3600 + 6 * 60 + 28))), "1969-12-31T20:53:32-03:06");
}

TEST(Instant, MillisFormat) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"2026-12-14T02:37:00Z", "2026-12-14T02:37:00.000Z"},
      {"2026-12-14T02:37:00.5-03:00", "2026-12-14T02:37:00.500-03:00"},
      {"2026-12-14T02:37:00.123999Z", "2026-12-14T02:37:00.123Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t);
    EXPECT_EQ(FormatRFC3339Millis(*t), c.want);
  }
}

TEST(Instant, ArithmeticAndOrder) {
  const Instant a = Instant::FromUnix(100, 900000000);
  const Instant b = a.Add(Duration(200000000));
  EXPECT_EQ(b.Unix(), 101);
  EXPECT_EQ(b.Nanosecond(), 100000000);
  EXPECT_EQ(b.Sub(a), Duration(200000000));
  EXPECT_EQ(a.Sub(b), Duration(-200000000));
  EXPECT_LT(a, b);
  EXPECT_EQ(a.Add(Duration(-1000000000)).Unix(), 99);
  EXPECT_EQ(b.TruncateToSecond(), Instant::FromUnix(101));
  EXPECT_EQ(Instant::FromUnix(5, -1).Unix(), 4);
  EXPECT_EQ(Instant::FromUnix(5, -1).Nanosecond(), 999999999);
  // Far apart instants saturate instead of overflowing.
  const Instant far = Instant::FromUnix(int64_t{1} << 40);
  EXPECT_EQ(far.Sub(Instant()), Duration::max());
  EXPECT_EQ(Instant().Sub(far), Duration::min());
  EXPECT_EQ(a.In(3600).Add(Duration(0)).offset_seconds(), 3600) << "Add keeps the offset";
}

TEST(Instant, CivilFieldsCarryOver) {
  CivilTime c;
  c.year = 2026;
  c.month = 12;
  c.day = 31;
  c.hour = 23;
  c.minute = 59;
  c.second = 60;  // one past the last second of the year
  EXPECT_EQ(FormatRFC3339(Instant::FromCivil(c, 0)), "2027-01-01T00:00:00Z");
  c = CivilTime{2026, 13, 1, 2, 30, 0, 0};
  EXPECT_EQ(FormatRFC3339(Instant::FromCivil(c, -10800)), "2027-01-01T02:30:00-03:00");
  c = CivilTime{2026, 3, 0, 0, 0, 0, 0};
  EXPECT_EQ(FormatRFC3339(Instant::FromCivil(c, 0)), "2026-02-28T00:00:00Z");
}

// -03:00 until 2026-10-18T03:00:00Z, -02:00 from then on: local midnight
// jumps to 01:00, as Brazil's daylight time once began.
int Shifting(int64_t unix) { return unix >= 1792292400 ? -7200 : -10800; }

TEST(Instant, CivilTimeInAZone) {
  struct Case {
    CivilTime local;
    const char* want;
  };
  const Case cases[] = {
      {{2026, 10, 17, 23, 30, 0, 0}, "2026-10-17T23:30:00-03:00"},
      {{2026, 10, 18, 1, 30, 0, 0}, "2026-10-18T01:30:00-02:00"},
      // Skipped by the change: resolves to a moment next to the gap.
      {{2026, 10, 18, 0, 30, 0, 0}, "2026-10-18T01:30:00-02:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRFC3339(Instant::FromCivil(c.local, Shifting)), c.want) << c.want;
  // The same moment, shown in the offset the zone gives it.
  const Instant t = ParseRFC3339("2026-10-18T02:59:59Z").value();
  EXPECT_EQ(FormatRFC3339(t.In(Shifting)), "2026-10-17T23:59:59-03:00");
  EXPECT_EQ(FormatRFC3339(t.Add(std::chrono::seconds(1)).In(Shifting)), "2026-10-18T01:00:00-02:00");
  EXPECT_EQ(t.In(Shifting), t);
}

}  // namespace
}  // namespace kelvo

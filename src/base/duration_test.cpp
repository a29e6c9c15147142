/*
 * Pins down duration parsing and formatting with tables of texts and values, then joins the two in
 * a round trip. The ends of the signed 64-bit range appear in each test, because the negative side
 * reaches one nanosecond further than the positive and the code works on unsigned magnitudes up to
 * 2^63.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelvo {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr Duration kMax{std::numeric_limits<int64_t>::max()};
constexpr Duration kMin{std::numeric_limits<int64_t>::min()};

// Several rows guard precision. 9007199254740993 is 2^53 + 1, which a double cannot hold, so whole
// numbers must stay in integer arithmetic. The fraction 0.830103483285477580700 has 21 digits: the
// first 19 fit in 63 bits and the last two are consumed without effect.
TEST(ParseDuration, AcceptedTexts) {
  struct Case {
    const char* text;
    Duration want;
  };
  const Case cases[] = {
      {"0", Duration::zero()},
      {"-0", Duration::zero()},
      {"+0", Duration::zero()},
      {"0s", Duration::zero()},
      {"5s", seconds(5)},
      {"+5s", seconds(5)},
      {"-5s", seconds(-5)},
      {"1478s", seconds(1478)},
      {"5.6s", milliseconds(5600)},
      {"5.s", seconds(5)},
      {".5s", milliseconds(500)},
      {"1.004s", milliseconds(1004)},
      {"100.00100s", seconds(100) + milliseconds(1)},
      {"10ns", nanoseconds(10)},
      {"11us", microseconds(11)},
      {"12\xC2\xB5s", microseconds(12)},
      {"12\xCE\xBCs", microseconds(12)},
      {"13ms", milliseconds(13)},
      {"15m", minutes(15)},
      {"16h", hours(16)},
      {"3h30m", hours(3) + minutes(30)},
      {"1m30s", seconds(90)},
      {"10.5s4m", minutes(4) + milliseconds(10500)},
      {"-2m3.4s", -(minutes(2) + milliseconds(3400))},
      {"1h2m3s4ms5us6ns", hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + nanoseconds(6)},
      {"0.3333333333333333333h", minutes(20)},
      {"0.830103483285477580700h", minutes(49) + seconds(48) + nanoseconds(372539827)},
      {"9007199254740993ns", nanoseconds((int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"-9223372036s854ms775us808ns", kMin},
      {"-9223372036854775808ns", kMin},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const auto& c : cases) {
    const auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    // Comparing counts makes a failure print plain nanoseconds.
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

// The texts fail at different steps. "1s " reads "s " as its unit, "1.5.s" has no unit name before
// the second point, and "3000000h" is refused before multiplying, as 2^63 ns is about 2562047
// hours.
TEST(ParseDuration, RejectedTexts) {
  const char* cases[] = {
      "",
      "3",        // a number needs a unit
      "-",
      "s",
      ".",
      "-.",
      ".s",
      "+.s",
      "1d",       // no day unit
      "1S",       // units are lower case
      " 1s",
      "1s ",
      "1.5.s",
      "\x85\x85",
      "5s\xff",
      "9223372036854775808ns",      // one past the largest value
      "9223372036854775.808us",
      "-9223372036854775809ns",
      "3000000h",
      "9223372036s854ms775us808ns",
  };
  for (const char* text : cases) EXPECT_FALSE(ParseDuration(text).has_value()) << '"' << text << '"';
}

// From one second up, lower units stay even when zero, as in "2h0m0s". The fraction loses its
// trailing zeros but keeps leading ones, so one nanosecond after 8 minutes is "8m0.000000001s".
TEST(FormatDuration, Texts) {
  struct Case {
    Duration d;
    const char* want;
  };
  const Case cases[] = {
      {Duration::zero(), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(1100), "1.1\xC2\xB5s"},
      {microseconds(2200), "2.2ms"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(3300), "3.3s"},
      {seconds(45), "45s"},
      {minutes(1), "1m0s"},
      {seconds(90), "1m30s"},
      {hours(2), "2h0m0s"},
      {minutes(4) + seconds(5), "4m5s"},
      {minutes(4) + milliseconds(5001), "4m5.001s"},
      {hours(5) + minutes(6) + milliseconds(7001), "5h6m7.001s"},
      {minutes(8) + nanoseconds(1), "8m0.000000001s"},
      {milliseconds(-1500), "-1.5s"},
      {-minutes(1), "-1m0s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

// The first three values use the ns, µs and ms branches, the rest the branch for a second or more.
// 61 minutes plus 3 ns becomes "1h1m0.000000003s", and kMin checks that the sign is handled for a
// magnitude with no positive counterpart.
TEST(FormatDuration, ParsesBackToTheSameValue) {
  const Duration values[] = {nanoseconds(7),      microseconds(999),  milliseconds(1),
                             seconds(59),         minutes(61) + nanoseconds(3),
                             -hours(25),          kMax,               kMin};
  for (Duration d : values) {
    const auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back.has_value()) << FormatDuration(d);
    EXPECT_EQ(back->count(), d.count());
  }
}

}  // namespace
}  // namespace kelvo

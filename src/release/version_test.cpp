/*
 * Checks version parsing, ordering and the small predicates with tables of texts and expected
 * results. Parsing is tested first for acceptance and then for the parsed fields; ordering is
 * tested through CompareVersions, in both directions. Failure messages pass odd texts through
 * Quote where a blank or control character could matter.
 */
#include "release/version.h"

#include <gtest/gtest.h>

#include "base/build_info.h"
#include "base/format.h"

namespace kelvo::update {
namespace {

TEST(ParseVersion, AcceptsAndRejects) {
  // "1.2.3-" is 6 bytes and the 58 letters bring it to 64, the longest text accepted; one more
  // letter must fail for its length alone.
  const std::string len64 = "1.2.3-" + std::string(58, 'a');
  ASSERT_EQ(len64.size(), 64u);
  struct Case {
    std::string text;
    bool ok;
  };
  // 18446744073709551615 is the largest 64-bit value, so the next number up must fail in whichever
  // field it stands. The last entry gives its length explicitly to keep the NUL byte in the
  // string: the third field is then "3" and NUL, which is not all digits.
  const Case cases[] = {
      {"1.2.3", true},
      {"0.0.0", true},
      {len64, true},
      {len64 + "b", false},
      {"18446744073709551615.0.0", true},
      {"18446744073709551616.0.0", false},
      {"0.18446744073709551616.0", false},
      {"0.0.99999999999999999999", false},
      {"1.2.3-0", true},
      {"1.2.3+001", true},
      {"1.2.3-rc-1", true},
      {"1.2.3-rc.1+build.5", true},
      {"1.2.3-01", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"1.2.3-", false},
      {"1.2.3-a..b", false},
      {"1.2.3-a.", false},
      {"1.2.3+", false},
      {"1.2.3+a+b", false},
      {"1.2.3+a..b", false},
      {"1.2.3-a_b", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"v1.2.3", false},
      {"1..3", false},
      {"+1.2.3", false},
      {"-1.2.3", false},
      {"1.2.+3", false},
      {"", false},
      {std::string("1.2.3\0", 6), false},
  };
  for (const auto& c : cases) {
    Result<Version> v = ParseVersion(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << Quote(c.text);
    // ValidVersion must agree with ParseVersion on each text.
    EXPECT_EQ(ValidVersion(c.text), c.ok) << Quote(c.text);
    if (!v) {
      // Compares the error itself as well as its message, so that callers may test for
      // ErrInvalidVersion directly.
      EXPECT_TRUE(v.error() == ErrInvalidVersion) << "returned unwrapped: " << Quote(c.text);
      EXPECT_EQ(v.error().message(), "versão inválida (esperado SemVer MAJOR.MINOR.PATCH[-pré][+build])");
    }
  }
}

TEST(ParseVersion, Fields) {
  struct Case {
    std::string text;
    uint64_t major, minor, patch;
    std::vector<std::string> pre;
    std::string build;
  };
  // The hyphen cases matter most: "rc-1" stays one identifier, and in "1.2.3-a+b-c.d" the hyphen
  // after '+' belongs to the build text, which is kept whole with its dots.
  const Case cases[] = {
      {"1.2.3", 1, 2, 3, {}, ""},
      {"18446744073709551615.0.7", UINT64_MAX, 0, 7, {}, ""},
      {"1.2.3-rc-1", 1, 2, 3, {"rc-1"}, ""},
      {"1.2.3-alpha.1.x-y", 1, 2, 3, {"alpha", "1", "x-y"}, ""},
      {"1.2.3+001", 1, 2, 3, {}, "001"},
      {"1.2.3-a+b-c.d", 1, 2, 3, {"a"}, "b-c.d"},
      {"1.2.3+ci-1", 1, 2, 3, {}, "ci-1"},
  };
  for (const auto& c : cases) {
    Result<Version> v = ParseVersion(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->Major, c.major) << c.text;
    EXPECT_EQ(v->Minor, c.minor) << c.text;
    EXPECT_EQ(v->Patch, c.patch) << c.text;
    EXPECT_EQ(v->Pre, c.pre) << c.text;
    EXPECT_EQ(v->Build, c.build) << c.text;
  }
}

// The chain runs from oldest to newest, so the expected result follows from the positions alone.
// Each entry is compared with every other and with itself, which also catches an order that holds
// for neighbours but not across the chain. "beta.2" before "beta.11" fails if numbers are compared
// as plain text.
TEST(CompareVersions, PrecedenceChain) {
  const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  const size_t n = std::size(chain);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(CompareVersions(chain[i], chain[j]), want) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(CompareVersions, Pairs) {
  struct Case {
    std::string a, b;
    int want;
  };
  // "B" comes before "a" because letters compare by byte value, 66 against 97. The long digit runs
  // cover both branches for numbers: equal lengths compared digit by digit, and 24 digits against
  // 23.
  const Case cases[] = {
      {"1.0.0+a", "1.0.0+b", 0},
      {"10.0.0-rc.1", "2.0.0", 1},
      {"1.10.0", "1.9.0", 1},
      {"1.0.10", "1.0.9", 1},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", 1},
      {"", "0.0.0", -1},
      {"0.0.0", "junk", 1},
      {"junk", "other junk", 0},
      {"", "", 0},
      {"1.0.0-B", "1.0.0-a", -1},
      {"1.0.0-1", "1.0.0-a", -1},
      {"1.0.0-a", "1.0.0-1", 1},
      // Numeric identifiers longer than 64 bits still compare as numbers.
      {"1.0.0-99999999999999999999999", "1.0.0-99999999999999999999998", 1},
      {"1.0.0-100000000000000000000000", "1.0.0-99999999999999999999999", 1},
      {"1.0.0-alpha.1", "1.0.0-alpha.1.0", -1},
      {"1.0.0-rc.1+x", "1.0.0-rc.1", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << Quote(c.a) << " vs " << Quote(c.b);
    // Swapping the sides must negate the result, and a 0 must stay 0.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << Quote(c.b) << " vs " << Quote(c.a);
  }
}

TEST(VersionPredicates, DirtyAndFolderNames) {
  struct Case {
    std::string text;
    bool dirty, dir;
  };
  // The two answers are independent: "1.2.3+dirty" is dirty but no folder name because of its '+',
  // and "1.2.3-DIRTY" is a folder name but not dirty, as case counts. "1.2.3-01.dirty" is neither:
  // the leading zero makes it invalid before "dirty" is looked for.
  const Case cases[] = {
      {"1.2.3-dirty", true, true},
      {"1.2.3-dirty.1", true, true},
      {"1.2.3-rc.dirty", true, true},
      {"1.2.3+ci.dirty", true, false},
      {"1.2.3+dirty", true, false},
      {"1.2.3-DIRTY", false, true},
      {"1.2.3-dirtyx", false, true},
      {"1.2.3+dirtyx.ci", false, false},
      {"1.2.3+build", false, false},
      {"1.2.3", false, true},
      {"1.2.3-rc-1", false, true},
      {"dirty", false, false},
      {"1.2.3-01.dirty", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDirtyBuild(c.text), c.dirty) << c.text;
    EXPECT_EQ(ValidVersionDir(c.text), c.dir) << c.text;
  }
}

TEST(Channels, ExactMembershipInOrder) {
  EXPECT_EQ(Channels, (std::vector<std::string>{"stable", "beta", "dev"}));
  for (const char* ok : {"stable", "beta", "dev"}) EXPECT_TRUE(ValidChannel(ok)) << ok;
  // Near misses show that names are neither trimmed nor folded to lower case.
  for (const char* bad : {"Stable", "STABLE", "", "stable ", "alpha", "dev\n"}) {
    EXPECT_FALSE(ValidChannel(bad)) << Quote(bad);
  }
}

TEST(UserAgent, VersionOrDevAndPlatform) {
  // Read from the build rather than written out, so the test holds on each platform it is built
  // for.
  const std::string platform = build::kPlatformKey;
  struct Case {
    std::string version, want;
  };
  const Case cases[] = {
      {"1.4.0", "kelvo-gateway-launcher/1.4.0 (" + platform + ")"},
      {"", "kelvo-gateway-launcher/dev (" + platform + ")"},
      {"not a version", "kelvo-gateway-launcher/dev (" + platform + ")"},
      {"1.4.0+abc.1", "kelvo-gateway-launcher/1.4.0+abc.1 (" + platform + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(UserAgent(c.version), c.want) << c.version;
}

}  // namespace
}  // namespace kelvo::update

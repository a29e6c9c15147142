/*
 * Tests that wrapped errors are found by identity, and that the formatter fills its verbs as
 * expected.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace kelvo {
namespace {

const Error kSentinel = Error::New("sentinela");

// Is has to pass through two layers here, while the text shows that each %w also prints the
// message of its cause.
TEST(Error, SentinelFoundThroughWrapping) {
  Error inner = Errorf("parte %s: %w", "v/a", kSentinel);
  Error outer = Errorf("%s: %w", "kelvo-gateway.exe", inner);
  EXPECT_TRUE(outer.Is(kSentinel));
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_EQ(outer.message(), "kelvo-gateway.exe: parte v/a: sentinela");
  EXPECT_FALSE(outer.Is(Error::New("sentinela"))) << "identity, not text, decides";
}

// Two %w verbs in one format give the error two causes, so the search must go beyond the first.
TEST(Error, TwoWrappedCausesAreBothFound) {
  const Error a = Error::New("a");
  const Error b = Error::New("b");
  Error both = Errorf("%w: %w", a, b);
  EXPECT_EQ(both.message(), "a: b");
  EXPECT_TRUE(both.Is(a));
  EXPECT_TRUE(both.Is(b));
}

// %v and %s print the message just as %w does but record no cause, so Is fails.
TEST(Error, VerbsWithoutWrapKeepNoCause) {
  const Error cause = Error::New("x");
  Error e = Errorf("%v and %s", cause, cause);
  EXPECT_EQ(e.message(), "x and x");
  EXPECT_FALSE(e.Is(cause));
}

// %q escapes quotes, control characters, invalid UTF-8 and the separator U+2028 but leaves 'ç'
// readable. A verb without an argument prints a marker in the text.
TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  };
  const std::vector<std::string> channels = {"stable", "beta", "dev"};
  const Case cases[] = {
      {Sprintf("%d bytes (máximo %d)", int64_t{-5}, 1048576u), "-5 bytes (máximo 1048576)"},
      {Sprintf("canal inválido %q (use %v)", "Stable", channels), "canal inválido \"Stable\" (use [stable beta dev])"},
      {Sprintf("%q", "a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\x01\""},
      {Sprintf("%q", "versões/ç"), "\"versões/ç\""},
      {Sprintf("%q", std::string("\xff", 1)), "\"\\xff\""},
      {Sprintf("%q", "\u2028"), "\"\\u2028\""},
      {Sprintf("100%% %s", "ok"), "100% ok"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%02d:%03d", 7, 5), "07:005"},
      {Sprintf("%x", std::string("\x01\xab", 2)), "01ab"},
      {Sprintf("%v", true), "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace kelvo

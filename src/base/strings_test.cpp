#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo {
namespace {

TEST(EqualFold, Table) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"KELVO_GATEWAY_HOME", "kelvo_gateway_home", true},
      {"Content-Length", "content-length", true},
      {"", "", true},
      {"abc", "abcd", false},
      // Only letters fold: bytes 32 apart that are not letters stay apart.
      {"@", "`", false},
      {"[", "{", false},
      {"_", "\x7f", false},
      // Bytes outside ASCII are compared as they are.
      {"\xc3\x87", "\xc3\xa7", false},
      {"\xc3\x87", "\xc3\x87", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

TEST(FirstNonBlank, TakesTheFirstCandidateLeftAfterTrimming) {
  struct Case {
    std::string option, env, stored;
    std::string want;
  };
  const Case cases[] = {
      {"dev", "beta", "stable", "dev"},
      {"", " beta\t", "stable", "beta"},
      {" \r\n\v\f", "", "beta", "beta"},
      {"", "", "", "fallback"},
      {" a b ", "", "", "a b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstNonBlank({c.option, c.env, c.stored, "fallback"}), c.want) << c.option << "|" << c.env;
  }
  EXPECT_EQ(FirstNonBlank({" ", ""}), "");
}

}  // namespace
}  // namespace kelvo

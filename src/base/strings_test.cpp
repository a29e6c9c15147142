#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo {
namespace {

TEST(EqualFoldAscii, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"HTTPS", "https", true},
      {"KELVO_GATEWAY_HOME", "kelvo_gateway_home", true},
      {"", "", true},
      {"http", "https", false},
      // Bytes 0x20 apart that are not letters: a fold by setting bit 5
      // would take them for the same character.
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      {"_", "\x7f", false},
      // Bytes past ASCII are compared as they are: "É" and "é" differ.
      {"\xc3\x89", "\xc3\xa9", false},
      {"\xc3\x87", "\xc3\x87", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFoldAscii(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(IsPortableNameChar, TakesTheSetAndNothingBesideIt) {
  for (char c : std::string_view("AZaz09._-")) EXPECT_TRUE(IsPortableNameChar(c)) << c;
  // The neighbours of each range, and characters an address or a path may
  // carry.
  for (char c : std::string_view(",^@[`{/:~+ %\\\x7f\x80\xff")) EXPECT_FALSE(IsPortableNameChar(c)) << c;
  EXPECT_FALSE(IsPortableNameChar('\0'));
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

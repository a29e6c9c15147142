#include "base/strings.h"

#include <gtest/gtest.h>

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
      {"", "", true},
      {"http", "https", false},
      // Bytes 0x20 apart that are not letters: a fold by setting bit 5
      // would take them for the same character.
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      // Bytes past ASCII are compared as they are: "É" and "é" differ.
      {"\xc3\x89", "\xc3\xa9", false},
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

}  // namespace
}  // namespace kelvo

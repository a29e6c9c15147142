/*
 * Checks the column layout by comparing whole output strings, and the character count it rests on.
 * The table tests go through Aligned, which writes and flushes once; the test of separate pieces
 * drives a writer directly to see when output appears.
 */
#include "cli/aligned_writer.h"

#include <gtest/gtest.h>

namespace kelvo::app {
namespace {

std::string Aligned(std::string_view text) {
  std::string out;
  AlignedWriter w([&](std::string_view s) { out += s; });
  w.Write(text);
  w.Flush();
  return out;
}

// The longest label has 2 + 19 = 21 characters, so the column is 23 wide and "Serviço:", with 8,
// is followed by 15 spaces.
TEST(AlignedWriter, CountsCharactersNotBytes) {
  // "Última verificação:" has 19 characters and 22 bytes.
  EXPECT_EQ(Aligned("Serviço:\tparado\nGateway:\t1.4.0\n  Última verificação:\tontem\n"),
            "Serviço:               parado\n"
            "Gateway:               1.4.0\n"
            "  Última verificação:  ontem\n");
}

TEST(AlignedWriter, Layouts) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;
  };
  // In the case of several columns, "yy" makes the second column 2 + 2 = 4 wide, so "y" gets three
  // spaces.
  const Case cases[] = {
      {"text after the last tab does not widen", "a:\tcurto\nbb:\tum valor bem mais longo\n",
       "a:   curto\nbb:  um valor bem mais longo\n"},
      {"several columns", "x\tyy\tz\nxxx\ty\tz\n", "x    yy  z\nxxx  y   z\n"},
      {"a line without tabs ends the run", "a\tb\nsem colunas\nlongo\tc\n", "a  b\nsem colunas\nlongo  c\n"},
      {"empty cells still get the padding", "\tb\n\tc\n", "  b\n  c\n"},
      {"no final line break", "a\tb\nccc\td", "a    b\nccc  d"},
      {"invalid bytes count as one character each", "\xff\xfe\tb\nabc\tc\n", "\xff\xfe   b\nabc  c\n"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Aligned(c.in), c.want) << c.name;
}

TEST(AlignedWriter, PiecesMakeOneBlockUntilFlush) {
  std::string out;
  {
    AlignedWriter w([&](std::string_view s) { out += s; });
    w.Write("a:\t");
    w.Write("1\nlonger:\t2\n");
    EXPECT_EQ(out, "") << "nothing before the flush";
    w.Flush();
    EXPECT_EQ(out, "a:       1\nlonger:  2\n");
    // Left unflushed so that the destructor has to write it when the scope closes. The width
    // starts afresh: "z:" gets two spaces.
    w.Write("z:\t3\n");
  }
  EXPECT_EQ(out, "a:       1\nlonger:  2\nz:  3\n") << "a new block after a flush; the rest goes out at the end";
}

TEST(CharCount, CodePoints) {
  EXPECT_EQ(CharCount(""), 0u);
  EXPECT_EQ(CharCount("ação"), 4u);
  EXPECT_EQ(CharCount("—"), 1u);
  EXPECT_EQ(CharCount("\xf0\x9f\x98\x80!"), 2u);
}

}  // namespace
}  // namespace kelvo::app

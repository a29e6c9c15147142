/*
 * Pins the exact text the two quoting functions produce, as plain string comparisons that need no
 * Windows call. A table covers single arguments, and a second test covers how the program and its
 * arguments are joined.
 */
#include "process/command_line.h"

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

struct QuoteCase {
  std::string arg;
  std::string quoted;
};

// Backslashes double only before a quote, including the closing one: one backslash and a quote
// become 2*1+1 = 3 backslashes and the quote. Without a blank or quote, the text stays bare and a
// trailing backslash stays single.
const QuoteCase kQuoteCases[] = {
    {"run", "run"},
    {"--x=1", "--x=1"},
    {"", "\"\""},
    {"com espaço", "\"com espaço\""},
    {"tab\there", "\"tab\there\""},
    {"nova\nlinha", "\"nova\nlinha\""},
    {"ção", "ção"},
    {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
    {"C:\\sem\\espaco\\", "C:\\sem\\espaco\\"},
    {"a\\\\b", "a\\\\b"},
    {"aspas \"internas\"", "\"aspas \\\"internas\\\"\""},
    {"\"", "\"\\\"\""},
    {"a\\\"b", "\"a\\\\\\\"b\""},
    {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
    {"fim\\\\", "fim\\\\"},
    {"x \\\\", "\"x \\\\\\\\\""},
};

TEST(QuoteWindowsArg, Table) {
  for (const QuoteCase& c : kQuoteCases) EXPECT_EQ(QuoteWindowsArg(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLine, ProgramInPlainQuotesThenQuotedArgs) {
  EXPECT_EQ(WindowsCommandLine("C:\\Arquivos de Programas\\kelvo\\kelvo-gateway.exe", {"run", "--supervised"}),
            "\"C:\\Arquivos de Programas\\kelvo\\kelvo-gateway.exe\" run --supervised");
  // A trailing backslash of the program is not doubled: programs read their
  // own name from the system, never from this text.
  EXPECT_EQ(WindowsCommandLine("C:\\x\\", {"", "a b"}), "\"C:\\x\\\" \"\" \"a b\"");
  // No arguments means no trailing blank either.
  EXPECT_EQ(WindowsCommandLine("p", {}), "\"p\"");
}

}  // namespace
}  // namespace kelvo::platform

/*
 * Quotes a list of awkward arguments into one command line, has Windows split it again, and
 * compares the result with the list as UTF-8.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/utf16_windows.h"
#include "process/command_line.h"

namespace kelvo::platform {
namespace {

// The system's own parser must give back exactly what was quoted.
TEST(WindowsCommandLine, RoundTripsThroughCommandLineToArgvW) {
  const std::vector<std::string> args = {"run",       "",          "com espaço", "tab\tx",     "aspas \"internas\"",
                                         "C:\\a b\\", "a\\\\\"b", "\\\\",       "ção ✓ 日本", "\"\"",
                                         "fim\\",     " ",         "a\\b c\\"};
  const std::wstring line = Widen(WindowsCommandLine("C:\\dir x\\prog.exe", args));
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  std::vector<std::string> got;
  for (int i = 0; i < argc; ++i) got.push_back(Narrow(argv[i]));
  // The array and its strings are one allocation, released with LocalFree only after Narrow has
  // copied each string.
  LocalFree(argv);
  // One more than args, because the program name comes first.
  ASSERT_EQ(got.size(), args.size() + 1);
  EXPECT_EQ(got[0], "C:\\dir x\\prog.exe");
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), args);
}

}  // namespace
}  // namespace kelvo::platform

/*
 * Starts a helper program as a real child process on Windows, waits for it, and checks that its
 * exit code comes back whole and its command line arrives as given.
 */
#include <gtest/gtest.h>

#include "process/process.h"
#include "support/process.h"

namespace kelvo::platform {
namespace {

// Windows exit codes are 32 bits; an access violation is 0xC0000005.
TEST(Process, WholeWindowsExitCode) {
  SpawnOptions o;
  o.Program = testutil::BuiltProgram("fake-gateway/kelvo-gateway");
  o.Args = {"db"};
  // 3221225477 is 0xC0000005, above the 2147483647 that a signed 32-bit code can hold.
  o.Env = testutil::EnvWith({{"FAKE_GATEWAY_EXIT_CODE", "3221225477"}});
  o.Stdin = Stdio::kNull;
  o.Stdout = Stdio::kNull;
  o.Stderr = Stdio::kNull;
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().message();
  auto r = (*p)->Wait();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Status.Code, 0xC0000005u);
}

TEST(Process, RawCommandLineIsPassedVerbatim) {
  SpawnOptions o;
  o.Program = testutil::BuiltProgram("fake-gateway/kelvo-gateway");
  o.Args = {"ignorado"};
  // The child splits this into a b and c"d; the text in Args must not show up in the output.
  o.RawCommandLine = "prog \"a b\" c\\\"d";
  o.Stdin = Stdio::kNull;
  o.Stdout = Stdio::kPipe;
  o.Stderr = Stdio::kNull;
  std::string out;
  o.OnOutput = [&](std::string_view s) { out.append(s); };
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE((*p)->Wait());
  EXPECT_EQ(out, "fake-gateway [a b c\"d]\n");
}

}  // namespace
}  // namespace kelvo::platform

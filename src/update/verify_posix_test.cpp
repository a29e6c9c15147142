/*
 * Checks that verifying an installed version refuses a gateway entry that is not a regular file,
 * even when everything else in the folder is valid. Each case writes a properly signed version
 * folder, moves the gateway binary aside, puts a link or pipe in its place and expects the same
 * error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/build_info.h"
#include "platform/file.h"
#include "platform/path.h"
#include "support/temp_dir.h"
#include "update/errors.h"
#include "update/install.h"
#include "update/release_fixture.h"

namespace kelvo::update {
namespace {

using testutil::TempDir;
using testutil::TestSigner;

TEST(VerifyInstalledPosix, IrregularEntriesAreRejected) {
  const std::string platformKey = build::kPlatformKey;
  const std::string gw = GatewayBinary(platformKey);
  struct Case {
    const char* name;
    // Creates the entry at `path` and returns the system call's result, 0 on success; `good` is
    // where the real binary was moved.
    std::function<int(const std::string& path, const std::string& good)> make;
  };
  // A link to a file with exactly the right bytes must still fail: what is
  // run is what the link points at, which can change after the check.
  const Case cases[] = {
      {"symbolic link to the right bytes", [](const std::string& p, const std::string& good) {
         return ::symlink(good.c_str(), p.c_str());
       }},
      {"dangling symbolic link", [](const std::string& p, const std::string&) {
         return ::symlink("/nonexistent/kelvo-gateway", p.c_str());
       }},
      {"named pipe", [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TestSigner signer;
    const std::string folder = dir.Join("1.2.3");
    const std::string content = testutil::PatternBytes(100, 2);
    testutil::WriteVersionFolder(folder, signer, platformKey, content, "vesk");
    const std::string path = platform::JoinPath(folder, gw);
    const std::string good = dir.Join("good");
    // Moving the file frees its name, since symlink and mkfifo fail on an existing one, and keeps
    // an intact target for the first case.
    ASSERT_TRUE(platform::RenameReplace(path, good));
    ASSERT_EQ(c.make(path, good), 0);
    Result<Manifest> m = VerifyInstalledWithKeys(folder, platformKey, signer.Keys());
    ASSERT_FALSE(m.has_value());
    // The exact text shows that the entry's own type decided, before size, digest or opening: a
    // dangling link is not reported as missing, and a pipe without a writer would block a plain
    // open for reading.
    EXPECT_EQ(m.error().message(), "atualização inválida: " + gw + " não é um arquivo comum");
  }
}

}  // namespace
}  // namespace kelvo::update

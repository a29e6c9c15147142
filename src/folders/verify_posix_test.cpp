#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/build_info.h"
#include "folders/verify.h"
#include "fs/file.h"
#include "fs/path.h"
#include "release/errors.h"
#include "support/temp_dir.h"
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
    ASSERT_TRUE(platform::RenameReplace(path, good));
    ASSERT_EQ(c.make(path, good), 0);
    Result<Manifest> m = VerifyInstalledWithKeys(folder, platformKey, signer.Keys());
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message(), "atualização inválida: " + gw + " não é um arquivo comum");
  }
}

// A link in place of the version folder or of its release.json would have
// every check read elsewhere; both are refused, even when what they point to
// would verify.
TEST(VerifyInstalledPosix, LinksInPlaceOfTheFolderOrItsRecordAreRejected) {
  const std::string platformKey = build::kPlatformKey;
  struct Case {
    const char* name;
    std::string moved;  // relative to the temporary folder: what becomes a link
    std::string want;
  };
  const Case cases[] = {
      {"version folder", "1.2.3", "atualização inválida: 1.2.3 não é uma pasta"},
      {"release.json", "1.2.3/release.json", "atualização inválida: release.json não é um arquivo comum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TestSigner signer;
    const std::string folder = dir.Join("1.2.3");
    testutil::WriteVersionFolder(folder, signer, platformKey, testutil::PatternBytes(100, 2), "vesk");
    const std::string path = dir.Join(c.moved), real = dir.Join("real");
    ASSERT_TRUE(platform::RenameReplace(path, real));
    ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
    Result<VerifiedFolder> v = VerifyInstalledHeld(folder, platformKey, signer.Keys());
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), c.want);
    EXPECT_TRUE(v.error().Is(ErrInvalidUpdate));
  }
}

}  // namespace
}  // namespace kelvo::update

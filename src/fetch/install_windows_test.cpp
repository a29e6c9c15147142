/*
 * Installs one signed release twice from a loopback site: first with nothing in the way, then with
 * one installed file held open. What Publish returns feeds both installs directly, and the client
 * accepts the release through the same signer's keys. The bytes read after the first install are
 * the reference for the checks after the second.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "base/build_info.h"
#include "fetch/install.h"
#include "folders/verify.h"
#include "fs/path.h"
#include "kelvo-release/publish.h"
#include "platform/handles_windows.h"
#include "platform/utf16_windows.h"
#include "release/errors.h"
#include "site/client.h"
#include "support/temp_dir.h"
#include "support/update_site.h"
#include "update/release_fixture.h"

namespace kelvo::update {
namespace {

using testutil::ListDir;
using testutil::TempDir;
using testutil::WriteFileOrFail;

// A version whose gateway is held open (as a running gateway holds its
// executable) cannot be replaced: the install says so, every file of the
// held version is still there and unchanged, and no staging folder is left.
TEST(InstallVersionWindows, VersionInUseIsNotReplaced) {
  const testutil::TestSite* site = testutil::SharedTestSite();
  ASSERT_NE(site, nullptr) << "the loopback update site did not start";
  testutil::SiteFolder folder(*site);
  TempDir dir;
  testutil::TestSigner signer;
  const std::string platformKey = build::kPlatformKey;
  WriteFileOrFail(dir.Join("gw"), testutil::PatternBytes(3000, 1));
  WriteFileOrFail(dir.Join("vesk"), "vesk");
  release::PublishOptions o;
  o.Site = platform::JoinPath(site->Root, folder.name());
  o.Seed = signer.seed();
  o.KeyID = signer.id();
  o.Channel = "stable";
  o.Version = "1.2.3";
  o.Platform = platformKey;
  o.Gateway = dir.Join("gw");
  o.Vesk = dir.Join("vesk");
  o.PartSize = 1000;
  Result<release::Published> p = release::Publish(o);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  const Release rel{p->Manifest, p->Raw};

  Result<Client> c = NewClient(folder.URL(), "1.0.0");
  ASSERT_TRUE(c.has_value());
  c->Keys = signer.Keys();
  const std::string versions = dir.Join("versions");
  ASSERT_TRUE(InstallVersion(*c, Context::Background(), versions, &rel, platformKey).has_value());

  const std::string installed = platform::JoinPath(versions, "1.2.3");
  std::map<std::string, std::string> before;
  for (const std::string& name : ListDir(installed)) {
    before[name] = testutil::ReadFileOrFail(platform::JoinPath(installed, name));
  }
  // The two published files and the release file. The fixed count keeps the comparison below from
  // passing on an empty or partial listing.
  ASSERT_EQ(before.size(), 3u);
  const std::string exe = platform::JoinPath(installed, GatewayBinary(platformKey));
  // Share mode 0 makes Windows refuse other opens of this file for reading, writing or deletion
  // until the handle is closed, which also keeps its folder from being renamed.
  platform::UniqueFileHandle held(CreateFileW(platform::Widen(exe).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.valid());
  Result<std::string> again = InstallVersion(*c, Context::Background(), versions, &rel, platformKey);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().message().starts_with("não deu para substituir a versão 1.2.3 já existente: "))
      << again.error().message();
  // The same release was installed a moment ago, so this failure must not be classed as an invalid
  // update.
  EXPECT_FALSE(again.error().Is(ErrInvalidUpdate));
  EXPECT_EQ(ListDir(versions), std::vector<std::string>{"1.2.3"}) << "no staging folder";
  // The handle has to go first: with share mode 0 even the reads below would be refused.
  held.reset();
  for (const auto& [name, bytes] : before) {
    EXPECT_TRUE(testutil::ReadFileOrFail(platform::JoinPath(installed, name)) == bytes) << name;
  }
  // The loop above looks only at names known beforehand; the count catches a file added by the
  // failed attempt.
  EXPECT_EQ(ListDir(installed).size(), before.size());
  EXPECT_TRUE(VerifyInstalledWithKeys(installed, platformKey, signer.Keys()).has_value());
}

}  // namespace
}  // namespace kelvo::update

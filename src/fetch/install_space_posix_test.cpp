/*
 * Installs a release onto a tmpfs of a few MiB to see how a volume that cannot hold it is
 * reported, once by the free-space check and once by a write the disk refuses. Each test mounts
 * the volume, publishes a signed release to the test site and calls InstallVersion on the mounted
 * folder. The mount has to come before the install, since it is what makes versions_ small, and a
 * test skips itself when the mount is refused.
 */
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/build_info.h"
#include "fetch/install.h"
#include "fetch/space.h"
#include "fs/file.h"
#include "fs/free_space.h"
#include "fs/path.h"
#include "kelvo-release/publish.h"
#include "platform/sys_error.h"
#include "support/temp_dir.h"
#include "support/update_site.h"
#include "update/release_fixture.h"

namespace kelvo::update {
namespace {

using testutil::ListDir;
using testutil::PatternBytes;
using testutil::TempDir;
using testutil::TestSigner;
using testutil::WriteFileOrFail;

const std::string kPlatform = build::kPlatformKey;

// The versions folder on a real, small volume: a tmpfs of its own, which
// needs a root that may mount (CI runs as one); elsewhere the test skips.
class SmallVolumeTest : public testutil::SiteFolderTest {
 protected:
  void SetUp() override {
    SiteFolderTest::SetUp();
    // A skip raised in the base SetUp only leaves that function, so it has to be asked about here
    // before going on.
    if (IsSkipped()) return;
    versions_ = dir_.Join("versions");
    ASSERT_TRUE(platform::MkdirAll(versions_, 0755).has_value());
  }
  void TearDown() override {
    // Runs before dir_ is destroyed, so the mount is gone by then. MNT_DETACH takes it off the
    // tree even if something still holds a file open in it.
    if (mounted_) ::umount2(versions_.c_str(), MNT_DETACH);
  }

  // Mounts a tmpfs of `mib` MiB on the versions folder; false when this
  // machine does not allow it.
  bool Mount(int mib) {
    const std::string options = "size=" + std::to_string(mib) + "m,mode=0755";
    if (::mount("tmpfs", versions_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      // Read straight after the failed call, as a later library call may change errno; the tests
      // print it when they skip.
      reason_ = std::strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }

  Release Publish(const std::string& gateway) {
    WriteFileOrFail(dir_.Join("gateway.bin"), gateway);
    WriteFileOrFail(dir_.Join("vesk.bin"), "vesk");
    release::PublishOptions o;
    o.Site = siteDir_;
    o.Seed = signer_.seed();
    o.KeyID = signer_.id();
    o.Channel = "stable";
    o.Version = "1.2.3";
    o.Platform = kPlatform;
    o.Gateway = dir_.Join("gateway.bin");
    o.Vesk = dir_.Join("vesk.bin");
    // At the 1000 bytes install_test.cpp uses, 3 MiB of plain content would make 3146 parts.
    o.PartSize = 1 << 20;
    Result<release::Published> p = release::Publish(o);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
    return Release{p->Manifest, p->Raw};
  }

  Client ClientFor() const {
    Result<Client> c = NewClient(site_->BaseURL + "/" + folder_->name(), "1.0.0");
    EXPECT_TRUE(c.has_value());
    c->Keys = signer_.Keys();
    c->RetryWait = std::chrono::milliseconds(1);
    return *c;
  }

  TempDir dir_;
  TestSigner signer_;
  std::string versions_;
  bool mounted_ = false;
  std::string reason_;
};

TEST_F(SmallVolumeTest, TooSmallAVolumeIsRefusedBeforeTheDownload) {
  if (!Mount(16)) GTEST_SKIP() << "no tmpfs to be had: " << reason_;
  const Release rel = Publish(PatternBytes(3 << 20, 1));
  Result<std::string> got = InstallVersion(ClientFor(), Context::Background(), versions_, &rel, kPlatform);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "espaço insuficiente em " + versions_ +
                                       ": a versão 1.2.3 precisa de 68 MiB e há 16 MiB livres");
  EXPECT_TRUE(ListDir(versions_).empty()) << "nothing written";
}

// The free space looked larger than it was (another writer, a quota): the
// write the disk refuses is told in the same words, wrapping the cause.
TEST_F(SmallVolumeTest, AFullDiskWhileWritingIsToldInTheSameWords) {
  if (!Mount(2)) GTEST_SKIP() << "no tmpfs to be had: " << reason_;
  const Release rel = Publish(PatternBytes(3 << 20, 2));
  Client c = ClientFor();
  int asked = 0;
  // Only the first answer is false: 1 TiB lets the check before the download pass, so the 3 MiB
  // gateway runs into the end of a 2 MiB volume. Later questions get the true figure.
  c.FreeSpace = [&](const std::string& at) -> Result<int64_t> {
    if (asked++ == 0) return int64_t{1} << 40;
    return platform::FreeSpace(at);
  };
  Result<std::string> got = InstallVersion(c, Context::Background(), versions_, &rel, kPlatform);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(platform::IsDiskFull(got.error())) << got.error().message();
  // The free figure is left open, as it depends on how much was staged when it was asked for.
  EXPECT_TRUE(got.error().message().starts_with("espaço insuficiente em " + versions_ +
                                                ": a versão 1.2.3 precisa de 68 MiB e há "))
      << got.error().message();
  EXPECT_TRUE(got.error().message().ends_with(" MiB livres")) << got.error().message();
  // Asked once before the download and once more for the message after the failed write.
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(ListDir(versions_).empty()) << "the staging folder is gone";
}

}  // namespace
}  // namespace kelvo::update

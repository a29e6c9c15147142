// Installing a version with files copied from installed versions instead of
// downloaded: only from folders whose release.json verifies, only bytes
// that match their digest, never through a link, and the result is what a
// download would give.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include "base/build_info.h"
#include "fetch/install.h"
#include "fetch/reuse.h"
#include "fs/file.h"
#include "fs/path.h"
#include "kelvo-release/publish.h"
#include "site/client.h"
#include "support/temp_dir.h"
#include "support/update_site.h"
#include "update/release_fixture.h"

namespace kelvo::update {
namespace {

using testutil::PatternBytes;
using testutil::ReadFileOrFail;
using testutil::WriteFileOrFail;

const std::string kPlatform = build::kPlatformKey;
const std::string kGateway = GatewayBinary(kPlatform);
const std::string kVesk = VeskBinary(kPlatform);

class InstallReuseTest : public testutil::SiteFolderTest {
 protected:
  // `knobs` ("hops/0/"...) change only the path the site records, which
  // keeps each case's request counts apart.
  Client ClientFor(const std::string& knobs) const {
    Result<Client> c = NewClient(site_->BaseURL + "/" + knobs + folder_->name(), "1.0.0");
    EXPECT_TRUE(c.has_value());
    c->Keys = signer_.Keys();
    c->RetryWait = std::chrono::milliseconds(1);
    return *c;
  }

  Release Publish(const std::string& version, const std::string& gateway, const std::string& vesk, bool gzip) {
    const std::string src = dir_.Join("src-" + version);
    EXPECT_TRUE(platform::MkdirAll(src, 0755));
    WriteFileOrFail(platform::JoinPath(src, "gateway"), gateway);
    WriteFileOrFail(platform::JoinPath(src, "vesk"), vesk);
    release::PublishOptions o;
    o.Site = siteDir_;
    o.Seed = signer_.seed();
    o.KeyID = signer_.id();
    o.Channel = "stable";
    o.Version = version;
    o.Platform = kPlatform;
    o.Gateway = platform::JoinPath(src, "gateway");
    o.Vesk = platform::JoinPath(src, "vesk");
    o.Gzip = gzip;
    o.GzipLevel = 1;
    o.PartSize = 1000;
    Result<release::Published> p = release::Publish(o);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
    return Release{p->Manifest, p->Raw};
  }

  // Requests the site saw for each part of `file` in `rel`.
  std::vector<int> PartRequests(const std::string& knobs, const Release& rel, const std::string& file) const {
    std::vector<int> counts;
    for (const File& f : rel.Manifest->Platforms.at(kPlatform).Files) {
      if (f.Name != file) continue;
      for (const Part& p : f.Parts) {
        auto seen = testutil::RequestsSeen(site_->BaseURL, "/" + knobs + folder_->name() + "/" + p.Path);
        EXPECT_TRUE(seen.has_value());
        counts.push_back(seen ? seen->Count : -1);
      }
    }
    return counts;
  }

  testutil::TempDir dir_;
  testutil::TestSigner signer_;
};

TEST_F(InstallReuseTest, UnchangedFilesAreCopiedOnlyFromInstalledCopiesThatVerify) {
  const std::string vesk = PatternBytes(2500, 1);
  const std::string oldGateway = PatternBytes(3000, 2);
  std::string newGateway = oldGateway;
  newGateway[2500] ^= 0x55;  // only the third of three parts changes
  const Release v1 = Publish("1.0.0", oldGateway, vesk, false);
  const Release v2 = Publish("2.0.0", newGateway, vesk, false);
  const Release v2gz = Publish("2.0.1", newGateway, vesk, true);

  const auto breakFile = [](const std::string& path) {
    std::string b = ReadFileOrFail(path);
    b[10] ^= 0x01;
    WriteFileOrFail(path, b);
  };
  const auto link = [](const std::string& target, const std::string& at) {
    std::error_code ec;
    std::filesystem::remove_all(platform::ToFsPath(at), ec);
    std::filesystem::create_symlink(platform::ToFsPath(target), platform::ToFsPath(at), ec);
    // Wine makes links that do not show as such; such a system cannot have
    // the case at all.
    Result<platform::FileInfo> info = platform::Lstat(at);
    return !ec && info && info->kind == platform::FileKind::kLink;
  };
  constexpr int kWhole = -1;
  struct Case {
    const char* name;
    const Release* release;
    // Spoils the installed 1.0.0 in `versions`; false when the system
    // cannot make what the case needs.
    std::function<bool(const std::string& versions)> spoil;
    int veskCopied;  // kWhole, or how many of its last parts were copied

    int gatewayPartsCopied;
  };
  const Case cases[] = {
      {"vesk unchanged, one gateway part changed", &v2, nullptr, kWhole, 2},
      {"published gzip: the final content is what counts", &v2gz, nullptr, kWhole, 0},
      {"installed vesk altered", &v2,
       [&](const std::string& v) {
         breakFile(platform::JoinPath(v, "1.0.0/" + kVesk));
         return true;
       },
       0, 0},  // not even the parts that still match: the folder no longer verifies
      {"installed release.json not signed by a trusted key", &v2,
       [&](const std::string& v) {
         testutil::TestSigner stranger("stranger");
         WriteFileOrFail(platform::JoinPath(v, "1.0.0/release.json"), stranger.Sign(*v1.Manifest));
         return true;
       },
       0, 0},
      {"installed vesk is a link to a good copy", &v2,
       [&](const std::string& v) {
         const std::string good = platform::JoinPath(v, "elsewhere");
         WriteFileOrFail(good, vesk);
         return link(good, platform::JoinPath(v, "1.0.0/" + kVesk));
       },
       0, 0},
      {"installed folder is a link to a good copy", &v2,
       [&](const std::string& v) {
         std::error_code ec;
         std::filesystem::copy(platform::ToFsPath(platform::JoinPath(v, "1.0.0")),
                               platform::ToFsPath(platform::JoinPath(v, "copy")), ec);
         return !ec && link(platform::JoinPath(v, "copy"), platform::JoinPath(v, "1.0.0"));
       },
       0, 0},
  };
  std::string knobs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    knobs += "hops/0/";
    const std::string versions = dir_.Join("versions-" + std::to_string(knobs.size()));
    ASSERT_TRUE(InstallVersion(ClientFor(""), Context::Background(), versions, &v1, kPlatform).has_value());
    if (c.spoil && !c.spoil(versions)) {
      std::printf("  skipped here: %s\n", c.name);
      continue;
    }
    Client client = ClientFor(knobs);
    std::vector<std::pair<int64_t, int64_t>> progress;
    client.Progress = [&](int64_t done, int64_t total) { progress.emplace_back(done, total); };
    InstallReuse reuse{.Installed = {"1.0.0", "", "9.9.9"}};
    Result<std::string> got = InstallVersion(client, Context::Background(), versions, c.release, kPlatform, &reuse);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_TRUE(ReadFileOrFail(platform::JoinPath(*got, kVesk)) == vesk);
    EXPECT_TRUE(ReadFileOrFail(platform::JoinPath(*got, kGateway)) == newGateway);

    // Which parts were copied: the first ones of the gateway, the last ones
    // of vesk, or all of a whole file.
    const auto copied = [&](const File& f, size_t i) {
      const int n = static_cast<int>(f.Parts.size());
      if (f.Name == kGateway) return static_cast<int>(i) < c.gatewayPartsCopied;
      return c.veskCopied == kWhole || static_cast<int>(i) >= n - c.veskCopied;
    };
    std::vector<ReusedFile> want;
    int64_t wantTotal = 0;
    for (const File& f : c.release->Manifest->Platforms.at(kPlatform).Files) {
      const std::vector<int> seen = PartRequests(knobs, *c.release, f.Name);
      ASSERT_EQ(seen.size(), f.Parts.size());
      ReusedFile r{f.Name, "1.0.0", 0, 0, static_cast<int>(f.Parts.size())};
      for (size_t i = 0; i < f.Parts.size(); ++i) {
        EXPECT_EQ(seen[i], copied(f, i) ? 0 : 1) << f.Name << " part " << i;
        if (copied(f, i)) {
          r.Bytes += f.Parts[i].Size;
          ++r.Parts;
        } else {
          wantTotal += f.Parts[i].Size;
        }
      }
      if (f.Name == kVesk && c.veskCopied == kWhole) r.Parts = 0;
      if (r.Bytes > 0) want.push_back(r);
    }
    ASSERT_EQ(reuse.Taken.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(reuse.Taken[i].Name, want[i].Name);
      EXPECT_EQ(reuse.Taken[i].From, want[i].From);
      EXPECT_EQ(reuse.Taken[i].Bytes, want[i].Bytes);
      EXPECT_EQ(reuse.Taken[i].Parts, want[i].Parts);
    }
    // Progress counts only what was downloaded.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(wantTotal, wantTotal));
  }
}

TEST(DescribeReused, NamesFilesPartsAndVersions) {
  EXPECT_EQ(DescribeReused({{"vesk-server.exe", "1.0.0", 10, 0, 3}, {"kelvo-gateway.exe", "0.9.0", 5, 2, 7}}),
            "vesk-server.exe de 1.0.0, kelvo-gateway.exe (2 de 7 partes) de 0.9.0");
}

}  // namespace
}  // namespace kelvo::update

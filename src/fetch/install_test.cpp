/*
 * Runs InstallVersion against signed releases on a loopback site and checks the resulting folder,
 * the error text and kind, and how often the site was asked for a part. Releases come either from
 * the publishing tool or, where a record has to be wrong yet validly signed, from a hand-made
 * manifest. The fixture's site folder, signing key and versions folder are shared by both ways and
 * by the client, so a release has to be published before the install that fetches it. The last
 * test uses no site, as its releases must be refused before any request.
 */
#include "site/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "base/build_info.h"
#include "fetch/install.h"
#include "fetch/space.h"
#include "folders/verify.h"
#include "fs/file.h"
#include "fs/path.h"
#include "kelvo-release/publish.h"
#include "release/errors.h"
#include "support/temp_dir.h"
#include "support/update_site.h"
#include "update/release_fixture.h"

namespace kelvo::update {
namespace {

using testutil::GzipBytes;
using testutil::ListDir;
using testutil::PatternBytes;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::TestSigner;
using testutil::WriteFileOrFail;

// The two names below are computed from this one, and variables at namespace scope in one file are
// initialised in the order they are defined, so it has to stay first.
const std::string kPlatform = build::kPlatformKey;
const std::string kGateway = GatewayBinary(kPlatform);
const std::string kVesk = VeskBinary(kPlatform);

// A release as the release tool publishes it, into a folder of the shared
// loopback site, and a client for that folder.
class InstallTest : public testutil::SiteFolderTest {
 protected:
  void SetUp() override {
    SiteFolderTest::SetUp();
    if (IsSkipped()) return;
    // Only the path is set. The folder is not created, so the first install of each test also
    // shows that InstallVersion makes it.
    versions_ = dir_.Join("versions");
  }

  // A client of this test's site folder, with `knobs` ("long/1/" etc.) in
  // front of it, trusting only the test key and retrying after 1 ms.
  Client ClientFor(const std::string& knobs = "") const {
    // The knobs become part of the path the site sees, so a request count has to be asked for with
    // the same prefix.
    Result<Client> c = NewClient(site_->BaseURL + "/" + knobs + folder_->name(), "1.0.0");
    EXPECT_TRUE(c.has_value());
    c->Keys = signer_.Keys();
    c->RetryWait = std::chrono::milliseconds(1);
    return *c;
  }

  // May be called again for the same version with other content, which the reinstall and failure
  // tests rely on. Parts are cut from the bytes as sent: 2500 plain bytes at the default size give
  // parts of 1000, 1000 and 500, while with `gzip` it is the compressed stream that is cut.
  Release Publish(const std::string& gateway, const std::string& vesk, bool gzip, const std::string& version = "1.2.3",
                  int64_t partSize = 1000) {
    WriteFileOrFail(dir_.Join("gateway.bin"), gateway);
    WriteFileOrFail(dir_.Join("vesk.bin"), vesk);
    release::PublishOptions o;
    o.Site = siteDir_;
    o.Seed = signer_.seed();
    o.KeyID = signer_.id();
    o.Channel = "stable";
    o.Version = version;
    o.Platform = kPlatform;
    o.Gateway = dir_.Join("gateway.bin");
    o.Vesk = dir_.Join("vesk.bin");
    o.Gzip = gzip;
    o.GzipLevel = 1;
    o.PartSize = partSize;
    Result<release::Published> p = release::Publish(o);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns one.
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
    return Release{p->Manifest, p->Raw};
  }

  // A hand-made release of version 1.2.3: the gateway's final bytes are
  // `content`, sent as `wire` in `encoding`; `edit` may then change its
  // record. The vesk file is a small, correct identity file.
  Release Crafted(const std::string& content, const std::string& wire, const std::string& encoding,
                  const std::function<void(File&)>& edit = {}) {
    Manifest m = testutil::BaseManifest("stable", "1.2.3");
    // The record's size and digest describe `content`, while the parts carry `wire`. The two
    // differ for gzip, and a test can make them disagree.
    File gw = testutil::FileRecord(kGateway, content, encoding,
                                   testutil::PutParts(siteDir_, "v/1.2.3/" + kGateway, wire, 1000));
    // Has to come before the signing below. A record changed after it would fail as a bad
    // envelope, and the install would never reach the size and digest checks the cases are about.
    if (edit) edit(gw);
    const std::string vesk = "vesk";
    m.Platforms[kPlatform].Files = {gw, testutil::FileRecord(kVesk, vesk, "identity",
                                                             testutil::PutParts(siteDir_, "v/1.2.3/vesk", vesk, 1000))};
    const std::string raw = signer_.Sign(m);
    return Release{m, raw};
  }

  std::string SitePath(const std::string& rel) const { return platform::JoinPath(siteDir_, rel); }
  // Counts add up over a whole test for the same path, so a caller either uses a path not asked
  // for before or compares the count before and after. Gives -1, and fails the test, when the site
  // has no answer.
  int RequestCount(const std::string& path) const {
    std::optional<testutil::SiteRequests> seen = testutil::RequestsSeen(site_->BaseURL, path);
    EXPECT_TRUE(seen.has_value()) << path;
    return seen ? seen->Count : -1;
  }

  TempDir dir_;
  TestSigner signer_;
  std::string versions_;
};

TEST_F(InstallTest, InstallsVerifiedFolderAndReportsProgress) {
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "identity");
    // Different versions, so the second round installs beside the first instead of replacing it;
    // the listing after the loop expects both.
    const std::string version = gzip ? "2.0.0" : "1.2.3";
    const std::string gateway = PatternBytes(2500, 1), vesk = PatternBytes(2100, 2);
    const Release rel = Publish(gateway, vesk, gzip, version);
    int64_t total = 0;
    size_t parts = 0;
    for (const File& f : rel.Manifest->Platforms.at(kPlatform).Files) {
      for (const Part& p : f.Parts) {
        // Adds the part sizes, which are the bytes sent, and not the files' final sizes. In the
        // gzip round the two are different figures, and progress is measured in the first.
        total += p.Size;
        ++parts;
      }
    }
    // 2500 and 2100 bytes make three parts each at 1000 bytes a part. The gzip round expects the
    // same, so the pattern must stay hard to compress: below 2001 compressed bytes a file would
    // drop to two parts.
    ASSERT_EQ(parts, 6u) << "two files of three parts";

    Client c = ClientFor();
    std::vector<std::pair<int64_t, int64_t>> calls;
    c.Progress = [&](int64_t done, int64_t all) { calls.emplace_back(done, all); };
    Result<std::string> got = InstallVersion(c, Context::Background(), versions_, &rel, kPlatform);
    ASSERT_TRUE(got.has_value()) << got.error().message();

    const std::string folder = platform::JoinPath(versions_, version);
    EXPECT_EQ(*got, folder);
    // The exact listing also catches a compressed copy or other staging file left in the folder.
    EXPECT_EQ(ListDir(folder), (std::vector<std::string>{kGateway, "release.json", kVesk}));
    EXPECT_TRUE(ReadFileOrFail(platform::JoinPath(folder, kGateway)) == gateway);
    EXPECT_TRUE(ReadFileOrFail(platform::JoinPath(folder, kVesk)) == vesk);
    // Kept byte for byte, as the signature is checked over what was signed; the next check reads
    // the folder with the test key alone.
    EXPECT_EQ(ReadFileOrFail(platform::JoinPath(folder, "release.json")), rel.Raw);
    EXPECT_TRUE(VerifyInstalledWithKeys(folder, kPlatform, signer_.Keys()).has_value());

    // One call for each of the six parts, with the done count strictly rising and ending at the
    // total.
    ASSERT_EQ(calls.size(), 6u);
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].second, total);
      if (i > 0) {
        EXPECT_GT(calls[i].first, calls[i - 1].first);
      }
    }
    EXPECT_EQ(calls.back().first, total);
  }
  EXPECT_EQ(ListDir(versions_), (std::vector<std::string>{"1.2.3", "2.0.0"}));
}

TEST_F(InstallTest, ReinstallReplacesTheFolder) {
  const Release first = Publish(PatternBytes(1500, 1), "vesk", false);
  ASSERT_TRUE(InstallVersion(ClientFor(), Context::Background(), versions_, &first, kPlatform).has_value());
  const std::string folder = platform::JoinPath(versions_, "1.2.3");
  // A file no release lists. It would survive if the new files were merged into the old folder, so
  // its absence later shows that the whole folder was replaced.
  WriteFileOrFail(platform::JoinPath(folder, "left-over"), "x");

  const std::string gateway = PatternBytes(1700, 9);
  // Same version as the first, so the install meets an existing folder and has to set it aside.
  const Release second = Publish(gateway, "other vesk", true);
  Result<std::string> got = InstallVersion(ClientFor(), Context::Background(), versions_, &second, kPlatform);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(ListDir(folder), (std::vector<std::string>{kGateway, "release.json", kVesk}));
  EXPECT_TRUE(ReadFileOrFail(platform::JoinPath(folder, kGateway)) == gateway);
  EXPECT_EQ(ReadFileOrFail(platform::JoinPath(folder, "release.json")), second.Raw);
  EXPECT_EQ(ListDir(versions_), std::vector<std::string>{"1.2.3"}) << "the old folder set aside is gone";
}

TEST_F(InstallTest, SeveralGzipMembersMakeOneFile) {
  const std::string a = PatternBytes(1200, 3), b = std::string(5000, 'b');
  // Gzip allows several members in a row, and their contents are joined. A decoder that stopped at
  // the end of the first would give 1200 of the 6200 bytes.
  const Release rel = Crafted(a + b, GzipBytes(a) + GzipBytes(b), "gzip");
  Result<std::string> got = InstallVersion(ClientFor(), Context::Background(), versions_, &rel, kPlatform);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(ReadFileOrFail(platform::JoinPath(*got, kGateway)) == a + b);
}

// Every failure removes the staging folder and leaves the installed folder
// of the same version as it was.
TEST_F(InstallTest, FailuresLeaveNothingBehind) {
  const std::string installed = PatternBytes(1800, 5);
  const Release good = Publish(installed, "vesk", false);
  // This good install is what each failing case below tries to replace, since they all carry
  // version 1.2.3 as well.
  ASSERT_TRUE(InstallVersion(ClientFor(), Context::Background(), versions_, &good, kPlatform).has_value());
  const std::string folder = platform::JoinPath(versions_, "1.2.3");

  const std::string content = PatternBytes(2500, 7);
  const std::string gz = GzipBytes(content);
  std::string corrupt = gz;
  // A gzip member ends with four bytes of CRC and four of length, so this is the first CRC byte.
  // The compressed data still unpacks to the right size, and only the checksum at the end gives it
  // away.
  corrupt[corrupt.size() - 8] ^= 0x01;  // the content's CRC

  struct Case {
    const char* name;
    // Called inside the loop and not while the table is built, so a case spoils the site's files
    // just before its own install.
    std::function<Release()> release;
    std::string knobs;           // in front of the site folder
    // A "*" stands for the path of the part, known only once the release has been made.
    std::string message;         // after "<file>: ", a prefix
    bool invalid = false;        // wraps ErrInvalidUpdate
    bool network = false;        // wraps ErrNetwork
    // A failing part is tried three times, an HTTP 404 included.
    int requests = 0;            // for the first part, when not 0
    // Also picks whose first part is looked up: the gateway is file 0 of the manifest and vesk is
    // file 1.
    std::string failingFile = kGateway;
    // False where the staged folder as a whole is refused, since that message names the file in
    // its own words.
    bool named = true;           // the message begins with the file's name
  };
  // Starts above the seeds used elsewhere in this test (5, 7 and 99), so published content never
  // equals the installed one or the wrong bytes put in its place.
  uint32_t seed = 100;
  // New gateway bytes each time. The expected count of exactly three requests holds only if the
  // first part's path was not fetched by an earlier case.
  const auto published = [&] { return Publish(PatternBytes(2500, ++seed), "vesk2", false); };
  const auto firstPart = [](const Release& r, size_t file = 0) {
    return r.Manifest->Platforms.at(kPlatform).Files.at(file).Parts.at(0);
  };
  // In the gzip cases each part matches its own digest, as parts cover the compressed bytes, so
  // the fault shows only on unpacking. With Size lowered from 2500 to 2499 the output passes the
  // limit; with 2501 it ends one byte early.
  const Case cases[] = {
      {"part digest wrong on every attempt",
       [&] {
         Release r = published();
         // As long as the real first part, 1000 bytes, so the size is right and only the digest
         // can refuse it.
         WriteFileOrFail(SitePath(firstPart(r).Path), PatternBytes(1000, 99));
         return r;
       },
       "", "parte *: atualização inválida: sha256 não confere", true, false, 3},
      {"part served one byte longer than declared",
       [&] {
         Release r = published();
         const std::string path = SitePath(firstPart(r).Path);
         // Makes 1001 bytes where the manifest declares 1000, which is refused for its length.
         WriteFileOrFail(path, ReadFileOrFail(path) + "x");
         return r;
       },
       "", "parte *: atualização inválida: resposta maior que 1000 bytes", true, false, 3},
      {"part missing on the site",
       [&] {
         Release r = published();
         EXPECT_TRUE(platform::RemoveFile(SitePath(firstPart(r).Path)));
         return r;
       },
       "", "parte *: resposta HTTP 404", false, false, 3},
      {"body breaks off", published, "short/10/", "parte *: falha de rede: ", false, true, 3},
      {"second file fails after the first is done",
       [&] {
         Release r = published();
         // Five bytes like the published "vesk2", so again only the digest differs. The gateway
         // has already been staged by then, and the clean-up has to cover it too.
         WriteFileOrFail(SitePath(firstPart(r, 1).Path), "vesk!");
         return r;
       },
       "", "parte *: atualização inválida: sha256 não confere", true, false, 0, kVesk},
      // Every part matches, so only the verification of the staged folder,
      // which hashes each file, finds it.
      {"identity file digest wrong",
       [&] { return Crafted(content, content, "identity", [](File& f) { f.SHA256 = std::string(64, 'a'); }); }, "",
       "atualização inválida: sha256 de " + kGateway + " não confere (arquivo alterado)", true, false, 0, kGateway,
       false},
      {"gzip content one byte longer than declared",
       [&] { return Crafted(content, gz, "gzip", [&](File& f) { f.Size -= 1; }); }, "",
       "atualização inválida: descompressão passou de 2499 bytes (arquivo corrompido ou malicioso)", true},
      {"gzip content shorter than declared",
       [&] { return Crafted(content, gz, "gzip", [&](File& f) { f.Size += 1; }); }, "",
       "atualização inválida: arquivo final com 2500 bytes, esperado 2501", true},
      {"corrupt gzip", [&] { return Crafted(content, corrupt, "gzip"); }, "", "atualização inválida: gzip inválido: ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Release rel = c.release();
    const Part part = firstPart(rel, c.failingFile == kGateway ? 0 : 1);
    Result<std::string> got = InstallVersion(ClientFor(c.knobs), Context::Background(), versions_, &rel, kPlatform);
    ASSERT_FALSE(got.has_value());
    const std::string& msg = got.error().message();
    std::string want = c.named ? c.failingFile + ": " + c.message : c.message;
    if (const size_t star = want.find('*'); star != std::string::npos) want.replace(star, 1, part.Path);
    EXPECT_TRUE(msg.starts_with(want)) << msg << "\nwanted: " << want;
    // Both kinds are compared in each case, so an error of the wrong kind fails as well as a
    // missing one. The 404 case expects neither.
    EXPECT_EQ(got.error().Is(ErrInvalidUpdate), c.invalid) << msg;
    EXPECT_EQ(got.error().Is(ErrNetwork), c.network) << msg;
    if (c.requests > 0) {
      EXPECT_EQ(RequestCount("/" + c.knobs + folder_->name() + "/" + part.Path), c.requests);
    }
    // Would also show the old folder if it had been set aside and not put back.
    EXPECT_EQ(ListDir(versions_), std::vector<std::string>{"1.2.3"}) << "no staging folder";
    EXPECT_TRUE(ReadFileOrFail(platform::JoinPath(folder, kGateway)) == installed);
    // Goes beyond the gateway's bytes compared above: the folder must still pass the check against
    // its own signed release.json.
    Result<Manifest> still = VerifyInstalledWithKeys(folder, kPlatform, signer_.Keys());
    EXPECT_TRUE(still.has_value()) << (still ? "" : still.error().message());
  }
}

TEST_F(InstallTest, UnreachableSiteIsANetworkFailure) {
  const Release rel = Publish("g", "v", false);
  // A loopback port where no server is expected, so connecting fails. The release itself is
  // properly signed and passes the checks made before the first request.
  Result<Client> c = NewClient("http://127.0.0.1:1", "1.0.0");
  ASSERT_TRUE(c.has_value());
  c->Keys = signer_.Keys();
  c->RetryWait = std::chrono::milliseconds(1);
  Result<std::string> got = InstallVersion(*c, Context::Background(), versions_, &rel, kPlatform);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrNetwork)) << got.error().message();
  EXPECT_TRUE(got.error().message().starts_with(kGateway + ": parte ")) << got.error().message();
  // In Portuguese on both transports, whatever language the system speaks.
  EXPECT_TRUE(got.error().message().ends_with("não foi possível conectar ao servidor")) << got.error().message();
  EXPECT_TRUE(ListDir(versions_).empty());
}

TEST_F(InstallTest, CancelledContextStopsRetrying) {
  const Release rel = Publish(PatternBytes(1500, 4), "v", false);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  Client c = ClientFor();
  // Long enough that a client which slept before looking at the context would visibly hang the
  // test.
  c.RetryWait = std::chrono::hours(1);
  Result<std::string> got = InstallVersion(c, ctx, versions_, &rel, kPlatform);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrCanceled)) << got.error().message();
  // A cancelled install counts as a network failure too, so code that tells the two apart has to
  // ask for ErrCanceled first.
  EXPECT_TRUE(got.error().Is(ErrNetwork)) << got.error().message();
  EXPECT_TRUE(ListDir(versions_).empty());
}

// The free space of the versions volume is weighed before the first
// request; short of it, the installed folder stays and nothing is fetched.
TEST_F(InstallTest, FreeSpaceIsWeighedBeforeDownloading) {
  const std::string installed = PatternBytes(1800, 5);
  const Release good = Publish(installed, "vesk", false);
  ASSERT_TRUE(InstallVersion(ClientFor(), Context::Background(), versions_, &good, kPlatform).has_value());
  const std::string folder = platform::JoinPath(versions_, "1.2.3");

  const Release next = Publish(PatternBytes(3000, 6), PatternBytes(1200, 7), true, "2.0.0");
  const std::vector<File>& files = next.Manifest->Platforms.at(kPlatform).Files;
  // Both files are "gzip": their final sizes and the larger compressed copy.
  ASSERT_EQ(files.size(), 2u);
  const auto joined = [](const File& f) {
    int64_t n = 0;
    for (const Part& p : f.Parts) n += p.Size;
    return n;
  };
  // Final sizes of 3000 and 1200 bytes, plus the larger compressed file and the margin. Only the
  // larger one is added, so the sum allows for one compressed copy on the volume at a time.
  const int64_t need = files[0].Size + files[1].Size + std::max(joined(files[0]), joined(files[1])) + kSpaceMargin;
  // Worked out separately above so that StagingNeed is checked too; it leaves the margin to its
  // caller.
  ASSERT_EQ(need, StagingNeed(files) + kSpaceMargin);
  // The need is rounded up to whole MiB and the free space, further down, is rounded down. Even
  // one byte short, the message therefore shows a need larger than what is free.
  const std::string wanted = std::to_string((need + (1 << 20) - 1) >> 20) + " MiB";
  struct Case {
    const char* name;
    // A Result, so that a failed query can be a case like the others.
    Result<int64_t> free;
    bool installs;
  };
  const Case cases[] = {
      {"exactly enough", need, true},
      {"plenty", int64_t{1} << 40, true},
      {"one byte short", need - 1, false},
      {"empty volume", int64_t{0}, false},
      {"unknown free space counts as enough", Fail(Error::New("statvfs: falhou")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = ClientFor();
    std::vector<std::string> asked;
    client.FreeSpace = [&](const std::string& at) {
      asked.push_back(at);
      return c.free;
    };
    // All cases install the same release, so the count carries over from one to the next and only
    // the difference tells what this one fetched.
    const int before = RequestCount("/" + folder_->name() + "/" + files.at(0).Parts.at(0).Path);
    Result<std::string> got = InstallVersion(client, Context::Background(), versions_, &next, kPlatform);
    // Asked exactly once, and about the versions folder, whether the install goes ahead or not.
    EXPECT_EQ(asked, std::vector<std::string>{versions_});
    const int after = RequestCount("/" + folder_->name() + "/" + files.at(0).Parts.at(0).Path);
    if (c.installs) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(after, before + 1);
      // Puts the versions folder back to 1.2.3 alone, which the refused cases after it expect to
      // find.
      ASSERT_TRUE(platform::RemoveAll(*got).has_value());
      continue;
    }
    ASSERT_FALSE(got.has_value());
    // Reading c.free is fine here: the case that holds an error installs, and has left the loop
    // body above.
    EXPECT_EQ(got.error().message(), "espaço insuficiente em " + versions_ + ": a versão 2.0.0 precisa de " + wanted +
                                         " e há " + std::to_string(*c.free >> 20) + " MiB livres");
    EXPECT_FALSE(got.error().Is(ErrNetwork));
    EXPECT_EQ(after, before) << "nothing fetched";
    EXPECT_EQ(ListDir(versions_), std::vector<std::string>{"1.2.3"}) << "no staging folder";
    EXPECT_TRUE(ReadFileOrFail(platform::JoinPath(folder, kGateway)) == installed);
  }
}

// Checks that need no site: the release is refused before anything is
// written, so not even the versions folder appears.
TEST(InstallVersionRefusal, RefusesBeforeWritingAnything) {
  TestSigner signer, stranger("stranger");
  Manifest m = testutil::BaseManifest("stable", "1.2.3");
  m.Platforms[kPlatform].Files = {
      testutil::FileRecord(kGateway, "g", "identity", {Part{"v/g", 1, HexLower(Sha256::Sum("g"))}}),
      testutil::FileRecord(kVesk, "v", "identity", {Part{"v/v", 1, HexLower(Sha256::Sum("v"))}}),
  };
  // Signed before the copies below are changed, so pairing this envelope with one of them gives a
  // manifest that disagrees with what was signed.
  const std::string raw = signer.Sign(m);
  Manifest otherVersion = m, otherChannel = m, otherPlatform = m;
  otherVersion.Version = "1.2.4";
  otherChannel.Channel = "beta";
  // Another platform is filled in instead of leaving the list empty, and this manifest gets its
  // own signature later, so the missing platform is what the case is refused for.
  otherPlatform.Platforms.clear();
  for (const auto& [name, content] : {std::pair{GatewayBinary("plan9-mips"), "g"}, std::pair{VeskBinary("plan9-mips"), "v"}}) {
    otherPlatform.Platforms["plan9-mips"].Files.push_back(
        testutil::FileRecord(name, content, "identity", {Part{"v/x", 1, HexLower(Sha256::Sum(content))}}));
  }
  std::string tampered = raw;
  // The quoted key takes 9 characters, so 20 from its start lies past it, inside the value. Which
  // check notices the flipped bit is left open, hence the short expected prefix.
  tampered[tampered.find("\"payload\"") + 20] ^= 0x01;

  struct Case {
    const char* name;
    std::optional<Release> release;
    std::string message;  // a prefix
    // False for an empty release, which is a mistake in the call and not a bad update.
    bool invalid;
  };
  const Case cases[] = {
      {"no release", std::nullopt, "update: release vazio", false},
      {"release without a manifest", Release{std::nullopt, raw}, "update: release vazio", false},
      {"raw names another version", Release{otherVersion, raw},
       "atualização inválida: manifesto não corresponde ao envelope", true},
      {"raw names another channel", Release{otherChannel, raw},
       "atualização inválida: manifesto não corresponde ao envelope", true},
      {"raw from an untrusted key", Release{m, stranger.Sign(m)}, "atualização inválida: assinado com chave desconhecida (\"stranger\")",
       true},
      {"raw altered", Release{m, tampered}, "atualização inválida: ", true},
      {"platform not published", Release{otherPlatform, signer.Sign(otherPlatform)},
       "atualização inválida: a versão 1.2.3 não foi publicada para " + kPlatform, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string versions = dir.Join("versions");
    Result<Client> client = NewClient("http://127.0.0.1:1", "1.0.0");
    ASSERT_TRUE(client.has_value());
    client->Keys = signer.Keys();
    // Points into the table, which outlives the call; a case without a release passes null.
    const Release* rel = c.release ? &*c.release : nullptr;
    Result<std::string> got = InstallVersion(*client, Context::Background(), versions, rel, kPlatform);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with(c.message)) << got.error().message();
    EXPECT_EQ(got.error().Is(ErrInvalidUpdate), c.invalid);
    // The client's address has no server behind it, so a request made too early would show up as a
    // network error.
    EXPECT_FALSE(got.error().Is(ErrNetwork));
    // Lists the parent, so even an empty versions folder would be noticed.
    EXPECT_TRUE(ListDir(dir.path()).empty()) << "nothing written";
  }
}

}  // namespace
}  // namespace kelvo::update

// A release engineer's bad day: checking every part of a site before an
// announcement, pulling a release back, seeing what a site holds and
// pruning it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/base64.h"
#include "base/instant.h"
#include "fs/file.h"
#include "fs/path.h"
#include "json/json.h"
#include "kelvo-release/cli.h"
#include "kelvo-release/key_file.h"
#include "kelvo-release/rollback.h"
#include "release/envelope.h"
#include "release/manifest_write.h"
#include "support/program_image.h"
#include "support/release_tool.h"
#include "support/temp_dir.h"
#include "support/update_site.h"
#include "trust/keys.h"

namespace kelvo::release {
namespace {

using namespace std::chrono_literals;
using testutil::ProgramImage;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::TryReadFile;
using testutil::WriteFileOrFail;

using Ran = testutil::ReleaseToolRun;
// A pointer to the shared helper, so that Tool(args) runs the release tool and gives back its exit
// code, output and error text.
constexpr auto Tool = &testutil::RunReleaseTool;

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa". The pieces searched for here do not overlap themselves.
int Count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A site folder (in `site_`), a key made for the test and the programs of
// three platforms; releases have the first two unless told otherwise.
class SiteDay {
 public:
  // The key and the programs go into this object's own dir_, outside the site folder. Snapshots
  // and listings of the site therefore show only what the tool wrote there.
  explicit SiteDay(std::string site) : site_(std::move(site)) {
    key_ = dir_.Join("team.key");
    // Keygen writes the key file that signing commands take with --key and returns the public
    // line, which the verifying commands take under the same flag.
    pubLine_ = Keygen(key_, "team-1").value();
    for (const char* p : {"linux-amd64", "windows-amd64", "linux-arm64"}) {
      // The platform name is part of the contents, so sizes differ: 300 + 11 characters for
      // linux-amd64 and 300 + 13 for windows-amd64. The image adds 96 bytes, giving the 407 and
      // 409 that the verify-site test expects; "vesk" comes to exactly 100.
      WriteFileOrFail(dir_.Join(std::string("gw-") + p), ProgramImage(p, std::string(300, 'g') + p));
      WriteFileOrFail(dir_.Join(std::string("vk-") + p), ProgramImage(p, "vesk"));
    }
  }

  Ran Publish(const std::string& channel, const std::string& version, const std::vector<std::string>& extra = {},
              const std::vector<std::string>& platforms = {"linux-amd64", "windows-amd64"}) {
    // Parts of 100 bytes split a gateway into five (407 = 4 × 100 + 7) and leave the other program
    // in one. That makes 6 parts per platform and the 12 per release that several tests count on.
    std::vector<std::string> a = {"publish", "--site",  site_,   "--key",       key_, "--channel",
                                  channel,   "--version", version, "--part-size", "100"};
    for (const std::string& p : platforms) a.insert(a.end(), {"--platform", p});
    a.insert(a.end(), extra.begin(), extra.end());
    // The program files come last, one pair per platform, in the same order as the --platform
    // flags above. Changing one loop without the other would publish programs under the wrong
    // platform.
    for (const std::string& p : platforms) a.insert(a.end(), {dir_.Join("gw-" + p), dir_.Join("vk-" + p)});
    return Tool(a);
  }

  std::string ChannelFile(const std::string& channel) const {
    return platform::JoinPath(site_, "channels", channel + ".json");
  }

  // Checks the signature with the public line before handing the manifest out, so each test that
  // reads a channel through here also proves that it verifies. A failure is recorded and an empty
  // manifest returned.
  update::Manifest Channel(const std::string& channel) const {
    update::KeySet keys;
    EXPECT_TRUE(update::addExtraKeys(&keys, pubLine_).has_value());
    Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(ReadFileOrFail(ChannelFile(channel)), channel, keys);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message());
    return m ? *m : update::Manifest{};
  }

  // Only builds the command line for the stable channel; the caller passes it to Tool. This lets a
  // table hold the commands and run them later.
  std::vector<std::string> Rollback(const std::string& to, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> a = {"rollback", "--site", site_, "--channel", "stable", "--to", to, "--key", key_};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  TempDir dir_;
  std::string site_, key_, pubLine_;
};

class RollbackTest : public testing::Test {
 protected:
  // Declared before day_, whose initialiser already asks it for a path, and for the same reason
  // destroyed after it.
  TempDir siteDir_;
  SiteDay day_{siteDir_.Join("site")};
};

TEST_F(RollbackTest, TheKeptManifestReturnsForEveryInstallationWithAllowDowngrade) {
  // Rolled out to 30% and valid for 10 days, so the rollback has a rollout to drop and a lifetime
  // to carry over.
  ASSERT_EQ(day_.Publish("stable", "1.0.0", {"--rollout", "30", "--expires", "10d"}).code, 0);
  const update::Manifest first = day_.Channel("stable");
  ASSERT_EQ(day_.Publish("stable", "2.0.0").code, 0);
  const update::Manifest bad = day_.Channel("stable");

  const Ran r = Tool(day_.Rollback("1.0.0"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("canal stable de volta à versão 1.0.0 (estava na 2.0.0), com allowDowngrade"))
      << r.out;
  const update::Manifest back = day_.Channel("stable");
  EXPECT_EQ(back.Version, "1.0.0");
  EXPECT_TRUE(back.AllowDowngrade);
  EXPECT_GT(back.Published, bad.Published) << "launchers move only on a later one, even in the same second";
  EXPECT_FALSE(back.Rollout.has_value()) << "every installation that took 2.0.0 comes back";
  ASSERT_TRUE(back.Expires.has_value());
  // What is kept of the old expiry is its length, not its date: 10 days from the first publication
  // become 10 days from the rollback.
  EXPECT_EQ(back.Expires->Sub(back.Published), 10 * 24h) << "the version's own lifetime, from now";
  // Puts back the four members a rollback may change. If the text then equals that of the first
  // manifest, the platforms, files, part paths and remaining members came through untouched.
  update::Manifest same = back;
  same.Published = first.Published;
  same.AllowDowngrade = false;
  same.Rollout = first.Rollout;
  same.Expires = first.Expires;
  EXPECT_EQ(update::MarshalManifest(same), update::MarshalManifest(first)) << "the files are the ones published";

  const Ran check = Tool({"verify-site", "--site", day_.site_, "--channel", "stable", "--key", day_.pubLine_});
  EXPECT_EQ(check.code, 0) << check.out << check.err;
}

TEST_F(RollbackTest, RefusedWhenTheVersionIsNotWholeOnTheSite) {
  // Three versions are damaged below, each in one way of its own, so that each case meets the
  // check it names. 2.0.0 stays whole: it is what the channel points to and what the dry run at
  // the end uses.
  ASSERT_EQ(day_.Publish("stable", "1.0.0").code, 0);
  ASSERT_EQ(day_.Publish("stable", "1.1.0").code, 0);
  ASSERT_EQ(day_.Publish("stable", "1.2.0").code, 0);
  ASSERT_EQ(day_.Publish("stable", "2.0.0").code, 0);
  const update::KeySet keys = {{"team-1", ReadKeyFile(day_.key_)->Public}};
  const update::Manifest v11 =
      update::VerifyEnvelopeWithKeys(ReadFileOrFail(ReleaseCopyPath(day_.site_, "1.1.0")), "", keys).value();
  // The second file of the platform is a single part, so deleting it gives exactly 1 bad part of
  // 12.
  const std::string lostPart = platform::JoinPath(day_.site_, v11.Platforms.at("windows-amd64").Files[1].Parts[0].Path);
  ASSERT_TRUE(platform::RemoveFile(lostPart));
  ASSERT_TRUE(platform::RemoveFile(ReleaseCopyPath(day_.site_, "1.0.0")));
  // A kept copy changed on the site is not signed anew.
  const std::string copy12 = ReleaseCopyPath(day_.site_, "1.2.0");
  update::Envelope altered = update::ParseEnvelope(ReadFileOrFail(copy12)).value();
  // 64 bytes is the length of an Ed25519 signature, so the altered copy still has a signature of
  // the right size and fails at the check itself.
  altered.Sig = Base64Encode(std::string(64, '\x01'));
  WriteFileOrFail(copy12, update::MarshalEnvelope(altered));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"never published", day_.Rollback("3.0.0"), 1,
       "a versão 3.0.0 não está no site (falta " + platform::JoinPath(day_.site_, "v/3.0.0") + ")"},
      {"a part missing", day_.Rollback("1.1.0"), 1,
       "a versão 1.1.0 não está inteira no site (1 de 12 partes com problema; " + lostPart + ": ausente do site)"},
      {"no kept channel file", day_.Rollback("1.0.0"), 1, "falta " + ReleaseCopyPath(day_.site_, "1.0.0")},
      {"kept channel file altered", day_.Rollback("1.2.0"), 1, copy12 + ": atualização inválida: "},
      {"not a version", day_.Rollback("../1.0.0"), 1, "--to inválido (\"../1.0.0\")"},
      {"another key's id", day_.Rollback("1.2.0", {"--id", "team-9"}), 1, "é a chave \"team-1\", não \"team-9\""},
  };
  const std::string before = ReadFileOrFail(day_.ChannelFile("stable"));
  // Taken after the damage was done, so the comparisons in the loop see only what the refused
  // commands might write.
  const auto site = testutil::SiteSnapshot(day_.site_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = Tool(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(r.err.starts_with(c.err) || r.err.find(c.err) != std::string::npos) << r.err;
    EXPECT_EQ(ReadFileOrFail(day_.ChannelFile("stable")), before);
    EXPECT_TRUE(testutil::SiteSnapshot(day_.site_) == site) << "the site changed";
  }
  // The one command here that passes all checks. It names the file it would write and exits with
  // 0, yet the channel file must still hold the earlier bytes.
  const Ran dry = Tool(day_.Rollback("2.0.0", {"--dry-run"}));
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with("gravaria " + day_.ChannelFile("stable") +
                                  "\nsimulação (--dry-run): nada foi gravado\n"))
      << dry.out;
  EXPECT_EQ(ReadFileOrFail(day_.ChannelFile("stable")), before);
}

// Launchers take a channel file only when its "published" is later than the
// last they saw: a rollback right after a publication, or after one stamped
// by a clock ahead of this one, must still be later.
TEST_F(RollbackTest, TheNewPublishedIsLaterThanTheChannelFilesWhateverTheClock) {
  ASSERT_EQ(day_.Publish("stable", "1.0.0").code, 0);
  // Stands for a publisher whose clock runs an hour fast. From here the real clock is behind the
  // channel, so the instants below come from the channel file: ahead, then + 1s, + 2s and + 3s.
  const Instant ahead = Instant::Now().UTC().TruncateToSecond().Add(1h);
  ASSERT_EQ(day_.Publish("stable", "2.0.0", {"--published", FormatRFC3339(ahead)}).code, 0);
  const Ran back = Tool(day_.Rollback("1.0.0", {"--expires", "1d"}));
  ASSERT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(day_.Channel("stable").Published, ahead.Add(1s));
  EXPECT_EQ(*day_.Channel("stable").Expires, ahead.Add(1s).Add(24h)) << "the lifetime counts from the new instant";
  // Published without --published, so the tool picks the instant itself. It takes the channel's
  // ahead + 1s and adds a second, although its own clock is about an hour behind.
  ASSERT_EQ(day_.Publish("stable", "2.0.1").code, 0);
  EXPECT_EQ(day_.Channel("stable").Published, ahead.Add(2s)) << "a publication follows the same rule";

  // In the library, with the clock given: the same second as the current file.
  RollbackOptions o;
  o.Site = day_.site_;
  o.Channel = "stable";
  o.To = "1.0.0";
  const SigningKey key = ReadKeyFile(day_.key_).value();
  o.Seed = key.Seed;
  o.KeyID = key.ID;
  // Exactly the instant the channel file now carries. An equal instant is not later, so the result
  // has to be ahead + 3s.
  o.Now = ahead.Add(2s);
  Result<Published> again = Rollback(o);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->Manifest.Published, ahead.Add(3s));
}

TEST(NextPublished, StrictlyLaterThanTheCurrentInWholeSeconds) {
  // Four tenths into a second, so the cases show that the result is cut to whole seconds: with
  // nothing published yet, or an older file, the answer is the start of this second.
  const Instant now = Instant::FromUnix(1767225600, 400000000);
  const Instant whole = Instant::FromUnix(1767225600);
  struct Case {
    const char* name;
    Instant current, want;
  };
  // The result is the start of the current second if that is later than the channel's instant,
  // otherwise the second after the channel's. For "later in this second" the channel stands at .7,
  // after the cut clock, so the answer is the next whole second and not 1.7.
  const Case cases[] = {
      {"no channel file yet", Instant(), whole},
      {"an hour ago", whole.Add(-1h), whole},
      {"a second ago", whole.Add(-1s), whole},
      {"this very second", whole, whole.Add(1s)},
      {"later in this second", now.Add(300ms), whole.Add(1s)},
      {"an hour ahead", whole.Add(1h), whole.Add(1h).Add(1s)},
      {"ahead, in another offset", whole.Add(1h).In(-10800), whole.Add(1h).Add(1s)},
  };
  for (const Case& c : cases) {
    const Instant got = NextPublished(c.current, now);
    EXPECT_EQ(got, c.want) << c.name << ": " << FormatRFC3339(got);
    EXPECT_GT(got, c.current) << c.name;
    // Looked at apart from the instant itself: a channel file written with an offset of -10800
    // seconds, three hours behind UTC, must still lead to a publication in UTC.
    EXPECT_EQ(got.offset_seconds(), 0) << c.name;
  }
}

// A rollback to a version without a platform the channel's release has
// leaves those launchers with "a versão ... não tem pacote para ...": as
// publish does, it is refused unless each such platform is named.
TEST_F(RollbackTest, AVersionWithoutAPlatformOfTheCurrentOneOnlyByName) {
  ASSERT_EQ(day_.Publish("stable", "1.0.0").code, 0);
  // Only this release has linux-arm64, so going back to 1.0.0 would leave that one platform out.
  ASSERT_EQ(day_.Publish("stable", "2.0.0", {}, {"linux-amd64", "windows-amd64", "linux-arm64"}).code, 0);
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string err;
  };
  // Each --drop-platform must name a platform that the channel's release has and the target lacks.
  // linux-amd64 fails because 1.0.0 has it too, even with linux-arm64 named correctly beside it;
  // linux-386 fails because 2.0.0 never had it.
  const Case cases[] = {
      {"a platform left out", {},
       "a versão 2.0.0 do canal stable tem linux-arm64 e a 1.0.0 não teria: os lançadores de linux-arm64 deixariam de "
       "atualizar; para voltar assim mesmo dê --drop-platform linux-arm64\n"},
      {"dropping one the version has", {"--drop-platform", "linux-arm64", "--drop-platform", "linux-amd64"},
       "--drop-platform linux-amd64: a versão atual do canal stable não tem essa plataforma, ou a 1.0.0 também a "
       "tem\n"},
      {"dropping one the channel lacks", {"--drop-platform", "linux-386"},
       "--drop-platform linux-386: a versão atual do canal stable não tem essa plataforma"},
  };
  const auto site = testutil::SiteSnapshot(day_.site_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = Tool(day_.Rollback("1.0.0", c.extra));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_TRUE(testutil::SiteSnapshot(day_.site_) == site) << "the site changed";
  }
  const Ran dropped = Tool(day_.Rollback("1.0.0", {"--drop-platform", "linux-arm64"}));
  ASSERT_EQ(dropped.code, 0) << dropped.err;
  EXPECT_EQ(day_.Channel("stable").Version, "1.0.0");
  // The old manifest is taken as it was: naming the platform permits the loss and does not bring
  // the package along from 2.0.0.
  EXPECT_FALSE(day_.Channel("stable").Platforms.contains("linux-arm64"));
}

TEST_F(RollbackTest, VerifySiteNamesEveryBadPart) {
  ASSERT_EQ(day_.Publish("beta", "1.0.0", {"--rollout", "25"}).code, 0);
  const std::vector<std::string> args = {"verify-site", "--site", day_.site_, "--channel", "beta", "--key",
                                         day_.pubLine_};
  const Ran good = Tool(args);
  ASSERT_EQ(good.code, 0) << good.err;
  EXPECT_TRUE(good.out.starts_with("versão 1.0.0 no canal beta, publicada em ")) << good.out;
  // 407 bytes in parts of 100 are four full parts and one of 7, hence five. With the single part
  // of the other program and the same again for Windows, that makes the 12 in the closing line.
  EXPECT_NE(good.out.find("  linux-amd64:\n    kelvo-gateway  407 bytes, 5 partes, identity\n"
                          "    vesk-server  100 bytes, 1 parte, identity\n"),
            std::string::npos)
      << good.out;
  EXPECT_NE(good.out.find("  windows-amd64:\n    kelvo-gateway.exe  409 bytes"), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("liberação gradual: 25%\nvalidade: sem vencimento\nok: 12 partes conferidas ("),
            std::string::npos)
      << good.out;

  // Read while the site is still whole. The lambda turns a platform, a file (0 the gateway, 1 the
  // other program) and a part counted from 0 into the path on disk.
  const update::Manifest m = day_.Channel("beta");
  const auto part = [&](const char* platform, int file, int n) {
    return platform::JoinPath(day_.site_, m.Platforms.at(platform).Files[file].Parts[n].Path);
  };
  // Four kinds of damage on four different parts: one deleted, one a byte short, one changed at
  // equal length and one a byte too long. All four are full parts of 100 bytes, which is why the
  // messages below speak of 100.
  ASSERT_TRUE(platform::RemoveFile(part("linux-amd64", 0, 1)));
  WriteFileOrFail(part("linux-amd64", 0, 2), ReadFileOrFail(part("linux-amd64", 0, 2)).substr(1));
  std::string flipped = ReadFileOrFail(part("windows-amd64", 1, 0));
  // Flips a single bit and keeps the length, so only the hash can tell.
  flipped[0] ^= 1;
  WriteFileOrFail(part("windows-amd64", 1, 0), flipped);
  WriteFileOrFail(part("windows-amd64", 0, 3), ReadFileOrFail(part("windows-amd64", 0, 3)) + "x");

  const Ran bad = Tool(args);
  EXPECT_EQ(bad.code, 1);
  // The check goes on after the first bad part. Each one gets its own line on standard output,
  // while the error text holds just the total and the exit code is 1.
  EXPECT_EQ(bad.err, "4 de 12 partes com problema; não anuncie esta versão\n");
  EXPECT_EQ(Count(bad.out, "com problema: "), 4) << bad.out;
  EXPECT_NE(bad.out.find("com problema: " + part("linux-amd64", 0, 1) + ": ausente do site\n"), std::string::npos);
  EXPECT_NE(bad.out.find("com problema: " + part("linux-amd64", 0, 2) + ": 99 bytes, o manifesto diz 100\n"),
            std::string::npos)
      << bad.out;
  EXPECT_NE(bad.out.find("com problema: " + part("windows-amd64", 1, 0) + ": sha256 não confere com o manifesto\n"),
            std::string::npos);
  EXPECT_NE(bad.out.find("com problema: " + part("windows-amd64", 0, 3) + ": maior que os 100 bytes do manifesto\n"),
            std::string::npos)
      << bad.out;

  // Nothing was published to stable here, so the command fails on the channel file before it gets
  // to any part.
  const Ran none = Tool({"verify-site", "--site", day_.site_, "--channel", "stable", "--key", day_.pubLine_});
  EXPECT_EQ(none.code, 1);
  EXPECT_TRUE(none.err.starts_with(day_.ChannelFile("stable") + ": ")) << none.err;
}

TEST_F(RollbackTest, ListShowsChannelsAndVersionsAndPruneKeepsWhatChannelsName) {
  for (const char* v : {"1.0.0", "1.1.0", "1.2.0", "2.0.0"}) ASSERT_EQ(day_.Publish("stable", v).code, 0);
  // The same version goes to a second channel. At the end stable names 2.0.0 and beta names 1.2.0,
  // which leaves 1.0.0 and 1.1.0 without a channel for the prune below.
  ASSERT_EQ(day_.Publish("beta", "1.2.0", {"--rollout", "10", "--expires", "30d"}).code, 0);
  const Ran list = Tool({"list", "--site", day_.site_});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("  stable: versão 2.0.0; plataformas linux-amd64, windows-amd64; publicada em "),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("; liberada para 10%; vence em "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("versões no site:\n  2.0.0: "), std::string::npos) << list.out;
  // Versions are listed from the newest to the oldest, and this piece spans two lines to pin that
  // order.
  EXPECT_NE(list.out.find(" bytes; canais stable\n  1.2.0: "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(" bytes; nenhum canal\n"), std::string::npos) << list.out;

  const Ran listJSON = Tool({"list", "--site", day_.site_, "--json"});
  ASSERT_EQ(listJSON.code, 0) << listJSON.err;
  Result<json::Value> doc = json::Parse(listJSON.out);
  ASSERT_TRUE(doc.has_value()) << listJSON.out;
  const json::Value* channels = doc->Find("channels");
  ASSERT_TRUE(channels != nullptr && channels->items().size() == 2u) << listJSON.out;
  // Stable comes before beta, so the order is not alphabetical.
  EXPECT_EQ(channels->items()[0].Find("channel")->string(), "stable");
  EXPECT_EQ(channels->items()[1].Find("rollout")->as_int64(), 10);
  // A channel without an expiry still has the member, with null as its value, so readers of the
  // JSON can count on finding it.
  EXPECT_TRUE(channels->items()[0].Find("expires")->is_null());
  const json::Value* versions = doc->Find("versions");
  ASSERT_TRUE(versions != nullptr && versions->items().size() == 4u);
  EXPECT_EQ(versions->items()[1].Find("version")->string(), "1.2.0");
  EXPECT_EQ(versions->items()[1].Find("channels")->items().at(0).string(), "beta");
  // Index 3 is 1.0.0, the oldest. Its parts alone come to 407 + 100 + 409 + 100 = 1016 bytes.
  EXPECT_GT(*versions->items()[3].Find("bytes")->as_int64(), 1000);

  const std::string v = platform::JoinPath(day_.site_, "v");
  // --keep counts only versions that no channel names. Of 1.1.0 and 1.0.0 the newer one stays, so
  // 1.0.0 is the only one to go, and the dry run leaves all four folders in place.
  const Ran dry = Tool({"prune", "--site", day_.site_, "--keep", "1", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, "removeria " + platform::JoinPath(v, "1.0.0") +
                         "\nmantidas sem canal: 1.1.0\nsimulação (--dry-run): nada foi removido\n");
  EXPECT_EQ(testutil::ListDir(v).size(), 4u);
  // With nothing kept beyond what channels name, both unnamed versions go. 1.2.0 survives because
  // of beta, though stable has long moved past it.
  const Ran pruned = Tool({"prune", "--site", day_.site_, "--keep", "0"});
  ASSERT_EQ(pruned.code, 0) << pruned.err;
  EXPECT_EQ(testutil::ListDir(v), (std::vector<std::string>{"1.2.0", "2.0.0"})) << pruned.out;

  // Which versions are in use is unknown while a channel file does not read.
  WriteFileOrFail(day_.ChannelFile("dev"), "{");
  // Prune stops with an error instead of taking the unreadable channel as one that names nothing,
  // since the version it points to could then be deleted.
  const Ran blind = Tool({"prune", "--site", day_.site_, "--keep", "0"});
  EXPECT_EQ(blind.code, 1);
  EXPECT_TRUE(blind.err.starts_with(day_.ChannelFile("dev") + " não se lê")) << blind.err;
  EXPECT_EQ(testutil::ListDir(v), (std::vector<std::string>{"1.2.0", "2.0.0"}));
}

// A channel file that does not read is listed as such, with its path, and
// the others still are.
TEST_F(RollbackTest, ListShowsAChannelFileThatDoesNotRead) {
  ASSERT_EQ(day_.Publish("stable", "1.0.0").code, 0);
  const std::string beta = day_.ChannelFile("beta");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string problem;  // the start of it
  };
  // The second case is one byte over the limit: 1048576 is the largest size still read, so 1048577
  // has to be reported by its size and not as bad JSON.
  const Case cases[] = {
      {"not a channel file", [&] { WriteFileOrFail(beta, "{"); }, "json: "},
      {"larger than launchers read", [&] { WriteFileOrFail(beta, std::string(1048577, ' ')); },
       "atualização inválida: arquivo do canal com 1048577 bytes (máximo 1048576)"},
      {"a folder in its place", [&] { ASSERT_TRUE(platform::MkdirAll(beta, 0755)); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes whatever the case before left, which may be a file or a folder, so each case makes
    // its own from nothing.
    ASSERT_TRUE(platform::RemoveAll(beta));
    // An ASSERT that fails inside `make` leaves only that lambda; the rest of the loop body still
    // runs.
    c.make();
    const Ran list = Tool({"list", "--site", day_.site_});
    // One unreadable channel does not make the listing fail: the exit code is 0 and stable and its
    // version are still shown.
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("  stable: versão 1.0.0; plataformas linux-amd64, windows-amd64; "), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("  beta: ilegível (" + beta + "): " + c.problem), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" bytes; canais stable\n"), std::string::npos) << list.out;

    const Ran listJSON = Tool({"list", "--site", day_.site_, "--json"});
    ASSERT_EQ(listJSON.code, 0) << listJSON.err;
    Result<json::Value> doc = json::Parse(listJSON.out);
    ASSERT_TRUE(doc.has_value()) << listJSON.out;
    const std::vector<json::Value>& channels = doc->Find("channels")->items();
    ASSERT_EQ(channels.size(), 2u) << listJSON.out;
    EXPECT_EQ(channels[1].Find("channel")->string(), "beta");
    EXPECT_EQ(channels[1].Find("file")->string(), beta);
    EXPECT_TRUE(channels[1].Find("error")->string().starts_with(c.problem)) << listJSON.out;
    // An unreadable channel carries "file" and "error" and has no "version" at all, so a reader
    // can tell the two kinds of entry apart by which members exist.
    EXPECT_EQ(channels[1].Find("version"), nullptr);
    EXPECT_EQ(channels[0].Find("version")->string(), "1.0.0");
  }
}

// Over HTTP with the launcher's own client, as an announcement would be
// checked against the real site.
class VerifySiteOverHttp : public testutil::SiteFolderTest {};

TEST_F(VerifySiteOverHttp, EveryPartIsFetchedAndAMissingOneNamedByItsAddress) {
  if (IsSkipped()) return;
  // Works on the same folder that the test server hands out, so what Publish writes is at once
  // reachable under folder_->URL().
  SiteDay day(siteDir_);
  ASSERT_EQ(day.Publish("stable", "1.0.0").code, 0);
  const std::vector<std::string> args = {"verify-site", "--url", folder_->URL(), "--channel", "stable", "--key",
                                         day.pubLine_};
  const Ran good = Tool(args);
  ASSERT_EQ(good.code, 0) << good.err;
  EXPECT_NE(good.out.find("ok: 12 partes conferidas"), std::string::npos) << good.out;

  const update::Manifest m = day.Channel("stable");
  // Part paths in the manifest are relative to the site. The same string is joined to the folder
  // to delete the file and to the URL to form the address expected in the report.
  const std::string path = m.Platforms.at("linux-amd64").Files[1].Parts[0].Path;
  ASSERT_TRUE(platform::RemoveFile(platform::JoinPath(siteDir_, path)));
  const Ran bad = Tool(args);
  EXPECT_EQ(bad.code, 1);
  const std::string address = folder_->URL() + "/" + path;
  // Over HTTP a missing part shows up as a 404 and is named by its address, where the check on a
  // folder gives the path and says that it is absent.
  EXPECT_NE(bad.out.find("com problema: " + address + ": resposta HTTP 404 (em " + address + ")\n"), std::string::npos)
      << bad.out;
  // The other 11 parts are still fetched and pass, so one line is all the report may hold.
  EXPECT_EQ(Count(bad.out, "com problema: "), 1);
}

}  // namespace
}  // namespace kelvo::release

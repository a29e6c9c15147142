// Publishing as a release engineer does it, through the command line: a
// version grows platform by platform, and the slips that would strand a
// fleet are refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/base64.h"
#include "base/instant.h"
#include "fs/file.h"
#include "fs/path.h"
#include "kelvo-release/cli.h"
#include "kelvo-release/key_file.h"
#include "kelvo-release/program_check.h"
#include "release/envelope.h"
#include "release/manifest_write.h"
#include "support/program_image.h"
#include "support/release_tool.h"
#include "support/temp_dir.h"
#include "trust/crypto.h"
#include "trust/keys.h"

namespace kelvo::release {
namespace {

using testutil::ProgramImage;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::TryReadFile;
using testutil::WriteFileOrFail;

using Ran = testutil::ReleaseToolRun;
constexpr auto Tool = &testutil::RunReleaseTool;

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

constexpr auto Snapshot = &testutil::SiteSnapshot;

// Each test gets a fresh folder with a signing key, programs for three platforms and the path of a
// site that nothing has been published to yet. A test changes the programs through Programs(),
// builds a command line with Publish(), runs it with Tool and reads the signed result through
// Channel(). The key and the programs lie beside the site, not in it, so Snapshot(site_) shows
// only what the commands did to the site.
class PublishCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    site_ = dir_.Join("site");
    key_ = dir_.Join("team.key");
    Result<std::string> pub = Keygen(key_, "team-1");
    ASSERT_TRUE(pub.has_value()) << pub.error().message();
    pubLine_ = *pub;
    for (const char* p : {"linux-amd64", "windows-amd64", "linux-arm64"}) Programs(p, "1");
    channel_ = platform::JoinPath(site_, "channels", "stable.json");
  }

  // Writes the two programs of `platform` with `tag` in their bytes; returns
  // their paths.
  std::vector<std::string> Programs(const std::string& platform, const std::string& tag) {
    // The file names depend on the platform alone, so a second call with another tag overwrites
    // the same paths and the next Publish() picks up the new bytes.
    const std::string gw = dir_.Join("gw-" + platform), vk = dir_.Join("vk-" + platform);
    WriteFileOrFail(gw, ProgramImage(platform, "gateway " + platform + " " + tag));
    WriteFileOrFail(vk, ProgramImage(platform, "vesk " + platform + " " + tag));
    return {gw, vk};
  }

  // Tests patch the returned list by position, so its layout must hold: index 4 is the key file, 6
  // the channel, 9 and 10 the part size option. The programs come last, a gateway and vesk pair
  // per platform. For {linux-amd64, windows-amd64}, size - 4 is the Linux gateway, size - 3 the
  // Linux vesk and size - 2 the Windows gateway.
  std::vector<std::string> Publish(const std::string& version, const std::vector<std::string>& platforms,
                                   const std::vector<std::string>& extra = {}) {
    std::vector<std::string> a = {"publish",   "--site", site_,     "--key",   key_,       "--channel",
                                  "stable",    "--version", version, "--part-size", "64"};
    for (const std::string& p : platforms) a = With(a, {"--platform", p});
    a = With(a, extra);
    for (const std::string& p : platforms) a = With(a, {dir_.Join("gw-" + p), dir_.Join("vk-" + p)});
    return a;
  }

  // Reads the stable channel file and verifies it with the team's public key added, so a test that
  // calls this also checks the signature. A function that returns a value cannot use the ASSERT
  // macros; on failure it records the error and hands back an empty manifest.
  update::Manifest Channel() const {
    update::KeySet keys;
    EXPECT_TRUE(update::addExtraKeys(&keys, pubLine_).has_value());
    Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(ReadFileOrFail(channel_), "stable", keys);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message());
    return m ? *m : update::Manifest{};
  }

  TempDir dir_;
  std::string site_, key_, pubLine_, channel_;
};

TEST_F(PublishCommandTest, AVersionGrowsPlatformByPlatformAndKeepsItsRolloutAndExpiry) {
  Ran first = Tool(Publish("2.0.0", {"linux-amd64"}, {"--rollout", "50", "--expires", "30d"}));
  ASSERT_EQ(first.code, 0) << first.err;
  const update::Manifest before = Channel();
  const std::string releaseCopy = platform::JoinPath(site_, "v/2.0.0", "release.json");
  EXPECT_EQ(ReadFileOrFail(releaseCopy), ReadFileOrFail(channel_)) << "each publication keeps its channel file";

  // No --rollout or --expires is passed here, so the 50 percent and the expiry checked below have
  // to be carried over from the first publication.
  Ran second = Tool(Publish("2.0.0", {"windows-amd64"}));
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out,
            "publicado 2.0.0 no canal stable (plataformas: linux-amd64, windows-amd64): " + channel_ + "\n");
  const update::Manifest after = Channel();
  ASSERT_EQ(after.Platforms.size(), 2u);
  // Both entries are put under the same name, x, in otherwise empty manifests, so the comparison
  // sees this platform's entry and nothing else of the two channel files.
  EXPECT_EQ(update::MarshalManifest({.Platforms = {{"x", after.Platforms.at("linux-amd64")}}}),
            update::MarshalManifest({.Platforms = {{"x", before.Platforms.at("linux-amd64")}}}))
      << "the platform already published is kept as it was";
  EXPECT_EQ(after.Platforms.at("windows-amd64").Files[0].Name, "kelvo-gateway.exe");
  EXPECT_EQ(update::RolloutPercent(after), 50) << "a second platform does not end the staged rollout";
  EXPECT_EQ(after.Expires, before.Expires);
  EXPECT_EQ(ReadFileOrFail(releaseCopy), ReadFileOrFail(channel_));

  // Both platforms of a new version in one publication: no launcher ever
  // sees the version without its own platform.
  Programs("linux-amd64", "2");
  Programs("windows-amd64", "2");
  Ran both = Tool(Publish("2.1.0", {"linux-amd64", "windows-amd64"}));
  ASSERT_EQ(both.code, 0) << both.err;
  EXPECT_EQ(Channel().Platforms.size(), 2u);
  EXPECT_EQ(update::RolloutPercent(Channel()), 100) << "a new version starts from its own options";
  EXPECT_FALSE(Channel().Expires.has_value());

  // Replacing one platform's files on purpose keeps the rollout set since.
  ASSERT_EQ(Tool({"rollout", "--site", site_, "--channel", "stable", "--key", key_, "--percent", "20",
                  "--allow-lower"})
                .code,
            0);
  Programs("windows-amd64", "3");
  // The rollout has just been lowered from 100 to 20. 2.1.0 already covers windows-amd64, so
  // publishing it again needs --replace, and doing so must not bring the rollout back to 100.
  Ran replaced = Tool(Publish("2.1.0", {"windows-amd64"}, {"--replace"}));
  ASSERT_EQ(replaced.code, 0) << replaced.err;
  EXPECT_EQ(update::RolloutPercent(Channel()), 20);

  // A platform is dropped only by name.
  Programs("windows-amd64", "4");
  Ran dropped = Tool(Publish("2.2.0", {"windows-amd64"}, {"--drop-platform", "linux-amd64"}));
  ASSERT_EQ(dropped.code, 0) << dropped.err;
  EXPECT_EQ(Channel().Platforms.size(), 1u);
}

// Every refusal leaves the site byte for byte as it was, the channel file
// included, and names what to do instead.
TEST_F(PublishCommandTest, RefusalsLeaveTheSiteAsItWas) {
  // The channel starts at 2.0.0 with linux-amd64 and windows-amd64. Cases that are not about
  // versions or platforms publish 2.1.0 with both, so the slip under test is the one left to
  // refuse.
  ASSERT_EQ(Tool(Publish("2.0.0", {"linux-amd64"}, {"--expires", "30d"})).code, 0);
  ASSERT_EQ(Tool(Publish("2.0.0", {"windows-amd64"})).code, 0);

  const std::string seedOnly = dir_.Join("seed-only.key");
  const SigningKey team = ReadKeyFile(key_).value();
  // The seed alone, in Base64, makes a key file that carries no id: one case uses it without --id
  // and another gives it an id that is not the channel's.
  WriteFileOrFail(seedOnly, Base64Encode(team.Seed) + "\n");
  const std::string other = dir_.Join("other.key");
  ASSERT_TRUE(Keygen(other, "team-2").has_value());
  const std::string otherPub = Base64Encode(ReadKeyFile(other).value().Public);
  // A key file made under the built-in key's id, as keygen once did by
  // default: every launcher would refuse what it signs.
  const std::string borrowed = dir_.Join("borrowed.key");
  WriteFileOrFail(borrowed, FormatKeyFile(SigningKey{update::kBuiltinKeyID, team.Public, team.Seed}));
  WriteFileOrFail(dir_.Join("elf-as-exe"), ProgramImage("linux-amd64", "gateway"));
  WriteFileOrFail(dir_.Join("text"), "#!/bin/sh\necho gateway\n");

  auto keyed = [&](const std::string& version, const std::vector<std::string>& platforms, const std::string& keyFile,
                   const std::vector<std::string>& extra) {
    std::vector<std::string> a = Publish(version, platforms, extra);
    a[4] = keyFile;
    return a;
  };
  std::vector<std::string> elfAsExe = Publish("2.1.0", {"linux-amd64", "windows-amd64"});
  // Each of these lists is spoiled at one program: the Windows gateway becomes an ELF image, the
  // Linux vesk a shell script, the Linux gateway an arm64 image. The offsets count back from the
  // end, where Publish() puts the programs.
  elfAsExe[elfAsExe.size() - 2] = dir_.Join("elf-as-exe");
  std::vector<std::string> script = Publish("2.1.0", {"linux-amd64", "windows-amd64"});
  script[script.size() - 3] = dir_.Join("text");
  std::vector<std::string> wrongCPU = Publish("2.1.0", {"linux-amd64", "windows-amd64"});
  wrongCPU[wrongCPU.size() - 4] = dir_.Join("gw-linux-arm64");
  // The time comes from the live channel file, so one case can publish at exactly that instant and
  // show that an equal time is refused, not just an earlier one.
  const std::string livePublished = FormatRFC3339(Channel().Published);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // a piece of the error
  };
  // In the untrusted key case, --trust names team-1, which signed the live channel, and lists the
  // other key's bytes under team-3. The current file therefore verifies, and the refusal comes
  // from team-2 being an id the launchers would not know.
  const Case cases[] = {
      {"lower version", Publish("1.9.0", {"linux-amd64", "windows-amd64"}),
       "o canal stable está na versão 2.0.0, mais nova que a 1.9.0; para voltar a uma versão anterior use rollback, "
       "ou --allow-downgrade"},
      {"same version and platform", Publish("2.0.0", {"linux-amd64"}),
       "o canal stable já publica a versão 2.0.0 para linux-amd64; para trocar os arquivos use --replace"},
      {"new version without a platform", Publish("2.1.0", {"windows-amd64"}),
       "a versão 2.0.0 do canal stable tem linux-amd64 e a 2.1.0 não teria"},
      {"dropping a platform the channel lacks", Publish("2.1.0", {"linux-amd64", "windows-amd64"},
                                                        {"--drop-platform", "linux-arm64"}),
       "--drop-platform linux-arm64: a versão atual do canal stable não tem essa plataforma"},
      {"dropping within the same version", Publish("2.0.0", {"linux-arm64"}, {"--drop-platform", "linux-amd64"}),
       "--drop-platform só vale para uma versão nova"},
      {"Linux program as kelvo-gateway.exe", elfAsExe,
       "não é um programa PE para windows-amd64 (é um programa Linux, ELF)"},
      {"a script as a program", script, "não é um programa ELF para linux-amd64 (formato desconhecido)"},
      {"another processor", wrongCPU, "é um programa ELF de outro processador (máquina 0xb7), não de linux-amd64"},
      {"id other than the file's", keyed("2.1.0", {"linux-amd64", "windows-amd64"}, key_, {"--id", "acme-1"}),
       "é a chave \"team-1\", não \"acme-1\""},
      {"seed-only file without an id", keyed("2.1.0", {"linux-amd64", "windows-amd64"}, seedOnly, {}),
       "guarda só a chave privada, sem o id"},
      {"seed-only file under another id",
       keyed("2.1.0", {"linux-amd64", "windows-amd64"}, seedOnly, {"--id", "team-2"}),
       "o canal atual não confere com a chave de assinatura nem com as de --trust"},
      {"a key the launchers do not trust", keyed("2.1.0", {"linux-amd64", "windows-amd64"}, other,
                                                 {"--trust", pubLine_, "--trust", "team-3=" + otherPub}),
       channel_ + ": com as chaves de --trust, os lançadores recusariam o canal: atualização inválida: assinado com "
                  "chave desconhecida (\"team-2\")"},
      {"the built-in key's id on another key",
       keyed("2.1.0", {"linux-amd64", "windows-amd64"}, borrowed,
             {"--trust", pubLine_, "--trust", std::string(update::kBuiltinKeyID) + "=" + Base64Encode(team.Public)}),
       channel_ + ": o lançador confia em outra chave com o id \"gw-2026-1\""},
      // Launchers take a channel file only when published after the last they saw.
      {"published when the current file was", Publish("2.1.0", {"linux-amd64", "windows-amd64"},
                                                      {"--published", livePublished}),
       "--published " + livePublished + " não é posterior ao " + livePublished + " do canal stable"},
      {"published before the current file", Publish("2.1.0", {"linux-amd64", "windows-amd64"},
                                                    {"--published", "2026-01-01T00:00:00Z"}),
       "--published 2026-01-01T00:00:00Z não é posterior ao " + livePublished + " do canal stable: os lançadores "
       "só aceitam uma publicação posterior à que já viram"},
      {"a launcher's rule", Publish("2.1.0", {"linux-amd64", "windows-amd64"}, {"--min-launcher", "1"}),
       channel_ + ": atualização inválida: minLauncher inválido (\"1\")"},
  };
  const auto before = Snapshot(site_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = Tool(c.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Snapshot(site_) == before) << "the site changed";
  }
  // What was refused goes through once asked for in so many words.
  EXPECT_EQ(Tool(Publish("1.9.0", {"linux-amd64", "windows-amd64"}, {"--allow-downgrade"})).code, 0);
  EXPECT_TRUE(Channel().AllowDowngrade);
}

// When the channel file cannot be written, the parts and the kept copy of
// the channel file written before it are undone: the site is as it was.
TEST_F(PublishCommandTest, AChannelFileThatCannotBeWrittenUndoesTheRest) {
  ASSERT_EQ(Tool(Publish("2.0.0", {"linux-amd64"})).code, 0);
  const std::string blocked = platform::JoinPath(site_, "channels/beta.json");
  ASSERT_TRUE(platform::MkdirAll(blocked, 0755));
  // With a file inside it, the folder at the channel file's path cannot be replaced by a plain
  // write or rename, nor removed as an empty folder.
  WriteFileOrFail(platform::JoinPath(blocked, "in-the-way"), "x");
  const auto before = Snapshot(site_);
  // linux-amd64 is already on the site with these bytes but windows-amd64 is not, so this run has
  // new parts to write before it reaches the channel file, and the kept copy under v/2.0.0 to
  // rewrite. Both must be undone.
  std::vector<std::string> beta = Publish("2.0.0", {"linux-amd64", "windows-amd64"});
  beta[6] = "beta";
  const Ran r = Tool(beta);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("beta.json"), std::string::npos) << r.err;
  EXPECT_TRUE(Snapshot(site_) == before) << "no new part, the kept copy as it was";
}

// A version's parts live under its number for every channel, and so do the
// bytes installations hold: a version is promoted from one channel to
// another with the same files, reusing the parts already on the site, and
// other bytes under its number are refused wherever it is named.
TEST_F(PublishCommandTest, AVersionHasTheSameBytesOnEveryChannel) {
  const std::vector<std::string> both = {"linux-amd64", "windows-amd64"};
  const auto on = [&](const std::string& channel, const std::string& version,
                      const std::vector<std::string>& extra = {}) {
    std::vector<std::string> a = Publish(version, both, extra);
    a[6] = channel;
    return a;
  };
  // Takes its own snapshot at each call because the site changes between refusals. The error has
  // to begin with the given text, not merely contain it.
  const auto refused = [&](const std::vector<std::string>& args, const std::string& err) {
    const auto was = Snapshot(site_);
    const Ran r = Tool(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.starts_with(err)) << r.err;
    EXPECT_TRUE(Snapshot(site_) == was) << "the site changed";
  };
  const auto siteChecks = [&](const std::string& channel) {
    const Ran r = Tool({"verify-site", "--site", site_, "--channel", channel, "--key", pubLine_});
    return r.code == 0 ? std::string("ok") : r.out + r.err;
  };
  // Only beta asks for gzip. When stable later shows gzip files without having asked for them,
  // they are the parts beta wrote.
  ASSERT_EQ(Tool(on("beta", "2.0.0", {"--gzip"})).code, 0);

  const auto beforePromotion = Snapshot(site_);
  const Ran promoted = Tool(on("stable", "2.0.0"));
  ASSERT_EQ(promoted.code, 0) << promoted.err;
  EXPECT_EQ(promoted.out,
            "linux-amd64: os mesmos bytes já estão no site; as partes de lá são reaproveitadas\n"
            "windows-amd64: os mesmos bytes já estão no site; as partes de lá são reaproveitadas\n"
            "publicado 2.0.0 no canal stable (plataformas: linux-amd64, windows-amd64): " + channel_ + "\n");
  const std::string copy = platform::JoinPath(site_, "v/2.0.0/release.json");
  auto after = Snapshot(site_);
  EXPECT_EQ(after.at(copy), ReadFileOrFail(channel_)) << "the kept copy is the last publication's";
  // Two files may differ after the promotion: stable's channel file, which is new, and the kept
  // copy, which is rewritten. With these set aside the snapshots must match, or a part was written
  // again. The earlier snapshot loses only the kept copy, since stable had no channel file then.
  after.erase(channel_);
  after.erase(copy);
  auto before = beforePromotion;
  before.erase(copy);
  EXPECT_TRUE(after == before) << "no part written";
  EXPECT_EQ(Channel().Platforms.at("linux-amd64").Files[0].Encoding, "gzip") << "beta's own parts";
  EXPECT_EQ(siteChecks("stable"), "ok");

  const std::string differs = "a versão 2.0.0 já foi publicada para linux-amd64 com outros bytes (kelvo-gateway "
                              "difere) em ";
  Programs("linux-amd64", "other");
  // dev has no channel file yet and is still refused, because the bytes are compared with what
  // other channels publish under 2.0.0. The dry run that follows must meet the same refusal.
  refused(on("dev", "2.0.0"), differs + channel_ + ": as partes de uma versão ficam em v/2.0.0");
  refused(on("dev", "2.0.0", {"--dry-run"}), differs + channel_);
  // Whether a file that does not read names the version is unknown.
  Programs("linux-amd64", "1");
  const std::string beta = platform::JoinPath(site_, "channels", "beta.json");
  // The programs are back to the published bytes, so the unreadable beta file is the one reason
  // left to refuse. Its content is saved here and put back for the steps that follow.
  const std::string betaBytes = ReadFileOrFail(beta);
  WriteFileOrFail(beta, "{");
  refused(on("dev", "2.0.0"), beta + " não se lê (");
  WriteFileOrFail(beta, betaBytes);

  // Once no channel names it, the kept copy still says what was installed.
  for (const char* p : {"linux-amd64", "windows-amd64"}) Programs(p, "2");
  ASSERT_EQ(Tool(on("stable", "2.1.0")).code, 0);
  ASSERT_EQ(Tool(on("beta", "2.1.0")).code, 0);
  Programs("linux-amd64", "other");
  // windows-amd64 returns to the bytes 2.0.0 was published with, so only linux-amd64 differs. The
  // error must name the kept copy as its source, where the earlier refusal named a channel file.
  Programs("windows-amd64", "1");
  refused(on("dev", "2.0.0"), differs + copy);
  Programs("linux-amd64", "1");
  // dev has published nothing so far, so 2.0.0 is not a downgrade there even though stable and
  // beta are at 2.1.0.
  const Ran dev = Tool(on("dev", "2.0.0"));
  ASSERT_EQ(dev.code, 0) << dev.err;
  EXPECT_TRUE(dev.out.starts_with("linux-amd64: os mesmos bytes já estão no site")) << dev.out;
  EXPECT_EQ(siteChecks("dev"), "ok");

  // Asked for in so many words, other bytes go out as new parts; the
  // channels that name the old ones keep them.
  Programs("linux-amd64", "3");
  // Both platforms differ from the published 2.1.0: linux-amd64 now has tag 3 and windows-amd64
  // still has tag 1, while stable and beta went out with tag 2. No part can be reused, and the
  // checks at the end show that the new parts did not overwrite the old ones.
  const Ran replaced = Tool(on("dev", "2.1.0", {"--replace"}));
  ASSERT_EQ(replaced.code, 0) << replaced.err;
  EXPECT_EQ(replaced.out.find("reaproveitadas"), std::string::npos) << replaced.out;
  for (const char* c : {"stable", "beta", "dev"}) EXPECT_EQ(siteChecks(c), "ok") << c;
}

TEST_F(PublishCommandTest, ADryRunWritesNothingAndSaysWhatItWould) {
  ASSERT_EQ(Tool(Publish("2.0.0", {"linux-amd64"})).code, 0);
  const auto before = Snapshot(site_);
  Programs("linux-amd64", "2");
  const Ran r = Tool(Publish("2.1.0", {"linux-amd64"}, {"--dry-run"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Snapshot(site_) == before);
  EXPECT_NE(r.out.find("gravaria " + platform::JoinPath(site_, "v/2.1.0/linux-amd64/kelvo-gateway.0-")),
            std::string::npos)
      << r.out;
  // The searched text spans three lines in a row, so it fixes their order: the channel file's
  // line, the notice that nothing was written, then the summary.
  EXPECT_NE(r.out.find("gravaria " + channel_ + "\nsimulação (--dry-run): nada foi gravado\npublicaria 2.1.0"),
            std::string::npos)
      << "the channel file last: " << r.out;
  // A dry run refuses what the real run would.
  const Ran refused = Tool(Publish("1.0.0", {"linux-amd64"}, {"--dry-run"}));
  EXPECT_EQ(refused.code, 1);

  const std::vector<std::string> signer = {"--site", site_, "--channel", "stable", "--key", key_, "--dry-run"};
  for (const auto& args : {With({"rollout", "--percent", "100"}, signer), With({"resign", "--expires", "7d"}, signer),
                           With({"keygen", "--out", dir_.Join("new.key"), "--id", "x"}, {"--dry-run"})}) {
    const Ran d = Tool(args);
    EXPECT_EQ(d.code, 0) << args[0] << ": " << d.err;
    EXPECT_NE(d.out.find("simulação (--dry-run): nada foi gravado"), std::string::npos) << d.out;
    EXPECT_TRUE(Snapshot(site_) == before) << args[0];
  }
  // The new key would lie outside the site, where the snapshots do not look, so its absence needs
  // a check of its own.
  EXPECT_FALSE(TryReadFile(dir_.Join("new.key")).has_value());
}

// Someone watching a terminal sees a publication advance; the lines are
// rewritten in place and end once all is read.
TEST_F(PublishCommandTest, ProgressGoesToTheWatcherOnly) {
  const size_t mib = 1 << 20;
  WriteFileOrFail(dir_.Join("gw-linux-amd64"), ProgramImage("linux-amd64", std::string(3 * mib, 'g')));
  std::vector<std::string> shown;
  ToolOutput io;
  // RunTool is called directly because the callback has to be set on the ToolOutput before the
  // run. Each text is copied into a string, since a view does not keep its characters alive.
  io.progress = [&](std::string_view text) { shown.emplace_back(text); };
  std::vector<std::string> args = Publish("2.0.0", {"linux-amd64"});
  // Positions 9 and 10 hold --part-size and 64. Left in, they would cut the 3 MiB program into
  // more than 49,000 parts.
  args.erase(args.begin() + 9, args.begin() + 11);  // the default part size
  ASSERT_EQ(RunTool(args, &io), 0) << io.err;
  // The fill is 3 * 1048576 = 3145728 bytes and the two images add 210 more, so the total is
  // 3145938. The first report comes at 1048576 bytes, which is 33.3 percent and is shown as 33.
  const int64_t total = 3 * mib + 96 + 114;
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.front(), "\rpublicando: 1048576 de " + std::to_string(total) + " bytes (33%)");
  EXPECT_EQ(shown.back(), "\rpublicando: " + std::to_string(total) + " de " + std::to_string(total) +
                              " bytes (100%)\n");
  EXPECT_EQ(io.err, "");
  EXPECT_EQ(io.out.find("publicando:"), std::string::npos);
}

TEST(ProgramCheck, PlatformsAndImages) {
  struct Case {
    std::string platform;
    std::string bytes;
    bool ok;
  };
  // The refused images cover a wrong processor, the other system's format and files too short for
  // a header. In the longer MZ row, 2 + 0x3A bytes reach offset 0x3C, where a PE file keeps the
  // position of its PE header; 0xffffffff there points far past the 64 bytes. "\x7f" and "ELF" are
  // separate literals because the E would otherwise be read as part of the hex escape. The last
  // two rows must pass: darwin-arm64 with arbitrary bytes, and linux-riscv64 with an amd64 image.
  const Case cases[] = {
      {"windows-amd64", ProgramImage("windows-amd64", "x"), true},
      {"windows-arm64", ProgramImage("windows-arm64", "x"), true},
      {"windows-amd64", ProgramImage("windows-arm64", "x"), false},
      {"windows-amd64", ProgramImage("linux-amd64", "x"), false},
      {"linux-amd64", ProgramImage("linux-amd64", "x"), true},
      {"linux-386", ProgramImage("linux-386", "x"), true},
      {"linux-amd64", ProgramImage("windows-amd64", "x"), false},
      {"linux-amd64", ProgramImage("linux-arm64", "x"), false},
      {"windows-amd64", "MZ", false},
      {"windows-amd64", std::string("MZ") + std::string(0x3A, '\0') + "\xff\xff\xff\xff", false},
      {"linux-amd64", "\x7f" "ELF", false},
      {"linux-amd64", "", false},
      {"darwin-arm64", "anything", true},
      {"linux-riscv64", ProgramImage("linux-amd64", "x"), true},
  };
  for (const Case& c : cases) {
    const Status st = CheckProgramBytes(c.bytes, "f", c.platform);
    // The error is read only when the check failed, since a successful Status holds none. The size
    // is printed in place of the bytes, which can be binary.
    EXPECT_EQ(st.has_value(), c.ok) << c.platform << " " << c.bytes.size() << (st ? "" : ": " + st.error().message());
  }
}

}  // namespace
}  // namespace kelvo::release

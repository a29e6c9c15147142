// Signing a published channel file again with a new rollout percent or a
// new expiry: only that member changes, and nothing unverified is signed.
#include <gtest/gtest.h>

#include <chrono>

#include "base/base64.h"
#include "fs/file.h"
#include "fs/path.h"
#include "kelvo-release/cli.h"
#include "kelvo-release/key_file.h"
#include "kelvo-release/resign.h"
#include "release/envelope.h"
#include "release/manifest_write.h"
#include "support/temp_dir.h"
#include "trust/crypto.h"

namespace kelvo::release {
namespace {

using namespace std::chrono_literals;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;

// The tests compare manifests as text, so this undoes the envelope and the base64 around the
// payload. The function returns a value, which rules out ASSERT here: a file that does not parse
// is recorded as a failure and the calling test carries on.
std::string Payload(const std::string& channelFile) {
  Result<update::Envelope> env = update::ParseEnvelope(channelFile);
  EXPECT_TRUE(env.has_value());
  return env ? Base64Decode(env->Payload).value_or("") : "";
}

// Changes the first occurrence only, so `from` has to be long enough to hit the intended member
// first. A piece that is not found fails the test and leaves the text as it was, which keeps a
// later comparison from passing because nothing was replaced.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class ResignTest : public testing::Test {
 protected:
  void SetUp() override {
    Result<update::Ed25519KeyPair> k = update::Ed25519GenerateKey();
    ASSERT_TRUE(k.has_value());
    key_ = *k;
    // The public half is filed under "team-1", the same id that PublishNow and Options sign with.
    // Both have to stay in step, or the checks through keys_ would refuse files that were signed
    // correctly.
    keys_ = {{"team-1", key_.pub}};
    // The lengths of these two texts, 13 and 10 bytes, appear in the report that the verify test
    // compares word for word.
    WriteFileOrFail(dir_.Join("gw"), "gateway bytes");
    WriteFileOrFail(dir_.Join("vk"), "vesk bytes");
    channelFile_ = platform::JoinPath(dir_.Join("site"), "channels", "stable.json");
  }

  // Publishes 1.2.3 an hour ago, for the real clock that publish uses.
  Published PublishNow(std::optional<int64_t> rollout, std::optional<Duration> expires) {
    PublishOptions o;
    o.Site = dir_.Join("site");
    o.Seed = key_.seed;
    o.KeyID = "team-1";
    o.Channel = "stable";
    o.Version = "1.2.3";
    o.Platform = "windows-amd64";
    o.Gateway = dir_.Join("gw");
    o.Vesk = dir_.Join("vk");
    // The publication is set to published_ and not left to the clock, so a test can work out the
    // expiry: 24h given here means published_ + 24h in the manifest.
    o.Published = published_;
    o.Rollout = rollout;
    o.Expires = expires;
    Result<Published> p = Publish(o);
    EXPECT_TRUE(p.has_value()) << p.error().message();
    return p ? *p : Published{};
  }

  // Leaves the percent, the expiry and the permission to lower unset. A test sets just the change
  // it is about, and with none of them set Resign has nothing to do and refuses.
  ResignOptions Options() const {
    ResignOptions o;
    o.Site = dir_.Join("site");
    o.Channel = "stable";
    o.Seed = key_.seed;
    o.KeyID = "team-1";
    o.Now = now_;
    return o;
  }

  TempDir dir_;
  update::Ed25519KeyPair key_;
  update::KeySet keys_;
  std::string channelFile_;
  // Cut to the whole second because the tests compare it for equality with instants read back from
  // the manifest, where publications are stamped in whole seconds.
  const Instant now_ = Instant::Now().UTC().TruncateToSecond();
  // Has to stay below now_: members are initialised in the order of their declaration, and this
  // one reads the other.
  const Instant published_ = now_.Add(-1h);
};

TEST_F(ResignTest, ARaisedPercentChangesThatMemberAndThePublication) {
  const Published live = PublishNow(10, 30 * 24h);
  ResignOptions o = Options();
  // Going from 10 to 50 is a raise, so AllowLower is not needed.
  o.Percent = 50;
  Result<Published> done = Resign(o);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  const std::string raw = ReadFileOrFail(channelFile_);
  // What Resign returns as Raw is byte for byte what it left on the site.
  EXPECT_EQ(raw, done->Raw);
  Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(raw, "stable", keys_);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(update::RolloutPercent(*m), 50);
  EXPECT_EQ(m->Expires, live.Manifest.Expires);
  EXPECT_EQ(m->Published, now_);
  // Comparing whole payloads is stricter than comparing members. The old text with two pieces
  // swapped, percent 10 to 50 and the old publication to the new one, must equal the new text, so
  // a change in member order, spacing or any other value fails here.
  EXPECT_EQ(Payload(raw), Replaced(Replaced(Payload(live.Raw), "\"percent\": 10", "\"percent\": 50"),
                                   FormatRFC3339(published_), FormatRFC3339(now_)));
}

TEST_F(ResignTest, ALowerPercentOnlyWhenAskedFor) {
  // No rollout member counts as every installation.
  const Published live = PublishNow(std::nullopt, std::nullopt);
  // The live file has no rollout, which stands for 100%. Asking for 20 is therefore a lowering and
  // is refused, with both numbers in the message.
  ResignOptions o = Options();
  o.Percent = 20;
  Result<Published> refused = Resign(o);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "o canal stable já libera a versão 1.2.3 para 100% das instalações; para baixar a 20% use --allow-lower "
            "(quem já instalou continua com ela)");
  EXPECT_EQ(ReadFileOrFail(channelFile_), live.Raw);

  o.AllowLower = true;
  ASSERT_TRUE(Resign(o).has_value());
  const std::string payload = Payload(ReadFileOrFail(channelFile_));
  // A manifest without a rollout gains the member just before "platforms", with the indentation
  // shown. Apart from that and the publication the text has to be the same.
  EXPECT_EQ(payload, Replaced(Replaced(Payload(live.Raw), "  \"platforms\"",
                                       "  \"rollout\": {\n    \"percent\": 20\n  },\n  \"platforms\""),
                              FormatRFC3339(published_), FormatRFC3339(now_)));

  // The permission is taken away again while the channel already stands at 20%. The check is for
  // strictly lower, so 20 against 20 passes without it.
  o.AllowLower = false;
  o.Percent = 20;
  EXPECT_TRUE(Resign(o).has_value()) << "the same percent again is not lower";
}

TEST_F(ResignTest, ANewExpiryCountsFromNowAndChangesThatMemberAndThePublication) {
  const Published live = PublishNow(5, 24h);
  ResignOptions o = Options();
  o.Expires = 30 * 24h;
  Result<Published> done = Resign(o);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  ASSERT_TRUE(done->Manifest.Expires.has_value());
  // The lifetime runs from the new publication, not from the old one: the result is now_ + 30
  // days, an hour later than it would be counted from published_.
  EXPECT_EQ(*done->Manifest.Expires, now_.Add(30 * 24h));
  EXPECT_EQ(Payload(ReadFileOrFail(channelFile_)),
            Replaced(Replaced(Payload(live.Raw), FormatRFC3339(published_.Add(24h)), FormatRFC3339(now_.Add(30 * 24h))),
                     FormatRFC3339(published_), FormatRFC3339(now_)));
}

// Every signing is a new publication, strictly later than the channel's
// own even within one second, so that the file it replaces (a 10% rollout
// after 100%) reads as older to a launcher that has seen it.
TEST_F(ResignTest, EverySigningPublishesAnewAndLater) {
  (void)PublishNow(10, 24h);
  ResignOptions o = Options();
  o.Now = published_;  // the same second as the channel's publication
  Instant last = published_;
  // A failed ASSERT leaves only this lambda, not the test, and then `last` is not moved on. The
  // lambda writes into the shared `o`, so the percent and expiry of the latest step stay set after
  // it returns.
  const auto step = [&](const char* what, std::optional<int64_t> percent, std::optional<Duration> expires) {
    SCOPED_TRACE(what);
    o.Percent = percent;
    o.Expires = expires;
    Result<Published> done = Resign(o);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(ReadFileOrFail(channelFile_), "stable", keys_);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(m->Published, last.Add(1s)) << "a second past the channel's own";
    last = m->Published;
  };
  // The percents climb from 10 to 50 to 100, so no step needs AllowLower. With Now fixed at
  // published_, the three steps publish at published_ + 1s, + 2s and + 3s.
  step("rollout to 50%", 50, std::nullopt);
  step("rollout to 100%", 100, std::nullopt);
  step("a new expiry", std::nullopt, 24h);
  // A fourth signing with what the last step left in `o`: no percent and 24h of validity. `last`
  // is published_ + 3s, so this one publishes at + 4s and expires 24h after that.
  EXPECT_EQ(Resign(o).value().Manifest.Expires, last.Add(1s).Add(24h)) << "counted from the new publication";

  // With the clock past the channel's instant, the publication is now.
  o.Now = now_;
  o.Expires.reset();
  o.Percent = 100;
  Result<Published> done = Resign(o);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->Manifest.Published, now_);

  // The commands, run back to back on the real clock, do the same.
  const std::string keyFile = dir_.Join("team.key");
  WriteFileOrFail(keyFile, FormatKeyFile(SigningKey{"team-1", key_.pub, key_.seed}));
  // The percent is 100 already, so the two rollout commands change nothing but the publication,
  // and each must still produce a later one. All three may well run within one second, where the
  // clock alone would give equal instants.
  const std::vector<std::vector<std::string>> commands = {
      {"rollout", "--site", dir_.Join("site"), "--channel", "stable", "--percent", "100", "--key", keyFile},
      {"resign", "--site", dir_.Join("site"), "--channel", "stable", "--expires", "1d", "--key", keyFile},
      {"rollout", "--site", dir_.Join("site"), "--channel", "stable", "--percent", "100", "--key", keyFile},
  };
  Instant before = update::VerifyEnvelopeWithKeys(ReadFileOrFail(channelFile_), "stable", keys_).value().Published;
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    ToolOutput io;
    ASSERT_EQ(RunTool(args, &io), 0) << io.err;
    const Instant published =
        update::VerifyEnvelopeWithKeys(ReadFileOrFail(channelFile_), "stable", keys_).value().Published;
    EXPECT_GT(published, before);
    before = published;
  }
}

TEST_F(ResignTest, RefusesWhatItCannotVouchForAndLeavesTheFileAlone) {
  struct Case {
    const char* name;
    // A function and not a string, because the contents derive from the channel file that the loop
    // publishes for each case. When the table is built there is no such file on the site yet.
    std::function<std::string()> file;  // the channel file on the site, or "" to keep the published one
    std::function<void(ResignOptions&)> change;
    std::string want;  // the start of the error
  };
  const std::string path = channelFile_;
  // Signs with the genuine seed, so the signature itself holds and a refusal has to come from the
  // key id or from the form of the payload.
  auto signedPayload = [&](const std::string& payload, const std::string& keyID) {
    return update::SignEnvelope(payload, keyID, key_.seed).value();
  };
  const Case cases[] = {
      {"signed with another key id", [&] { return signedPayload(Payload(ReadFileOrFail(path)), "team-0"); },
       [](ResignOptions&) {},
       path + " foi assinado com a chave \"team-0\", não com \"team-1\": re-assine com a mesma chave ou publique de novo"},
      {"altered on the site",
       [&] {
         const std::string raw = ReadFileOrFail(path);
         Result<update::Envelope> env = update::ParseEnvelope(raw);
         std::string payload = Replaced(Payload(raw), "1.2.3", "1.2.4");
         // The new payload goes out under the old signature, which was made over "1.2.3" and no
         // longer matches.
         return update::MarshalEnvelope({env->KeyID, env->Sig, Base64Encode(payload)});
       },
       [](ResignOptions&) {}, path + ": atualização inválida: assinatura não confere"},
      {"a member this tool does not know",
       [&] { return signedPayload(Replaced(Payload(ReadFileOrFail(path)), "{", "{\"future\": 1,"), "team-1"); },
       [](ResignOptions&) {},
       path + ": o manifesto não está na forma que o kelvo-release grava (membros desconhecidos ou outra formatação "
              "se perderiam); publique a versão de novo com publish"},
      {"no file for the channel asked", [] { return std::string(); },
       [](ResignOptions& o) { o.Channel = "beta"; }, ""},
      {"expired and only the percent given", [] { return std::string(); },
       [&](ResignOptions& o) { o.Now = published_.Add(48h); },
       "atualização inválida: o arquivo do canal venceu em " + FormatRFC3339(published_.Add(24h))},
      {"nothing to change", [] { return std::string(); },
       [](ResignOptions& o) { o.Percent.reset(); }, "nada a mudar: dê o percentual ou a validade"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Publishing builds only on a channel file it can verify: the last
    // case's altered one goes first.
    (void)platform::RemoveFile(path);
    (void)PublishNow(50, 24h);
    if (std::string f = c.file(); !f.empty()) WriteFileOrFail(path, f);
    // Read after the case has put its own file in place, so the comparison at the end shows
    // whether Resign wrote anything.
    const std::string before = ReadFileOrFail(path);
    ResignOptions o = Options();
    // 60 is above the published 50, so the rule against lowering cannot be what refuses a case. It
    // is set before `change` runs, which lets a case clear it again.
    o.Percent = 60;
    c.change(o);
    Result<Published> done = Resign(o);
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().message().starts_with(c.want)) << done.error().message();
    EXPECT_EQ(ReadFileOrFail(path), before);
  }
  // The expired file is taken once its expiry is renewed with it.
  ResignOptions o = Options();
  // The clock stands 24h past the expiry of the file the last case left. Giving only a percent is
  // refused at this instant, as the table shows; giving an expiry too makes it pass.
  o.Now = published_.Add(48h);
  o.Percent = 60;
  o.Expires = 24h;
  EXPECT_TRUE(Resign(o).has_value());
}

TEST(ResignParsing, LifetimesAndPercents) {
  struct Lifetime {
    const char* text;
    Duration want;  // zero: refused
  };
  // Units add up, so "1d12h" is 24h + 12h = 36h, and leading zeros do no harm. Refused are a total
  // of zero, a minus sign, a number without a unit, a unit without a number, a fraction, the same
  // unit twice and the oversized "100000d".
  const Lifetime lifetimes[] = {
      {"30d", 30 * 24h}, {"1d12h", 36h}, {"36h", 36h}, {"90m", 90min}, {"0d1s", 1s}, {"00007d", 7 * 24h},
      {"0d", {}},        {"0s", {}},     {"-1h", {}},  {"1d-1h", {}},  {"d", {}},    {"30", {}},
      {"1.5d", {}},      {"", {}},       {"3x", {}},   {"100000d", {}}, {"1d1d", {}},
  };
  for (const Lifetime& c : lifetimes) {
    Result<Duration> got = ParseLifetime(c.text, "--expires");
    if (c.want == Duration::zero()) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(),
                std::string("--expires inválido (\"") + c.text + "\"): use por exemplo 30d, 1d12h ou 36h");
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
  struct Percent {
    const char* text;
    int64_t want;  // 0: refused
  };
  // "050" is read as 50, yet "0100" is refused although its value would be in range: the way the
  // number is written counts as well as its value.
  const Percent percents[] = {{"1", 1}, {"100", 100}, {"050", 50}, {"0", 0},  {"101", 0},
                              {"-5", 0}, {"", 0},     {"10%", 0},  {"1e2", 0}, {"0100", 0}};
  for (const Percent& c : percents) {
    Result<int64_t> got = ParsePercent(c.text, "--percent");
    if (c.want == 0) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(),
                std::string("--percent inválido (\"") + c.text + "\"): use um número inteiro de 1 a 100");
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

// A channel file that has expired fails verify as the launcher would refuse
// it; a fresh one shows its rollout and expiry.
TEST_F(ResignTest, VerifyShowsRolloutAndExpiryAndRefusesAStaleFile) {
  const Published live = PublishNow(25, 30 * 24h);
  const std::string keyFlag = "team-1=" + Base64Encode(key_.pub);
  ToolOutput io;
  ASSERT_EQ(RunTool({"verify", "--key", keyFlag, channelFile_}, &io), 0) << io.err;
  EXPECT_EQ(io.out, "ok 1.2.3\nversão 1.2.3 no canal stable, publicada em " + FormatRFC3339(published_) +
                        "\n  windows-amd64:\n    kelvo-gateway.exe  13 bytes, 1 parte, identity\n"
                        "    vesk-server.exe  10 bytes, 1 parte, identity\nliberação gradual: 25%\nvence em " +
                        FormatRFC3339(published_.Add(30 * 24h)) + "\n");

  // Built by hand and signed with the right key, so the expiry is the one thing wrong with it. The
  // publication moves back too, to 48h ago, which keeps it before the expiry of 24h ago.
  update::Manifest stale = live.Manifest;
  stale.Published = now_.Add(-48h);
  stale.Expires = now_.Add(-24h);
  WriteFileOrFail(channelFile_, update::SignEnvelope(update::MarshalManifest(stale), "team-1", key_.seed).value());
  ToolOutput refused;
  EXPECT_EQ(RunTool({"verify", "--key", keyFlag, channelFile_}, &refused), 1);
  EXPECT_TRUE(refused.err.starts_with(channelFile_ + ": atualização inválida: o arquivo do canal venceu em " +
                                      FormatRFC3339(now_.Add(-24h))))
      << refused.err;
  // A refused file leaves standard output empty, so a script reading it never sees an "ok" line or
  // half a report.
  EXPECT_EQ(refused.out, "");
}

}  // namespace
}  // namespace kelvo::release

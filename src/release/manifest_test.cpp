/*
 * Pins how a manifest is written to JSON and read back. One sample with every member set goes
 * through MarshalManifest and ParseManifest and must come back intact; tables of short documents
 * then show what the reader tolerates and what it refuses. A value that has the right type but is
 * not acceptable is left to ValidateManifest, so reading and judging stay separate steps.
 */
#include "release/manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/base64.h"
#include "release/manifest_write.h"
#include "trust/crypto.h"

namespace kelvo::update {
namespace {

// Sixty-four hex digits satisfy the digest's shape check; no test here hashes any content.
const std::string kHash(64, 'c');

// Gives every member a non-default value, so that a field dropped on the way through JSON shows up
// as a mismatch. It must also stay acceptable to ValidateManifest, because the round trip ends
// with that check.
Manifest SampleManifest() {
  Manifest m;
  m.Schema = 1;
  m.Product = "kelvo-gateway";
  m.Channel = "stable";
  m.Version = "1.4.0-rc.1";
  m.Revision = "abc123";
  m.VeskVersion = "0.9.1";
  // 2026-01-01T00:00:00Z in Unix seconds; Expires below adds 30 days of 86400 seconds, giving
  // 2026-01-31.
  m.Published = Instant::FromUnix(1767225600);
  m.AllowDowngrade = true;
  m.MinLauncher = "1.0.0";
  m.Launcher = LauncherInfo{"1.1.0"};
  m.Rollout = RolloutInfo{25};
  m.Expires = Instant::FromUnix(1767225600 + 30 * 86400);
  // The gzip file's parts add up to 25 bytes against a size of 30, which is allowed because the
  // parts are compressed; the identity file's single part must match its size of 4 exactly.
  m.Platforms["windows-amd64"].Files = {
      File{"kelvo-gateway.exe", 30, kHash, "gzip", {Part{"v/1.4.0-rc.1/w/g.0", 20, kHash}, Part{"v/1.4.0-rc.1/w/g.1", 5, kHash}}},
      File{"vesk-server.exe", 4, kHash, "identity", {Part{"v/1.4.0-rc.1/w/v.0", 4, kHash}}},
  };
  return m;
}

TEST(ParseManifest, RoundTripsEveryField) {
  const Manifest want = SampleManifest();
  Result<Manifest> got = ParseManifest(MarshalManifest(want));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Schema, 1);
  EXPECT_EQ(got->Product, want.Product);
  EXPECT_EQ(got->Channel, want.Channel);
  EXPECT_EQ(got->Version, want.Version);
  EXPECT_EQ(got->Revision, want.Revision);
  EXPECT_EQ(got->VeskVersion, want.VeskVersion);
  EXPECT_EQ(got->Published, want.Published);
  EXPECT_TRUE(got->AllowDowngrade);
  EXPECT_EQ(got->MinLauncher, want.MinLauncher);
  ASSERT_TRUE(got->Launcher.has_value());
  EXPECT_EQ(got->Launcher->Version, "1.1.0");
  ASSERT_TRUE(got->Rollout.has_value());
  EXPECT_EQ(got->Rollout->Percent, 25);
  EXPECT_EQ(got->Expires, want.Expires);
  ASSERT_EQ(got->Platforms.size(), 1u);
  const auto& files = got->Platforms.at("windows-amd64").Files;
  // ASSERT rather than EXPECT: the indexing below would run past the vector if an entry were
  // missing.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].Name, "kelvo-gateway.exe");
  EXPECT_EQ(files[0].Size, 30);
  EXPECT_EQ(files[0].Encoding, "gzip");
  ASSERT_EQ(files[0].Parts.size(), 2u);
  EXPECT_EQ(files[0].Parts[1].Path, "v/1.4.0-rc.1/w/g.1");
  EXPECT_EQ(files[0].Parts[1].Size, 5);
  EXPECT_EQ(files[0].Parts[1].SHA256, kHash);
  EXPECT_EQ(files[1].Encoding, "identity");
  EXPECT_TRUE(ValidateManifest(&*got, "stable").has_value());
}

// A manifest without the optional members is written exactly as before they
// existed, so re-signing an older publication changes nothing else.
TEST(MarshalManifest, OptionalMembersOnlyWhenSet) {
  Manifest m = SampleManifest();
  m.Rollout.reset();
  m.Expires.reset();
  const std::string plain = MarshalManifest(m);
  EXPECT_EQ(plain.find("rollout"), std::string::npos);
  EXPECT_EQ(plain.find("expires"), std::string::npos);
  m.Rollout = RolloutInfo{5};
  m.Expires = Instant::FromUnix(1767225600 + 86400);
  const std::string full = MarshalManifest(m);
  // Fixes the exact layout as well as the content: two-space indent, rollout before expires, and
  // 1767225600 + 86400 written as the next day. The trailing comma shows that another member
  // follows, as platforms comes last in the field table.
  EXPECT_NE(full.find("\"rollout\": {\n    \"percent\": 5\n  },\n  \"expires\": \"2026-01-02T00:00:00Z\","),
            std::string::npos)
      << full;
}

TEST(ParseManifest, LenientReading) {
  struct Case {
    const char* name;
    std::string json;
    std::function<void(const Manifest&)> check;
  };
  // Every row must parse. Names match without regard to case and the last occurrence wins, so
  // "channel" given as "beta", "dev" and then, under "Channel", "stable" ends as "stable".
  const Case cases[] = {
      {"no schema reads as 0", R"({"product":"kelvo-gateway"})",
       [](const Manifest& m) {
         // A missing member keeps the default of 0, which parsing accepts and validation then
         // refuses as an unsupported format.
         EXPECT_EQ(m.Schema, 0);
         Status st = ValidateManifest(&m, "");
         ASSERT_FALSE(st.has_value());
         EXPECT_EQ(st.error().message(),
                   "atualização inválida: formato do manifesto 0 não suportado (este lançador entende o 1; "
                   "reinstale o lançador)");
       }},
      {"names in any case", R"({"SCHEMA":1,"Product":"p","CHANNEL":"dev","allowdowngrade":true})",
       [](const Manifest& m) {
         EXPECT_EQ(m.Schema, 1);
         EXPECT_EQ(m.Product, "p");
         EXPECT_EQ(m.Channel, "dev");
         EXPECT_TRUE(m.AllowDowngrade);
       }},
      {"later duplicate wins", R"({"channel":"beta","channel":"dev","Channel":"stable"})",
       [](const Manifest& m) { EXPECT_EQ(m.Channel, "stable"); }},
      {"null leaves empty", R"({"minLauncher":null,"version":null,"platforms":null,"published":null})",
       [](const Manifest& m) {
         EXPECT_EQ(m.MinLauncher, "");
         EXPECT_EQ(m.Version, "");
         EXPECT_TRUE(m.Platforms.empty());
         EXPECT_TRUE(m.Published.IsZero());
       }},
      {"launcher null is absent", R"({"launcher":null})",
       [](const Manifest& m) { EXPECT_FALSE(m.Launcher.has_value()); }},
      {"launcher null after a value", R"({"launcher":{"version":"1.0.0"},"launcher":null})",
       [](const Manifest& m) { EXPECT_FALSE(m.Launcher.has_value()); }},
      {"launcher empty object is present", R"({"launcher":{}})",
       [](const Manifest& m) {
         // An empty object creates the launcher with an empty version, unlike null, which leaves
         // it absent; ValidateManifest would refuse this one.
         ASSERT_TRUE(m.Launcher.has_value());
         EXPECT_EQ(m.Launcher->Version, "");
       }},
      {"unknown members ignored", R"({"schema":1,"extra":{"a":[1,2]},"platforms":{"x-y":{"files":[],"more":1}}})",
       [](const Manifest& m) {
         EXPECT_EQ(m.Schema, 1);
         EXPECT_EQ(m.Platforms.count("x-y"), 1u);
       }},
      {"null document is an empty manifest", "null", [](const Manifest& m) { EXPECT_EQ(m.Schema, 0); }},
      {"null part reads as empty", R"({"platforms":{"a-b":{"files":[{"parts":[null]}]}}})",
       [](const Manifest& m) {
         const auto& f = m.Platforms.at("a-b").Files.at(0);
         // A null element still takes up a place in the list, as a Part with its default values.
         ASSERT_EQ(f.Parts.size(), 1u);
         EXPECT_EQ(f.Parts[0].Size, 0);
       }},
      {"rollout and expires absent", R"({"schema":1})",
       [](const Manifest& m) {
         EXPECT_FALSE(m.Rollout.has_value());
         EXPECT_FALSE(m.Expires.has_value());
       }},
      {"rollout null after a value, expires in any case",
       R"({"rollout":{"percent":5},"ROLLOUT":null,"Expires":"2026-02-01T00:00:00-03:00"})",
       [](const Manifest& m) {
         EXPECT_FALSE(m.Rollout.has_value());
         ASSERT_TRUE(m.Expires.has_value());
         // Midnight at -03:00 is 03:00 UTC: 1769904000 for 2026-02-01T00:00:00Z plus 10800
         // seconds.
         EXPECT_EQ(m.Expires->Unix(), 1769914800);
       }},
      {"rollout empty object is present with percent 0", R"({"rollout":{}})",
       [](const Manifest& m) {
         ASSERT_TRUE(m.Rollout.has_value());
         // Present with 0 differs from absent, which RolloutPercent counts as 100; validation
         // refuses 0.
         EXPECT_EQ(m.Rollout->Percent, 0);
       }},
      {"rollout repeated fills the same record", R"({"rollout":{"percent":5,"x":1},"rollout":{"Percent":50}})",
       [](const Manifest& m) {
         ASSERT_TRUE(m.Rollout.has_value());
         EXPECT_EQ(m.Rollout->Percent, 50);
       }},
      {"large sizes within int64", R"({"platforms":{"a-b":{"files":[{"size":9223372036854775807}]}}})",
       [](const Manifest& m) { EXPECT_EQ(m.Platforms.at("a-b").Files.at(0).Size, INT64_MAX); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Manifest> m = ParseManifest(c.json);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    c.check(*m);
  }
}

TEST(ParseManifest, RejectsWhatIsNotAManifest) {
  // Whole values written as 1.0, 1e0 or 5e1 are refused for integer members, and so is
  // 9223372036854775808, one more than int64 can hold. Text after the closing brace also fails,
  // rather than being ignored.
  const char* cases[] = {
      "",
      "not json",
      "[]",
      "\"text\"",
      R"({"schema":"1"})",
      R"({"schema":1.0})",
      R"({"schema":1e0})",
      R"({"schema":99999999999999999999})",
      R"({"published":"yesterday"})",
      R"({"published":""})",
      R"({"allowDowngrade":"true"})",
      R"({"platforms":[]})",
      R"({"platforms":{"a-b":{"files":{}}}})",
      R"({"platforms":{"a-b":{"files":[{"size":9223372036854775808}]}}})",
      R"({"launcher":"1.0.0"})",
      R"({"rollout":50})",
      R"({"rollout":{"percent":"50"}})",
      R"({"rollout":{"percent":50.5}})",
      R"({"rollout":{"percent":5e1}})",
      R"({"expires":"next month"})",
      R"({"expires":1767225600})",
      R"({"schema":1} x)",
  };
  for (const char* text : cases) EXPECT_FALSE(ParseManifest(text).has_value()) << text;
}

}  // namespace
}  // namespace kelvo::update

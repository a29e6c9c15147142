/*
 * Pins the exact text of the encoded status record, and both the leniency and the limits of
 * reading it back. One helper builds a fully filled record that feeds the encoding, round-trip and
 * file-writing tests, while a nearly empty record shows which members may be left out. Decoding is
 * also tried on hand-written text, some of which must be accepted and some refused.
 */
#include "store/launcher_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kelvo::store {
namespace {

Instant At(std::string_view text) { return ParseRFC3339(text).value(); }

// Gives each field a value other than its default, so that a member lost while encoding or
// decoding shows up as a difference. A field added to LauncherStatus needs a value here too, or
// the round trip proves nothing about it.
LauncherStatus Full() {
  LauncherStatus s;
  s.LauncherVersion = "1.0.0";
  s.Channel = "beta";
  s.Current = "1.4.0";
  s.Previous = "1.3.2";
  s.LastCheck = At("2026-12-14T02:37:00-03:00");
  s.LastCheckResult = "failed";
  s.LastError = "versão 1.5.0 caiu 3 vezes <ao iniciar> & foi recusada";
  s.NextCheck = At("2026-12-15T03:12:00-03:00");
  s.LastUpdate = At("2026-12-01T10:00:00Z");
  s.LauncherOutdated = true;
  s.LatestAvailable = "1.5.0";
  s.Bad = {"1.5.0"};
  s.LatestDeferredPercent = 10;
  return s;
}

// Current and Previous are written even when empty, and launcherOutdated even when false; the
// remaining unset members must not appear at all.
TEST(LauncherStatus, EncodesFreshInstallation) {
  LauncherStatus s;
  s.LauncherVersion = "1.0.0";
  s.Channel = "stable";
  s.NextCheck = At("2026-12-15T02:41:00-03:00");
  EXPECT_EQ(EncodeLauncherStatus(s),
            "{\n"
            "  \"launcherVersion\": \"1.0.0\",\n"
            "  \"channel\": \"stable\",\n"
            "  \"current\": \"\",\n"
            "  \"previous\": \"\",\n"
            "  \"nextCheck\": \"2026-12-15T02:41:00-03:00\",\n"
            "  \"launcherOutdated\": false\n"
            "}\n");
}

TEST(LauncherStatus, EncodesEveryField) {
  EXPECT_EQ(EncodeLauncherStatus(Full()),
            "{\n"
            "  \"launcherVersion\": \"1.0.0\",\n"
            "  \"channel\": \"beta\",\n"
            "  \"current\": \"1.4.0\",\n"
            "  \"previous\": \"1.3.2\",\n"
            "  \"lastCheck\": \"2026-12-14T02:37:00-03:00\",\n"
            "  \"lastCheckResult\": \"failed\",\n"
            "  \"lastError\": \"versão 1.5.0 caiu 3 vezes \\u003cao iniciar\\u003e \\u0026 foi recusada\",\n"
            "  \"nextCheck\": \"2026-12-15T03:12:00-03:00\",\n"
            "  \"lastUpdate\": \"2026-12-01T10:00:00Z\",\n"
            "  \"launcherOutdated\": true,\n"
            "  \"latestAvailable\": \"1.5.0\",\n"
            "  \"bad\": [\n"
            "    \"1.5.0\"\n"
            "  ],\n"
            "  \"latestDeferredPercent\": 10\n"
            "}\n");
}

TEST(LauncherStatus, DecodeRoundTrip) {
  const LauncherStatus in = Full();
  auto out = DecodeLauncherStatus(EncodeLauncherStatus(in));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->LauncherVersion, in.LauncherVersion);
  EXPECT_EQ(out->Channel, in.Channel);
  EXPECT_EQ(out->Current, in.Current);
  EXPECT_EQ(out->Previous, in.Previous);
  EXPECT_EQ(out->LastCheck, in.LastCheck);
  // Checked apart from the equality above, so the test does not depend on whether comparing
  // instants looks at the offset: -03:00 is -3 * 3600 = -10800 seconds.
  EXPECT_EQ(out->LastCheck->offset_seconds(), -10800);
  EXPECT_EQ(out->LastCheckResult, in.LastCheckResult);
  EXPECT_EQ(out->LastError, in.LastError);
  EXPECT_EQ(out->NextCheck, in.NextCheck);
  EXPECT_EQ(out->LastUpdate, in.LastUpdate);
  EXPECT_EQ(out->LauncherOutdated, in.LauncherOutdated);
  EXPECT_EQ(out->LatestAvailable, in.LatestAvailable);
  EXPECT_EQ(out->Bad, in.Bad);
  EXPECT_EQ(out->LatestDeferredPercent, 10);
}

TEST(LauncherStatus, DecodeIsLenient) {
  // Covers a name in another case, null for an optional instant and for a list, a nested unknown
  // member, and a repeated member, where the last value wins ("1.1.0" over "1.0.0").
  auto s = DecodeLauncherStatus(R"({
    "LASTCHECK": "2026-12-14T05:37:00Z", "lastUpdate": null, "bad": null,
    "futureField": {"x": [1, 2]}, "current": "1.0.0", "current": "1.1.0"})");
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_TRUE(s->LastCheck);
  EXPECT_EQ(FormatRFC3339(*s->LastCheck), "2026-12-14T05:37:00Z");
  EXPECT_FALSE(s->LastUpdate);
  EXPECT_FALSE(s->NextCheck);
  EXPECT_TRUE(s->Bad.empty());
  EXPECT_EQ(s->Current, "1.1.0");
  EXPECT_EQ(s->LatestDeferredPercent, 0) << "a record from before staged rollouts holds nothing back";
}

TEST(LauncherStatus, DecodeRejects) {
  // Covers text that is no object, values of the wrong type, a string that is no instant
  // ("ontem"), an object left unclosed and a fraction where an integer is needed.
  const std::string cases[] = {
      "", "null", "[]", "{\"lastCheck\": 5}", "{\"lastCheck\": \"ontem\"}",
      "{\"launcherOutdated\": \"true\"}", "{\"bad\": [1]}", "{\"channel\": \"a\"",
      "{\"latestDeferredPercent\": \"10\"}", "{\"latestDeferredPercent\": 2.5}",
  };
  for (const auto& text : cases) {
    auto s = DecodeLauncherStatus(text);
    ASSERT_FALSE(s) << text;
    EXPECT_TRUE(s.error().message().starts_with("json: ")) << s.error().message();
  }
}

TEST(LauncherStatus, WritesTheFile) {
  testutil::TempDir dir;
  const std::string path = dir.Join("launcher.json");
  ASSERT_TRUE(WriteLauncherStatus(path, Full()));
  EXPECT_EQ(testutil::ReadFileOrFail(path), EncodeLauncherStatus(Full()));
  // The parent folder "missing" was never created, and writing must fail rather than create it.
  EXPECT_FALSE(WriteLauncherStatus(dir.Join("missing/launcher.json"), Full()));
}

}  // namespace
}  // namespace kelvo::store

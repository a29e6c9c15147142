/*
 * Exercises the state.json record against real files: a test writes text into a fresh temporary
 * folder and loads it with LoadState, or saves a State and compares the bytes that result. Further
 * tests work in memory on the helpers that act on a State, such as KeepExpiry and ensureInstallID.
 * The UpdateSettings tests at the end go through load, change and save together, in the versions
 * folder of a temporary layout. Many error texts and whole files are compared exactly, so a change
 * of wording, member order or indentation fails here.
 */
#include "store/state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fs/file.h"
#include "fs/path.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;
using Strings = std::vector<std::string>;

// 32 lowercase hexadecimal digits, a form that ensureInstallID keeps as it is.
constexpr char kID[] = "0123456789abcdef0123456789abcdef";

// A fatal ASSERT can't be used in a function that returns a value, so a failed load is recorded
// with EXPECT and the caller goes on with an empty State. The message is streamed only on failure,
// so error() is not called on a good result.
State LoadOrFail(const std::string& dir) {
  auto st = LoadState(dir);
  EXPECT_TRUE(st) << st.error().message();
  return st.value_or(State{});
}

// Refuses uppercase digits on purpose: it is applied to newly made IDs, which must be lowercase,
// while an ID that already exists may use either case.
bool IsLowerHex32(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The folder exists but has no state.json in it. That is a successful load of defaults, with Bad
// absent rather than empty.
TEST(LoadState, MissingFileIsTheEmptyState) {
  TempDir dir;
  const State st = LoadOrFail(dir.path());
  EXPECT_EQ(st.Current, "");
  EXPECT_FALSE(st.Bad.has_value());
  EXPECT_TRUE(st.LastSeenPublished.IsZero());
  EXPECT_EQ(st.InstallID, "");
}

// A version that can't be used is dropped by itself and the load still succeeds, so one bad member
// does not cost the others.
TEST(LoadState, RepairsWhatItLoads) {
  struct Case {
    std::string name, json, current, previous;
    // nullopt means no list at all, which compares unequal to an empty list; the null and [] cases
    // below depend on that difference.
    std::optional<Strings> bad;
  };
  // Members follow different rules: 1.2.3+b is dropped as current, where it would have to name a
  // folder, but stays in bad. A previous equal to current is cleared, and current is the one that
  // survives. Filtering bad removes only the entry that is no version and keeps the order of the
  // rest.
  const Case cases[] = {
      {"same current and previous", R"({"current":"1.2.3","previous":"1.2.3"})", "1.2.3", "", std::nullopt},
      {"relative path as current", R"({"current":"../1.2.3","previous":"1.0.0"})", "", "1.0.0", std::nullopt},
      {"build metadata names no folder", R"({"current":"1.2.3+b","previous":"1.2.3-rc.1"})", "", "1.2.3-rc.1",
       std::nullopt},
      {"invalid previous", R"({"current":"2.0.0","previous":"latest"})", "2.0.0", "", std::nullopt},
      {"both invalid", R"({"current":"x","previous":"y"})", "", "", std::nullopt},
      {"bad filtered in order", R"({"bad":["2.0.0","palavra","1.0.0","1.2.3+b"]})", "", "",
       Strings{"2.0.0", "1.0.0", "1.2.3+b"}},
      {"bad null stays absent", R"({"bad":null})", "", "", std::nullopt},
      {"bad empty stays empty", R"({"bad":[]})", "", "", Strings{}},
      {"names ignore case", R"({"CURRENT":"3.0.0","Previous":"2.0.0","BAD":["1.0.0"]})", "3.0.0", "2.0.0",
       Strings{"1.0.0"}},
      {"later member wins", R"({"current":"1.0.0","current":"1.1.0","extra":{"x":[1]}})", "1.1.0", "",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileOrFail(dir.Join("state.json"), c.json);
    const State st = LoadOrFail(dir.path());
    EXPECT_EQ(st.Current, c.current);
    EXPECT_EQ(st.Previous, c.previous);
    EXPECT_EQ(st.Bad, c.bad);
  }
}

// Loading repairs versions only. A channel with blanks around it, an ftp address and a
// three-letter ID come back untouched; the address is judged when UpdateSettings is given one, and
// the ID by ensureInstallID.
TEST(LoadState, KeepsSettingsAsTheyAre) {
  TempDir dir;
  WriteFileOrFail(dir.Join("state.json"), R"({
    "lastSeenPublished": "2026-12-14T02:37:00-03:00", "lastSeenChannel": "beta",
    "channel": " Beta ", "updateURL": "ftp://x", "installID": "xyz"})");
  const State st = LoadOrFail(dir.path());
  // The same text coming back shows that the instant keeps the -03:00 it was written with and is
  // not turned into UTC.
  EXPECT_EQ(FormatRFC3339(st.LastSeenPublished), "2026-12-14T02:37:00-03:00");
  EXPECT_EQ(st.LastSeenChannel, "beta");
  EXPECT_EQ(st.Channel, " Beta ");
  EXPECT_EQ(st.UpdateURL, "ftp://x");
  EXPECT_EQ(st.InstallID, "xyz");
}

// An empty file is an error although a missing one is not. A member of the wrong type, a date that
// does not parse and text after the closing brace each fail the whole load, unlike the unusable
// versions that are merely dropped.
TEST(LoadState, InvalidContentIsAnError) {
  const std::string cases[] = {
      "", "{", "null", "[]", "{\"current\": 1}", "{\"bad\": \"1.0.0\"}",
      "{\"lastSeenPublished\": \"ontem\"}", "{\"current\":\"1.0.0\"} lixo",
      // The expiry kept per channel is read as strictly as every other member.
      "{\"expiresSeen\": \"2026-12-14T12:00:00Z\"}", "{\"expiresSeen\": {\"stable\": \"amanhã\"}}",
      "{\"expiresSeen\": {\"stable\": 1767225600}}",
  };
  for (const auto& text : cases) {
    TempDir dir;
    WriteFileOrFail(dir.Join("state.json"), text);
    auto st = LoadState(dir.path());
    ASSERT_FALSE(st) << text;
    // Only the shared prefix is compared, because what follows it depends on the kind of mistake.
    EXPECT_TRUE(st.error().message().starts_with("state.json inválido: json: ")) << st.error().message();
  }
}

TEST(LoadState, ReadsAtMostTheLimit) {
  // Padded with blanks, which JSON allows, to the exact size.
  const std::string small = "{\"current\": \"1.2.3\"}";
  // The text is 20 bytes long, so the limit less 20 blanks fills the file to the last byte
  // allowed.
  const std::string atLimit = small + std::string(kMaxStateFileBytes - small.size(), ' ');
  TempDir dir;
  WriteFileOrFail(dir.Join("state.json"), atLimit);
  auto st = LoadState(dir.path());
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->Current, "1.2.3");

  // One more blank leaves the JSON valid, so only the size can make this load fail.
  WriteFileOrFail(dir.Join("state.json"), atLimit + " ");
  st = LoadState(dir.path());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "state.json grande demais");
}

// A folder named state.json makes reading fail without relying on file permissions.
TEST(LoadState, ReadErrorIsReturnedUnchanged) {
  TempDir dir;
  ASSERT_TRUE(platform::MkdirAll(dir.Join("state.json"), 0755));
  auto st = LoadState(dir.path());
  ASSERT_FALSE(st);
  // The word marks content that was read but did not decode, so a failed read must not carry it.
  EXPECT_EQ(st.error().message().find("inválido"), std::string::npos) << st.error().message();
}

TEST(SaveState, ExactBytes) {
  struct Case {
    std::string name;
    State st;
    std::string want;
  };
  State full;
  full.Current = "1.4.0";
  full.Previous = "1.3.2";
  full.Bad = Strings{"1.5.0-rc.1", "1.2.0"};
  // The second argument is in nanoseconds: 250000000 is written as .25, without trailing zeros.
  full.LastSeenPublished = Instant::FromUnix(1797226620, 250000000);
  full.LastSeenChannel = "beta";
  full.Channel = "beta";
  // The characters &, < and > are expected in the file as Unicode escapes, not as themselves.
  full.UpdateURL = "https://updates.example.com/kelvo?a=1&b=<2>";
  full.InstallID = kID;
  // Given as stable then beta, but expected in name order with beta first. In(-10800) moves only
  // the offset, by three hours, so 05:37:00Z is written as 02:37:00-03:00.
  full.ExpiresSeen = {{"stable", Instant::FromUnix(1797226625)}, {"beta", Instant::FromUnix(1797226620).In(-10800)}};
  // An absent Bad is written as an empty list, so absence does not survive a save. Unset instants,
  // an empty LastSeenChannel and an empty ExpiresSeen are left out altogether, while other empty
  // strings are written.
  State empty;
  State offset;
  offset.LastSeenPublished = Instant::FromUnix(1797226620).In(-10800);
  offset.Bad = Strings{};
  const Case cases[] = {
      {"every field", full,
       "{\n"
       "  \"current\": \"1.4.0\",\n"
       "  \"previous\": \"1.3.2\",\n"
       "  \"bad\": [\n"
       "    \"1.5.0-rc.1\",\n"
       "    \"1.2.0\"\n"
       "  ],\n"
       "  \"lastSeenPublished\": \"2026-12-14T05:37:00.25Z\",\n"
       "  \"lastSeenChannel\": \"beta\",\n"
       "  \"channel\": \"beta\",\n"
       "  \"updateURL\": \"https://updates.example.com/kelvo?a=1\\u0026b=\\u003c2\\u003e\",\n"
       "  \"installID\": \"0123456789abcdef0123456789abcdef\",\n"
       "  \"expiresSeen\": {\n"
       "    \"beta\": \"2026-12-14T02:37:00-03:00\",\n"
       "    \"stable\": \"2026-12-14T05:37:05Z\"\n"
       "  }\n"
       "}\n"},
      {"empty state", empty,
       "{\n"
       "  \"current\": \"\",\n"
       "  \"previous\": \"\",\n"
       "  \"bad\": [],\n"
       "  \"channel\": \"\",\n"
       "  \"updateURL\": \"\",\n"
       "  \"installID\": \"\"\n"
       "}\n"},
      {"instant keeps its offset", offset,
       "{\n"
       "  \"current\": \"\",\n"
       "  \"previous\": \"\",\n"
       "  \"bad\": [],\n"
       "  \"lastSeenPublished\": \"2026-12-14T02:37:00-03:00\",\n"
       "  \"channel\": \"\",\n"
       "  \"updateURL\": \"\",\n"
       "  \"installID\": \"\"\n"
       "}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(SaveState(dir.path(), c.st));
    EXPECT_EQ(ReadFileOrFail(dir.Join("state.json")), c.want);
  }
}

TEST(SaveState, RoundTripAndReplace) {
  TempDir dir;
  State st;
  st.Current = "2.0.0";
  st.Bad = Strings{"1.9.0"};
  st.LastSeenPublished = Instant::FromUnix(1797226620);
  st.InstallID = kID;
  ASSERT_TRUE(SaveState(dir.path(), st));
  // The second save has to replace a file that already exists. The folder listing at the end then
  // shows whether either save left anything beside it.
  st.Previous = "1.8.0";
  ASSERT_TRUE(SaveState(dir.path(), st));
  const State back = LoadOrFail(dir.path());
  EXPECT_EQ(back.Current, "2.0.0");
  EXPECT_EQ(back.Previous, "1.8.0");
  EXPECT_EQ(back.Bad, Strings{"1.9.0"});
  EXPECT_EQ(back.LastSeenPublished, st.LastSeenPublished);
  EXPECT_EQ(back.InstallID, kID);
  EXPECT_EQ(testutil::ListDir(dir.path()), Strings{"state.json"}) << "no temporary file left";
}

TEST(SaveState, RefusesAnInstantItCouldNotReadBack) {
  TempDir dir;
  State st;
  // 23:00 plus two hours lands in the year 10000, which the four-digit year of RFC 3339 can't
  // express.
  const Instant beyond = ParseRFC3339("9999-12-31T23:00:00Z").value().Add(std::chrono::hours(2));
  st.LastSeenPublished = beyond;
  EXPECT_FALSE(SaveState(dir.path(), st));
  // Cleared so that the second refusal can come only from the ExpiresSeen entry.
  st.LastSeenPublished = Instant();
  st.ExpiresSeen["stable"] = beyond;
  EXPECT_FALSE(SaveState(dir.path(), st));
  // The refusal has to come before any file is created, so a failed save can't replace a good
  // state.json.
  EXPECT_TRUE(testutil::ListDir(dir.path()).empty());
}

// An older launcher's file has no expiry kept and loads as before; one that
// has them keeps each channel's entry, as written, through a save.
TEST(LoadState, ExpiriesKeptPerChannelSurviveASave) {
  TempDir dir;
  WriteFileOrFail(dir.Join("state.json"), R"({"current":"2.0.0","installID":")" + std::string(kID) + R"("})");
  State st = LoadOrFail(dir.path());
  EXPECT_TRUE(st.ExpiresSeen.empty());
  ASSERT_TRUE(SaveState(dir.path(), st));
  EXPECT_EQ(ReadFileOrFail(dir.Join("state.json")).find("expiresSeen"), std::string::npos)
      << "nothing kept, nothing written";

  WriteFileOrFail(dir.Join("state.json"), R"({"current":"2.0.0",
    "ExpiresSeen": {"stable": "2026-12-14T12:00:05-03:00", "beta": "2027-01-01T00:00:00Z", "dev": null},
    "unknown": 1})");
  st = LoadOrFail(dir.path());
  // The null entry for dev counts as none kept, so two of the three names remain. The member is
  // spelled ExpiresSeen in this file and is still found, and the unknown member is ignored.
  ASSERT_EQ(st.ExpiresSeen.size(), 2u);
  EXPECT_EQ(FormatRFC3339(st.ExpiresSeen.at("stable")), "2026-12-14T12:00:05-03:00");
  st.Previous = "1.0.0";
  ASSERT_TRUE(SaveState(dir.path(), st));
  const State back = LoadOrFail(dir.path());
  EXPECT_EQ(back.ExpiresSeen, st.ExpiresSeen);
  EXPECT_EQ(back.Previous, "1.0.0");
}

// An entry is replaced only by a strictly later instant, compared as a moment and not as text, and
// what is stored is in UTC.
TEST(State, KeepExpiryOnlyMovesAChannelsEntryLater) {
  const Instant kept = ParseRFC3339("2026-12-14T12:00:05Z").value();
  struct Case {
    const char* what;
    std::string channel;
    std::optional<Instant> expires;
    bool changed;
    std::string want;  // the channel's entry afterwards; "" for none
  };
  // In the last case 23:30 at -01:00 is 00:30 UTC in the year 10000. It is later than the kept
  // entry but could not be written once in UTC, so it is refused and the old entry stays.
  const Case cases[] = {
      {"a file without expiry", "stable", std::nullopt, false, "2026-12-14T12:00:05Z"},
      {"an earlier expiry", "stable", kept.Add(-std::chrono::seconds(1)), false, "2026-12-14T12:00:05Z"},
      {"the same instant at another offset", "stable", kept.In(-3 * 3600), false, "2026-12-14T12:00:05Z"},
      {"a later one, kept in UTC", "stable", kept.Add(std::chrono::hours(1)).In(-3 * 3600), true,
       "2026-12-14T13:00:05Z"},
      {"a channel with none kept", "beta", kept.Add(-std::chrono::hours(1)), true, "2026-12-14T11:00:05Z"},
      {"none kept and none given", "beta", std::nullopt, false, ""},
      {"past what the file can hold", "stable",
       ParseRFC3339("9999-12-31T23:30:00-01:00").value(), false, "2026-12-14T12:00:05Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    State st;
    // Each case starts with an entry for stable, so the beta cases have none of their own and can
    // also show that stable's is not touched.
    st.ExpiresSeen["stable"] = kept;
    // The return value says whether the entry moved; applyCheck saves the state only when it is
    // true.
    EXPECT_EQ(KeepExpiry(&st, c.channel, c.expires), c.changed);
    const auto entry = st.ExpiresSeen.find(c.channel);
    EXPECT_EQ(entry == st.ExpiresSeen.end() ? "" : FormatRFC3339(entry->second), c.want);
    if (c.channel != "stable") {
      EXPECT_EQ(st.ExpiresSeen.at("stable"), kept) << "other channels are left alone";
    }
    EXPECT_TRUE(EncodeState(st)) << "whatever is kept can be saved";
  }
}

// An ID of 32 hexadecimal digits in either case is kept byte for byte; with any other length or
// character it is replaced by a new one. The returned flag tells which happened.
TEST(State, EnsureInstallID) {
  struct Case {
    std::string id;
    bool replaced;
  };
  const Case cases[] = {
      {"0123456789ABCDEF0123456789ABCDEF", false},
      {kID, false},
      {"0123456789abcdef0123456789abcde", true},    // 31 digits
      {"0123456789abcdef0123456789abcdeg", true},   // not hexadecimal
      {"0123456789abcdef0123456789abcdef0", true},  // 33 digits
      {"", true},
  };
  for (const auto& c : cases) {
    State st;
    st.InstallID = c.id;
    auto created = ensureInstallID(&st);
    ASSERT_TRUE(created);
    EXPECT_EQ(*created, c.replaced) << c.id;
    if (c.replaced) {
      EXPECT_TRUE(IsLowerHex32(st.InstallID)) << st.InstallID;
    } else {
      EXPECT_EQ(st.InstallID, c.id);
    }
  }
  // Both start without an ID, so equal results would mean that the new ID is a fixed value.
  State a, b;
  ASSERT_TRUE(ensureInstallID(&a));
  ASSERT_TRUE(ensureInstallID(&b));
  EXPECT_NE(a.InstallID, b.InstallID);
}

TEST(State, IsBadAndClone) {
  State st;
  EXPECT_FALSE(isBad(st, "1.0.0"));
  EXPECT_FALSE(clone(st).Bad.has_value()) << "an absent list stays absent";
  st.Bad = Strings{"1.0.0", "2.0.0-rc.1"};
  EXPECT_TRUE(isBad(st, "2.0.0-rc.1"));
  // Entries match as whole strings: a refused release candidate does not refuse its release, and a
  // trailing blank is enough to miss.
  EXPECT_FALSE(isBad(st, "2.0.0"));
  EXPECT_FALSE(isBad(st, "1.0.0 "));
  State copy = clone(st);
  // Changing the original after the copy shows that the clone has a list of its own. beginCheck
  // needs this, because its clone is read on another thread while the launcher goes on changing
  // st.
  st.Bad->push_back("3.0.0");
  st.Current = "3.1.0";
  EXPECT_EQ(copy.Bad, (Strings{"1.0.0", "2.0.0-rc.1"}));
  EXPECT_EQ(copy.Current, "");
}

class UpdateSettingsTest : public ::testing::Test {
 protected:
  UpdateSettingsTest() : paths_(store::PathsAt(dir_.path())), versions_(store::VersionsDir(paths_)) {}

  void WriteState(std::string_view text) {
    // The layout starts as a bare temporary folder, so the versions folder is made first. A failed
    // ASSERT here leaves only this helper; the test itself goes on.
    ASSERT_TRUE(platform::MkdirAll(versions_, 0750));
    WriteFileOrFail(platform::JoinPath(versions_, "state.json"), text);
  }
  std::string StateText() { return ReadFileOrFail(platform::JoinPath(versions_, "state.json")); }

  // These three must stay in this order: members are initialised as declared, paths_ is built from
  // dir_, and versions_ from paths_.
  TempDir dir_;
  store::Paths paths_;
  std::string versions_;
};

TEST_F(UpdateSettingsTest, EffectiveChannelChangeClearsLastSeen) {
  struct Case {
    std::string stored, given;
    bool cleared;
  };
  // What counts is the channel in effect. An empty stored channel acts as stable and an empty
  // given one keeps what is stored, so empty to stable is no change but empty to beta is.
  const Case cases[] = {
      {"", "beta", true},
      {"", "stable", false},
      {" stable ", "", false},
      {"beta", "dev", true},
      {"beta", "", false},
      {"stable", "beta", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + " -> " + c.given);
    WriteState(R"({"current":"1.0.0","previous":"0.9.0","bad":["0.8.0"],"channel":")" + c.stored +
               R"(","lastSeenPublished":"2026-12-14T05:37:00Z","lastSeenChannel":"x","installID":")" + kID +
               R"(","expiresSeen":{"stable":"2026-12-15T00:00:00Z","beta":"2026-12-16T00:00:00Z"}})");
    ASSERT_TRUE(UpdateSettings(paths_, c.given, ""));
    const State st = LoadOrFail(versions_);
    EXPECT_EQ(st.LastSeenPublished.IsZero(), c.cleared);
    EXPECT_EQ(st.LastSeenChannel.empty(), c.cleared);
    EXPECT_EQ(st.Current, "1.0.0");
    EXPECT_EQ(st.Previous, "0.9.0");
    // The list is emptied in every case, even when the channel stays the same.
    EXPECT_EQ(st.Bad, Strings{}) << "refused versions are forgiven";
    EXPECT_EQ(st.InstallID, kID);
    // A channel that is not given stays exactly as stored, so " stable " keeps its blanks.
    EXPECT_EQ(st.Channel, c.given.empty() ? c.stored : c.given);
    EXPECT_EQ(st.ExpiresSeen.size(), 2u) << "each channel's kept expiry is its own: none is dropped";
  }
}

// Channel names are matched with their case, so "Stable" is refused. The address given with it is
// acceptable, yet it is not stored either: the call changes both settings or neither.
TEST_F(UpdateSettingsTest, RejectsUnknownChannelWithoutWriting) {
  const std::string before = R"({"channel":"beta"})";
  WriteState(before);
  auto st = UpdateSettings(paths_, "Stable", "https://example.com");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "canal inválido \"Stable\" (use [stable beta dev])");
  EXPECT_EQ(StateText(), before);
}

TEST_F(UpdateSettingsTest, AddressIsValidatedAndNormalised) {
  struct Case {
    std::string given, stored, error;
  };
  const Case cases[] = {
      {"  https://Updates.Example.com/kelvo/ ", "https://Updates.Example.com/kelvo", ""},
      {"HTTPS://example.com//", "https://example.com", ""},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", ""},
      {"http://example.com", "", "endereço de atualização precisa ser https (http só em loopback): \"http://example.com\""},
      {"https://example.com/?x=1", "", "endereço de atualização inválido (\"https://example.com/?x=1\"): use https://host[/caminho]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // An address is already stored, so the refused cases can show that the old file stays byte for
    // byte.
    WriteState(R"({"updateURL":"https://old.example.com"})");
    auto st = UpdateSettings(paths_, "", c.given);
    if (!c.error.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_EQ(StateText(), R"({"updateURL":"https://old.example.com"})");
      continue;
    }
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(LoadOrFail(versions_).UpdateURL, c.stored);
  }
}

// A file that does not decode must not block a change of settings. It is replaced as a whole, so
// even the current version that can be read in its text is lost.
TEST_F(UpdateSettingsTest, InvalidOldFileIsGivenUp) {
  WriteState("{\"current\": \"1.0.0\", lixo");
  ASSERT_TRUE(UpdateSettings(paths_, "dev", "https://example.com"));
  const std::string text = StateText();
  const State st = LoadOrFail(versions_);
  EXPECT_TRUE(IsLowerHex32(st.InstallID));
  // The ID is newly made and differs on each run, so it is read back from the file and placed in
  // the expected text.
  EXPECT_EQ(text,
            "{\n"
            "  \"current\": \"\",\n"
            "  \"previous\": \"\",\n"
            "  \"bad\": [],\n"
            "  \"channel\": \"dev\",\n"
            "  \"updateURL\": \"https://example.com\",\n"
            "  \"installID\": \"" + st.InstallID + "\"\n"
            "}\n");
}

// Neither the folder nor the file exists yet. Two empty arguments change no setting, but the call
// still writes a file with a new ID.
TEST_F(UpdateSettingsTest, CreatesTheVersionsFolder) {
  ASSERT_TRUE(UpdateSettings(paths_, "", ""));
  const State st = LoadOrFail(versions_);
  EXPECT_EQ(st.Channel, "");
  EXPECT_EQ(st.Bad, Strings{});
  EXPECT_TRUE(IsLowerHex32(st.InstallID));
}

}  // namespace
}  // namespace kelvo::launcher

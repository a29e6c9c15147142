/*
 * Feeds tables of manifests and local states to decide and CheckNotReplayed and checks the
 * answers, including the exact texts. Manifest and StateWith supply a publication newer than the
 * last one seen, so a case changes just what its row is about. The rollout table also needs an
 * installation with a known bucket, which IDInBucket finds by search. Both functions under test
 * are pure and get the launcher version or the time as arguments, so no case depends on the clock
 * or on another case.
 */
#include "supervisor/decide.h"

#include <gtest/gtest.h>

#include "release/errors.h"
#include "supervisor/schedule.h"

namespace kelvo::launcher {
namespace {

// The text must be valid RFC 3339, since the result is unwrapped without testing for failure.
Instant At(std::string_view text) { return ParseRFC3339(text).value(); }

// The default instant is nine days after the last seen one in StateWith, so a case gets past the
// age test, and an allowed downgrade counts as published later, unless it sets its own dates.
update::Manifest Manifest(std::string version, std::string published = "2026-12-10T12:00:00Z") {
  update::Manifest m;
  m.Schema = 1;
  m.Product = "kelvo-gateway";
  m.Channel = "stable";
  m.Version = std::move(version);
  m.Published = At(published);
  // This is the platform the tests pass to decide. An empty entry is enough, because decide looks
  // only for the key.
  m.Platforms["windows-amd64"] = update::Platform{};
  return m;
}

// bad lists refused versions. An empty current means that nothing is installed, which decide
// treats as a reason to install at once.
State StateWith(std::string current, std::vector<std::string> bad = {},
                std::string lastSeen = "2026-12-01T00:00:00Z") {
  State st;
  st.Current = std::move(current);
  st.Bad = std::move(bad);
  st.LastSeenPublished = At(lastSeen);
  return st;
}

// Every row of the rule, in its order: each case names the row it reaches.
TEST(Decide, EveryRowOfTheRule) {
  const std::string older = "manifesto mais antigo que o último visto (cópia velha no cache?): ignorado";
  // decide has this one note for each release that is not refused and calls for no change, so it
  // is also expected when the published version is older than the current one.
  const std::string same = "já está na versão publicada";
  struct Case {
    const char* row;
    update::Manifest m;
    State st;
    decision want;
  };
  // Takes the manifest by value, so a change stays within its own case.
  auto with = [](update::Manifest m, auto change) {
    change(m);
    return m;
  };
  // The age test is strict: a manifest from the very instant last seen is still judged. The
  // downgrade test is strict the other way, so 1.0.0 over 2.0.0 installs when published on 10
  // December but not on 1 December, the instant already seen; a downgrade is thus not repeated
  // from the same file. Rows 3 and 4 return before acceptSeen is set, so such a release is not
  // recorded as seen. Row 6b needs numeric comparison: as text, 1.10.0 would sort before 1.9.0.
  const Case cases[] = {
      {"1 older than last seen", Manifest("2.0.0", "2026-11-30T00:00:00Z"), StateWith("1.0.0"), {.note = older}},
      {"1 older: nothing about the launcher either",
       with(Manifest("2.0.0", "2026-11-30T00:00:00Z"), [](auto& m) { m.Launcher = update::LauncherInfo{"9.0.0"}; }),
       StateWith("1.0.0"),
       {.note = older}},
      {"1 same instant is not older", Manifest("1.0.0", "2026-12-01T00:00:00Z"), StateWith("1.0.0"),
       {.acceptSeen = true, .note = same}},
      {"2 newer launcher announced",
       with(Manifest("2.0.0"), [](auto& m) { m.Launcher = update::LauncherInfo{"1.1.0"}; }), StateWith("1.0.0"),
       {.install = true, .outdated = true, .acceptSeen = true}},
      {"3 newer launcher required", with(Manifest("2.0.0"), [](auto& m) { m.MinLauncher = "1.5.0"; }),
       StateWith("1.0.0"),
       {.outdated = true,
        .failure = "a versão 2.0.0 do gateway exige o lançador 1.5.0 ou mais novo (este é 1.0.0): reinstale o lançador"}},
      {"3 required launcher equal to this one", with(Manifest("2.0.0"), [](auto& m) { m.MinLauncher = "1.0.0"; }),
       StateWith("1.0.0"), {.install = true, .acceptSeen = true}},
      {"4 platform missing", with(Manifest("2.0.0"), [](auto& m) { m.Platforms = {{"linux-amd64", {}}}; }),
       StateWith("1.0.0"), {.failure = "a versão 2.0.0 não tem pacote para windows-amd64"}},
      {"6a nothing installed", Manifest("1.0.0"), StateWith(""), {.install = true, .acceptSeen = true}},
      {"6b newer", Manifest("1.10.0"), StateWith("1.9.0"), {.install = true, .acceptSeen = true}},
      {"6c allowed downgrade published later",
       with(Manifest("1.0.0"), [](auto& m) { m.AllowDowngrade = true; }), StateWith("2.0.0"),
       {.install = true, .acceptSeen = true}},
      {"6c downgrade seen again",
       with(Manifest("1.0.0", "2026-12-01T00:00:00Z"), [](auto& m) { m.AllowDowngrade = true; }),
       StateWith("2.0.0"), {.acceptSeen = true, .note = same}},
      {"6c downgrade to the same version", with(Manifest("2.0.0"), [](auto& m) { m.AllowDowngrade = true; }),
       StateWith("2.0.0"), {.acceptSeen = true, .note = same}},
      {"6d older without permission", Manifest("1.0.0"), StateWith("2.0.0"), {.acceptSeen = true, .note = same}},
      {"6d pre-release is older", Manifest("2.0.0-rc.1"), StateWith("2.0.0"), {.acceptSeen = true, .note = same}},
      {"7a refused and older", Manifest("1.0.0"), StateWith("2.0.0", {"1.0.0"}),
       {.acceptSeen = true,
        .note = "versão publicada 1.0.0 foi recusada antes (falhou ao iniciar), e a atual é mais nova",
        .badSkip = true}},
      {"7b refused and newer", Manifest("3.0.0"), StateWith("2.0.0", {"3.0.0"}),
       {.acceptSeen = true,
        .failure = "a versão 3.0.0 publicada foi recusada nesta máquina (caiu ao iniciar); rodando a 2.0.0 até sair "
                   "uma versão nova",
        .badSkip = true}},
      {"7b refused older with downgrade allowed",
       with(Manifest("1.0.0"), [](auto& m) { m.AllowDowngrade = true; }), StateWith("2.0.0", {"1.0.0"}),
       {.acceptSeen = true,
        .failure = "a versão 1.0.0 publicada foi recusada nesta máquina (caiu ao iniciar); rodando a 2.0.0 até sair "
                   "uma versão nova",
        .badSkip = true}},
      {"7c refused and nothing installed", Manifest("3.0.0"), StateWith("", {"3.0.0"}),
       {.acceptSeen = true,
        .failure = "a versão 3.0.0 publicada foi recusada nesta máquina (caiu ao iniciar) e não há outra versão "
                   "utilizável; aguardando o canal publicar uma versão nova",
        .badSkip = true}},
  };
  for (const Case& c : cases) {
    // The launcher is 1.0.0 in each case, so a required 1.0.0 passes while 1.1.0 and 1.5.0 count
    // as newer. manual is false and makes no difference without a rollout.
    const decision got = decide(c.m, "windows-amd64", "1.0.0", c.st, false);
    // Fields are compared one by one, so a failure tells both the row and the field.
    EXPECT_EQ(got.install, c.want.install) << c.row;
    EXPECT_EQ(got.outdated, c.want.outdated) << c.row;
    EXPECT_EQ(got.acceptSeen, c.want.acceptSeen) << c.row;
    EXPECT_EQ(got.failure, c.want.failure) << c.row;
    EXPECT_EQ(got.note, c.want.note) << c.row;
    EXPECT_EQ(got.badSkip, c.want.badSkip) << c.row;
    EXPECT_FALSE(got.deferred) << c.row << ": no rollout, nothing held back";
  }
}

// An installation id whose rollout bucket is `bucket`.
std::string IDInBucket(int bucket) {
  // Tries "id-0", "id-1" and so on. The loop has no upper limit, so bucket must be a value that
  // rolloutBucket can return, or it would not end.
  for (int i = 0;; ++i) {
    const std::string id = "id-" + std::to_string(i);
    if (rolloutBucket(id) == bucket) return id;
  }
}

// A staged rollout only ever turns an install into a deferral, and only for
// installations whose bucket it has not reached yet.
TEST(Decide, StagedRollout) {
  // A bucket in the middle leaves room for percentages on both sides of it.
  const std::string id = IDInBucket(40);
  auto st = [&](std::string current, std::vector<std::string> bad = {}) {
    State s = StateWith(std::move(current), std::move(bad));
    s.InstallID = id;
    return s;
  };
  // Builds a manifest with a rollout to the given percent; without a second argument it offers
  // 2.0.0, newer than the installed 1.0.0.
  auto at = [](int64_t percent, update::Manifest m = Manifest("2.0.0")) {
    m.Rollout = update::RolloutInfo{percent};
    return m;
  };
  const decision install{.install = true, .acceptSeen = true};
  // All other fields stay at their defaults: a deferral gives neither a note nor a failure.
  const decision deferred{.deferred = true};
  struct Case {
    const char* what;
    update::Manifest m;
    State st;
    bool manual;
    decision want;
  };
  // Published later than the last seen instant, so over 2.0.0 it would install if the rollout did
  // not hold it back.
  update::Manifest downgrade = Manifest("1.0.0");
  downgrade.AllowDowngrade = true;
  // A release is held back when the bucket is at least the percent: 40 against 41 installs, 40
  // against 40 waits. An operator's request skips that comparison, and an empty current version
  // installs before reaching it. A version already installed does not reach it either, so it is
  // recorded as seen even at 1 percent. Refused versions leave by another branch, where neither
  // the percent nor manual is looked at, so an operator's request does not bring them back.
  const Case cases[] = {
      {"no rollout member", Manifest("2.0.0"), st("1.0.0"), false, install},
      {"bucket below the percent", at(41), st("1.0.0"), false, install},
      {"bucket equal to the percent", at(40), st("1.0.0"), false, deferred},
      {"bucket above the percent", at(1), st("1.0.0"), false, deferred},
      {"one hundred percent", at(100), st("1.0.0"), false, install},
      {"asked for by an operator", at(1), st("1.0.0"), true, install},
      {"nothing installed: the only gateway there is", at(1), st(""), false, install},
      {"an allowed downgrade waits too", at(1, downgrade), st("2.0.0"), false, deferred},
      {"already on it", at(1, Manifest("1.0.0")), st("1.0.0"), false, {.acceptSeen = true, .note = "já está na versão publicada"}},
      {"refused stays refused",
       at(100),
       st("1.0.0", {"2.0.0"}),
       true,
       {.acceptSeen = true,
        .failure = "a versão 2.0.0 publicada foi recusada nesta máquina (caiu ao iniciar); rodando a 1.0.0 até sair "
                   "uma versão nova",
        .badSkip = true}},
      {"refused and held back: still refused", at(1), st("1.0.0", {"2.0.0"}), false,
       {.acceptSeen = true,
        .failure = "a versão 2.0.0 publicada foi recusada nesta máquina (caiu ao iniciar); rodando a 1.0.0 até sair "
                   "uma versão nova",
        .badSkip = true}},
  };
  for (const Case& c : cases) {
    // manual comes from the case here, since it decides between install and deferral.
    const decision got = decide(c.m, "windows-amd64", "1.0.0", c.st, c.manual);
    EXPECT_EQ(got.install, c.want.install) << c.what;
    EXPECT_EQ(got.deferred, c.want.deferred) << c.what;
    EXPECT_EQ(got.acceptSeen, c.want.acceptSeen) << c.what << ": a deferred release is not recorded as seen";
    EXPECT_EQ(got.failure, c.want.failure) << c.what;
    EXPECT_EQ(got.note, c.want.note) << c.what;
    EXPECT_EQ(got.badSkip, c.want.badSkip) << c.what;
  }
}

// A channel file served after the expiry kept for its channel has passed
// must carry a later one; until then, or with nothing kept, files pass and
// decide judges them as before. Each channel is judged by its own entry.
TEST(CheckNotReplayed, OnlyALaterExpiryPassesOnceTheKeptOneHasPassed) {
  // Every instant in the table is derived from this one, apart from the case with no expiry kept.
  const Instant kept = At("2026-12-14T12:00:05Z");
  // Stops at the opening bracket: a refused case adds its own reason and then tail. The words
  // before the first colon are not in the text CheckNotReplayed passes; they come from
  // update::invalidf.
  const std::string stale =
      "atualização inválida: o site de atualizações serve um arquivo do canal stable desatualizado: o arquivo aceito "
      "antes venceu em 2026-12-14T12:00:05Z e este não traz validade posterior (";
  const std::string tail = "); o site ou um espelho pode estar repetindo uma publicação antiga";
  // Version and publication instant are fixed because CheckNotReplayed reads only the channel and
  // the expiry.
  auto file = [](std::string channel, std::optional<Instant> expires) {
    update::Manifest m = Manifest("1.0.0", "2026-12-01T00:00:00Z");
    m.Channel = std::move(channel);
    m.Expires = expires;
    return m;
  };
  // The keys are channel names, each with the expiry remembered for that channel.
  auto keeping = [](std::map<std::string, Instant> seen) {
    State st = StateWith("2.0.0");
    st.ExpiresSeen = std::move(seen);
    return st;
  };
  struct Case {
    const char* what;
    update::Manifest m;
    State st;
    Instant now;
    std::string want;  // "": passes
  };
  // The kept expiry has passed only when now is strictly later: 12:00:05 itself still passes,
  // 12:00:06 does not. From then on the file's expiry must be strictly later than the kept one.
  // 09:00:05-03:00 is the same instant as 12:00:05Z and is refused, with its own offset kept in
  // the message. An expiry of 12:00:06 passes although now is 13:00:05, because the file is
  // compared with the kept instant and not with the current time.
  const Case cases[] = {
      {"no expiry kept", file("stable", std::nullopt), keeping({}), At("2027-06-01T00:00:00Z"), ""},
      {"kept but not passed", file("stable", std::nullopt), keeping({{"stable", kept}}),
       kept.Add(-std::chrono::seconds(1)), ""},
      {"kept instant itself has not passed", file("stable", std::nullopt), keeping({{"stable", kept}}), kept, ""},
      {"passed, file without expires", file("stable", std::nullopt), keeping({{"stable", kept}}),
       kept.Add(std::chrono::seconds(1)), stale + "ele não tem validade" + tail},
      {"passed, file with an earlier expiry", file("stable", kept.Add(-std::chrono::hours(1))),
       keeping({{"stable", kept}}), kept.Add(std::chrono::seconds(1)),
       stale + "ele vence em 2026-12-14T11:00:05Z" + tail},
      {"passed, file with the same expiry at another offset", file("stable", kept.In(-3 * 3600)),
       keeping({{"stable", kept}}), kept.Add(std::chrono::hours(1)),
       stale + "ele vence em 2026-12-14T09:00:05-03:00" + tail},
      {"passed, file with a later expiry", file("stable", kept.Add(std::chrono::seconds(1))),
       keeping({{"stable", kept}}), kept.Add(std::chrono::hours(1)), ""},
      {"another channel's passed entry says nothing about this one", file("beta", std::nullopt),
       keeping({{"stable", kept}}), kept.Add(std::chrono::hours(1)), ""},
      {"the file's own channel entry decides", file("beta", std::nullopt),
       keeping({{"stable", kept.Add(std::chrono::hours(48))}, {"beta", kept}}), kept.Add(std::chrono::hours(1)),
       "atualização inválida: o site de atualizações serve um arquivo do canal beta desatualizado: o arquivo aceito "
       "antes venceu em 2026-12-14T12:00:05Z e este não traz validade posterior (ele não tem validade" + tail},
  };
  for (const Case& c : cases) {
    // Names the case in each failure below, the fatal one included.
    SCOPED_TRACE(c.what);
    const Status got = CheckNotReplayed(c.m, c.st, c.now);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << got.error().message();
      // A passing result holds no error, so the checks on the error are skipped.
      continue;
    }
    // Has to be fatal, because the next lines read an error that exists only after a refusal.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
    // The kind of error is checked apart from its text, as callers can tell an invalid update from
    // other failures only by the wrapped error.
    EXPECT_TRUE(got.error().Is(update::ErrInvalidUpdate));
  }
}

}  // namespace
}  // namespace kelvo::launcher

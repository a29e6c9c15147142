/*
 * Checks which lines DescribeUpdates produces, when each is left out and in what order, and the
 * shape of fmtLocal's text. Each case starts from the small record made by Record, changes a few
 * fields and compares the whole list of pairs, so an unexpected extra line fails as surely as a
 * lacking one. Instants go through a formatter of the test's own, which keeps these cases free of
 * the machine's zone.
 */
#include "cli/updates.h"

#include <gtest/gtest.h>

namespace kelvo::app {
namespace {

Instant At(std::string_view text) { return ParseRFC3339(text).value(); }

// Shows instants in a form the test can predict, whatever the machine's zone.
std::string Utc(const Instant& t) {
  // The angle brackets show that the text came through the formatter handed in and not from some
  // formatting inside DescribeUpdates.
  std::string text = "<";
  text += FormatRFC3339(t.UTC());
  text += '>';
  return text;
}

// The least a record needs here: LauncherVersion fills the header, and Current is what
// LatestAvailable is compared with. Neither adds a detail line by itself.
store::LauncherStatus Record() {
  store::LauncherStatus s;
  s.LauncherVersion = "1.0.0";
  s.Current = "1.4.0";
  return s;
}

TEST(DescribeUpdates, NoRecordIsAManualRun) {
  EXPECT_EQ(DescribeUpdates(nullptr, Utc), (std::vector<Pair>{{"Atualizações", "sem lançador (execução manual)"}}));
}

TEST(DescribeUpdates, EachLineAndItsCondition) {
  const std::string warning =
      "há um lançador mais novo: reinstale o lançador (instalador ou install.sh) para continuar recebendo as "
      "atualizações";
  struct Case {
    std::string name;
    // Applied to a fresh Record() for every case, so cases do not affect one another.
    std::function<void(store::LauncherStatus&)> change;
    std::vector<Pair> want;
  };
  const Case cases[] = {
      {"bare record", [](auto&) {}, {{"Atualizações", "lançador 1.0.0"}}},
      {"channel", [](auto& s) { s.Channel = "beta"; }, {{"Atualizações", "lançador 1.0.0, canal beta"}}},
      {"each result word",
       [](auto& s) {
         // "offline" is not a success, so the error stays visible next to the result.
         s.LastCheck = At("2026-12-14T05:37:00Z");
         s.LastCheckResult = "offline";
         s.LastError = "falha de rede";
       },
       {{"Atualizações", "lançador 1.0.0"},
        {"  Última verificação", "<2026-12-14T05:37:00Z> (sem conexão com o site de atualizações)"},
        {"  Erro", "falha de rede"}}},
      {"failed shows its error",
       [](auto& s) {
         s.LastCheck = At("2026-12-14T05:37:00Z");
         s.LastCheckResult = "failed";
         s.LastError = "atualização inválida: x";
       },
       {{"Atualizações", "lançador 1.0.0"},
        {"  Última verificação", "<2026-12-14T05:37:00Z> (falhou)"},
        {"  Erro", "atualização inválida: x"}}},
      {"a success hides a stale error",
       [](auto& s) {
         // The record still carries an error, but the successful result beside it must keep that
         // error off the list.
         s.LastCheck = At("2026-12-14T05:37:00Z");
         s.LastCheckResult = "up-to-date";
         s.LastError = "velho";
       },
       {{"Atualizações", "lançador 1.0.0"}, {"  Última verificação", "<2026-12-14T05:37:00Z> (em dia)"}}},
      {"updated hides it too",
       [](auto& s) {
         s.LastCheck = At("2026-12-14T05:37:00Z");
         s.LastCheckResult = "updated";
         s.LastError = "velho";
       },
       {{"Atualizações", "lançador 1.0.0"}, {"  Última verificação", "<2026-12-14T05:37:00Z> (atualizado)"}}},
      {"unknown result word shown as stored",
       [](auto& s) {
         // A word outside the table is passed through, so a new result value remains readable
         // without a translation.
         s.LastCheck = At("2026-12-14T05:37:00Z");
         s.LastCheckResult = "quebrado";
       },
       {{"Atualizações", "lançador 1.0.0"}, {"  Última verificação", "<2026-12-14T05:37:00Z> (quebrado)"}}},
      {"no result word, no parentheses",
       [](auto& s) { s.LastCheck = At("2026-12-14T05:37:00Z"); },
       {{"Atualizações", "lançador 1.0.0"}, {"  Última verificação", "<2026-12-14T05:37:00Z>"}}},
      {"an error with no result yet",
       [](auto& s) { s.LastError = "versão 1.4.0 adulterada"; },
       {{"Atualizações", "lançador 1.0.0"}, {"  Erro", "versão 1.4.0 adulterada"}}},
      {"zero instants are never shown",
       [](auto& s) {
         // Each optional here holds a value, but that value is the zero instant, which must count
         // as absent just like an empty optional. The result word set below vanishes along with
         // its line.
         s.LastCheck = Instant();
         s.NextCheck = Instant();
         s.LastUpdate = Instant();
         s.LastCheckResult = "up-to-date";
       },
       {{"Atualizações", "lançador 1.0.0"}}},
      {"next check and last update",
       [](auto& s) {
         // Given with an offset: 02:41 at -03:00 is 05:41 in UTC, which is what the formatter
         // shows.
         s.NextCheck = At("2026-12-15T02:41:00-03:00");
         s.LastUpdate = At("2026-12-01T10:00:00Z");
       },
       {{"Atualizações", "lançador 1.0.0"},
        {"  Próxima verificação", "<2026-12-15T05:41:00Z>"},
        {"  Última atualização", "<2026-12-01T10:00:00Z>"}}},
      {"published version other than the current",
       [](auto& s) { s.LatestAvailable = "1.5.0"; },
       {{"Atualizações", "lançador 1.0.0"}, {"  Versão publicada", "1.5.0"}}},
      {"published version equal to the current", [](auto& s) { s.LatestAvailable = "1.4.0"; },
       {{"Atualizações", "lançador 1.0.0"}}},
      {"published version held back by a staged rollout",
       [](auto& s) {
         // Differs from Current, 1.4.0; without that the percentage would have no line to appear
         // on.
         s.LatestAvailable = "1.5.0";
         s.LatestDeferredPercent = 25;
       },
       {{"Atualizações", "lançador 1.0.0"}, {"  Versão publicada", "1.5.0 (liberação gradual: 25%)"}}},
      {"a stored percent out of range is not shown",
       [](auto& s) {
         // The percentage is ignored rather than clamped, and the version itself is still shown.
         s.LatestAvailable = "1.5.0";
         s.LatestDeferredPercent = 250;
       },
       {{"Atualizações", "lançador 1.0.0"}, {"  Versão publicada", "1.5.0"}}},
      {"previous and refused versions",
       [](auto& s) {
         // One previous version gives a plain value, while the refused ones are joined with ", "
         // in stored order.
         s.Previous = "1.3.0";
         s.Bad = {"1.5.0", "1.5.1-rc.1"};
       },
       {{"Atualizações", "lançador 1.0.0"},
        {"  Versão anterior", "1.3.0"},
        {"  Versões recusadas", "1.5.0, 1.5.1-rc.1"}}},
      {"outdated launcher", [](auto& s) { s.LauncherOutdated = true; },
       {{"Atualizações", "lançador 1.0.0"}, {"  Aviso", warning}}},
  };
  for (const Case& c : cases) {
    store::LauncherStatus s = Record();
    c.change(s);
    EXPECT_EQ(DescribeUpdates(&s, Utc), c.want) << c.name;
  }
}

// Fills every field that brings a line of its own, so all nine appear together. Only labels are
// compared, since the values are covered above; the result is "failed" because a success would
// hide the "  Erro" line.
TEST(DescribeUpdates, EverythingAtOnceInOrder) {
  store::LauncherStatus s = Record();
  s.Channel = "dev";
  s.LastCheck = At("2026-12-14T05:37:00Z");
  s.LastCheckResult = "failed";
  s.LastError = "e";
  s.NextCheck = At("2026-12-15T05:37:00Z");
  s.LastUpdate = At("2026-12-13T05:37:00Z");
  s.LatestAvailable = "1.5.0";
  s.Previous = "1.3.0";
  s.Bad = {"1.5.0"};
  s.LauncherOutdated = true;
  std::vector<std::string> labels;
  for (const auto& [label, value] : DescribeUpdates(&s, Utc)) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Atualizações", "  Última verificação", "  Erro",
                                              "  Próxima verificação", "  Última atualização", "  Versão publicada",
                                              "  Versão anterior", "  Versões recusadas", "  Aviso"}));
}

// A formatter that returns an empty text has the same effect as a lacking instant: the label is
// dropped, and the result word with it, leaving only the header.
TEST(DescribeUpdates, AnInstantWithoutTextIsLeftOut) {
  store::LauncherStatus s = Record();
  s.LastCheck = At("2026-12-14T05:37:00Z");
  s.LastCheckResult = "up-to-date";
  s.NextCheck = At("2026-12-15T05:37:00Z");
  EXPECT_EQ(DescribeUpdates(&s, [](const Instant&) { return std::string(); }),
            (std::vector<Pair>{{"Atualizações", "lançador 1.0.0"}}));
}

TEST(FmtLocal, ShowsTheMachinesZoneNotTheInstantsOwn) {
  const Instant t = At("2026-03-04T05:06:07Z");
  // In() changes the offset the instant carries, not the moment, so copies at -03:00 and, below,
  // +09:30 must give the same text.
  EXPECT_EQ(fmtLocal(t), fmtLocal(t.In(-3 * 3600)));
  EXPECT_EQ(fmtLocal(t), fmtLocal(t.In(9 * 3600 + 1800)));
  const std::string text = fmtLocal(t);
  // The zone is unknown here, so only the form is checked: "dd/mm/yyyy hh:mm:ss" has 19
  // characters.
  ASSERT_EQ(text.size(), 19u) << text;
  // Picks the separators out of positions 2, 5, 10, 13 and 16: two slashes, a space and two
  // colons.
  EXPECT_EQ(text.substr(2, 1) + text.substr(5, 1) + text.substr(10, 1) + text.substr(13, 1) + text.substr(16, 1),
            "// ::")
      << text;
}

}  // namespace
}  // namespace kelvo::app

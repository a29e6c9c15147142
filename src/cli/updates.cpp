/*
 * Turns the stored update status into labelled lines for people. DescribeUpdates walks the record
 * in a fixed order and adds a line only when its value is worth showing, while the caller supplies
 * the function that formats instants, so the wording does not depend on a time zone. fmtLocal is
 * such a formatter, for the machine's own zone. Labels carry their indent but no colon or padding,
 * which are left to whoever prints them.
 */
#include "cli/updates.h"
#include "platform/localtime.h"

#include <array>

namespace kelvo::app {
namespace {

// Pairs a value as written in the record with its Portuguese wording.
struct Word {
  std::string_view stored;
  std::string_view shown;
};

constexpr std::array<Word, 4> kResultWords{{
    {"up-to-date", "em dia"},
    {"updated", "atualizado"},
    {"failed", "falhou"},
    {"offline", "sem conexão com o site de atualizações"},
}};

constexpr std::string_view kOutdatedWarning =
    "há um lançador mais novo: reinstale o lançador (instalador ou install.sh) para continuar recebendo as "
    "atualizações";

// The text of an optional instant, or "" when there is nothing to show.
std::string InstantText(const std::optional<Instant>& t, const InstantFormatter& format) {
  if (!t || t->IsZero()) return "";
  return format(*t);
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

void Append(std::string& out, int value, int digits) {
  std::string text = std::to_string(value);
  // Pads with zeros on the left and never cuts: 7 with two digits gives "07", while a longer
  // number is kept whole.
  if (text.size() < static_cast<size_t>(digits)) text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  out += text;
}

// The word shown for a stored "lastCheckResult": "em dia", "atualizado",
// "falhou" or "sem conexão com o site de atualizações"; a value outside the
// table comes back unchanged.
std::string ResultWord(std::string_view stored) {
  for (const Word& w : kResultWords) {
    if (w.stored == stored) return std::string(w.shown);
  }
  return std::string(stored);
}

}  // namespace

std::vector<Pair> DescribeUpdates(const store::LauncherStatus* s, const InstantFormatter& format) {
  if (s == nullptr) return {{"Atualizações", "sem lançador (execução manual)"}};
  std::vector<Pair> out;
  // The header and at most eight detail lines.
  out.reserve(9);
  std::string header = "lançador " + s->LauncherVersion;
  if (!s->Channel.empty()) header += ", canal " + s->Channel;
  out.emplace_back("Atualizações", header);
  // The result word is attached to the time of the check, so without a time the word is not shown
  // either.
  if (std::string last = InstantText(s->LastCheck, format); !last.empty()) {
    if (!s->LastCheckResult.empty()) last += " (" + ResultWord(s->LastCheckResult) + ")";
    out.emplace_back("  Última verificação", last);
  }
  // A success clears the error in the file; one left beside it is stale.
  if (!s->LastError.empty() && s->LastCheckResult != "up-to-date" && s->LastCheckResult != "updated") {
    out.emplace_back("  Erro", s->LastError);
  }
  if (std::string next = InstantText(s->NextCheck, format); !next.empty()) {
    out.emplace_back("  Próxima verificação", next);
  }
  if (std::string update = InstantText(s->LastUpdate, format); !update.empty()) {
    out.emplace_back("  Última atualização", update);
  }
  // A published version equal to the running one is no news.
  if (!s->LatestAvailable.empty() && s->LatestAvailable != s->Current) {
    std::string latest = s->LatestAvailable;
    // Percentages outside 1 to 100 are dropped and the version is still shown: 25 gives "1.5.0
    // (liberação gradual: 25%)", 250 gives just "1.5.0".
    if (s->LatestDeferredPercent >= 1 && s->LatestDeferredPercent <= 100) {
      latest += " (liberação gradual: " + std::to_string(s->LatestDeferredPercent) + "%)";
    }
    out.emplace_back("  Versão publicada", latest);
  }
  if (!s->Previous.empty()) out.emplace_back("  Versão anterior", s->Previous);
  if (!s->Bad.empty()) out.emplace_back("  Versões recusadas", Join(s->Bad, ", "));
  if (s->LauncherOutdated) out.emplace_back("  Aviso", std::string(kOutdatedWarning));
  return out;
}

std::string fmtLocal(const Instant& t) {
  // The zone must be applied before splitting into fields, as it can change the day and even the
  // year.
  const CivilTime c = t.In(platform::LocalZone()).Civil();
  std::string out;
  Append(out, c.day, 2);
  out += '/';
  Append(out, c.month, 2);
  out += '/';
  Append(out, static_cast<int>(c.year), 4);
  out += ' ';
  Append(out, c.hour, 2);
  out += ':';
  Append(out, c.minute, 2);
  out += ':';
  Append(out, c.second, 2);
  return out;
}

}  // namespace kelvo::app

#include "supervisor/decide.h"

#include "base/format.h"
#include "release/errors.h"
#include "release/version.h"
#include "supervisor/schedule.h"

namespace kelvo::launcher {
namespace {

bool newer(std::string_view a, std::string_view b) { return update::CompareVersions(a, b) > 0; }

}  // namespace

decision decide(const update::Manifest& m, std::string_view platform, std::string_view launcherVersion,
                const State& st, bool manual) {
  decision d;
  // An older manifest may be a stale cached copy: it says nothing, not even
  // about the launcher.
  if (m.Published < st.LastSeenPublished) {
    d.note = "manifesto mais antigo que o último visto (cópia velha no cache?): ignorado";
    return d;
  }
  if (m.Launcher && newer(m.Launcher->Version, launcherVersion)) d.outdated = true;
  if (!m.MinLauncher.empty() && newer(m.MinLauncher, launcherVersion)) {
    d.outdated = true;
    d.failure = Sprintf("a versão %s do gateway exige o lançador %s ou mais novo (este é %s): reinstale o lançador",
                        m.Version, m.MinLauncher, launcherVersion);
    return d;
  }
  if (m.Platforms.find(std::string(platform)) == m.Platforms.end()) {
    d.failure = Sprintf("a versão %s não tem pacote para %s", m.Version, platform);
    return d;
  }
  d.acceptSeen = true;
  const bool downgradeAllowed = m.AllowDowngrade && m.Version != st.Current;
  if (!isBad(st, m.Version)) {
    if (st.Current.empty()) {
      d.install = true;
    } else if (newer(m.Version, st.Current) || (downgradeAllowed && m.Published > st.LastSeenPublished)) {
      // A staged rollout holds back a change, never the only gateway a
      // machine could run. Not recorded as seen: the same release re-signed
      // with a larger share must still be judged anew.
      if (!manual && rolloutBucket(st.InstallID) >= update::RolloutPercent(m)) {
        d.acceptSeen = false;
        d.deferred = true;
      } else {
        d.install = true;
      }
    } else {
      d.note = "já está na versão publicada";
    }
    return d;
  }
  d.badSkip = true;
  if (!st.Current.empty() && !newer(m.Version, st.Current) && !downgradeAllowed) {
    d.note = "versão publicada " + m.Version + " foi recusada antes (falhou ao iniciar), e a atual é mais nova";
  } else if (!st.Current.empty()) {
    d.failure = Sprintf(
        "a versão %s publicada foi recusada nesta máquina (caiu ao iniciar); rodando a %s até sair uma versão nova",
        m.Version, st.Current);
  } else {
    d.failure = Sprintf(
        "a versão %s publicada foi recusada nesta máquina (caiu ao iniciar) e não há outra versão utilizável; "
        "aguardando o canal publicar uma versão nova",
        m.Version);
  }
  return d;
}

Status CheckNotReplayed(const update::Manifest& m, const State& st, const Instant& now) {
  const auto kept = st.ExpiresSeen.find(m.Channel);
  if (kept == st.ExpiresSeen.end() || !(kept->second < now)) return Ok();
  if (m.Expires && *m.Expires > kept->second) return Ok();
  // The signature is good, so the publisher made this file; it is simply an
  // older one than a file this machine has already taken, served again by a
  // site or mirror that is stuck or hostile.
  const std::string own = m.Expires ? "ele vence em " + FormatRFC3339(*m.Expires) : std::string("ele não tem validade");
  return Fail(update::invalidf(
      "o site de atualizações serve um arquivo do canal %s desatualizado: o arquivo aceito antes venceu em %s e este "
      "não traz validade posterior (%s); o site ou um espelho pode estar repetindo uma publicação antiga",
      m.Channel, FormatRFC3339(kept->second), own));
}

}  // namespace kelvo::launcher

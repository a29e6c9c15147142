/*
 * Decides whether the launcher may run on the machine's layout. consoleRunRefusal deals with an
 * absent Base first and then passes on the text of checkMachineBase's error, so both entry points
 * share one link test. Any other layout is accepted at once.
 */
#include "store/base_check.h"

#include "base/format.h"
#include "fs/file.h"
#include "platform/sys_error.h"

namespace kelvo::launcher {

kelvo::Status checkMachineBase(const store::Paths& p, const platform::TreeHooks* hooks) {
  if (!store::IsMachineLayout(p)) return Ok();
  if (auto r = store::CheckRealFolders({p.Base, store::VersionsDir(p)}, hooks); !r) {
    // Only the link error gets the advice text, and %w keeps ErrLinkedFolder recognisable through
    // Is.
    if (!r.error().Is(store::ErrLinkedFolder)) return r;
    return Fail(Errorf("%w: o gateway não roda a partir dela; apague o link e instale de novo como administrador",
                       r.error()));
  }
  return Ok();
}

std::optional<std::string> consoleRunRefusal(const store::Paths& p, bool admin, const platform::TreeHooks* hooks) {
  if (!store::IsMachineLayout(p)) return std::nullopt;
  // An Lstat failure other than not-found is not judged here and falls through to the link check.
  if (!admin) {
    auto st = platform::Lstat(p.Base);
    if (!st && platform::IsNotExist(st.error())) {
      return Sprintf("a pasta %s não existe, e um usuário sem administrador não a cria (ela ficaria dele, e não da "
                     "instalação): instale o serviço como administrador (kelvo-gateway-launcher install) ou defina "
                     "KELVO_GATEWAY_HOME com uma pasta sua para rodar o lançador neste console",
                     p.Base);
    }
  }
  if (auto r = checkMachineBase(p, hooks); !r) return r.error().message();
  return std::nullopt;
}

}  // namespace kelvo::launcher

#include "setup/claim_base.h"

#include <algorithm>
#include <cstdio>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/sys_error.h"
#include "setup/data_tree.h"

namespace kelvo::svc {
namespace {

using platform::Node;
using platform::NodeUse;

// Another process may make the name again between two steps; after this
// many rounds the installation gives up rather than loop.
constexpr int kClaimRounds = 3;
// Set-aside names tried for one instant: the plain one, then -2 to -9.
constexpr int kAsideNames = 9;

// Renames the refused Base beside itself under the first free name.
Result<std::string> setAside(const Node& parent, const std::string& name, const ClaimOptions& o) {
  auto base = parent.Child(name, NodeUse{.remove = true});
  if (!base) return Fail(base.error());
  const std::string stem = AsideName(name, o.now ? o.now() : Instant::Now());
  Error last = Error::New("");
  for (int i = 1; i <= kAsideNames; ++i) {
    const std::string aside = i == 1 ? stem : Sprintf("%s-%d", stem, i);
    auto moved = o.moveAside ? o.moveAside(*base, parent, aside) : base->MoveTo(parent, aside);
    if (moved) return platform::JoinPath(parent.path(), aside);
    last = moved.error();
    if (!platform::IsExist(last)) break;
  }
  return Fail(last);
}

}  // namespace

bool IsTrustedOwner(std::string_view owner, const std::vector<std::string>& trusted) {
  return std::find(trusted.begin(), trusted.end(), owner) != trusted.end();
}

std::string AsideName(std::string_view base, const Instant& at) {
  const CivilTime c = at.UTC().Civil();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04lld%02d%02dT%02d%02d%02dZ", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  return std::string(base) + ".recusada-" + stamp;
}

Result<std::optional<Node>> ClaimBase(const store::Paths& p, const ClaimOptions& o) {
  // A folder its owner closed to everyone else is still opened, judged and
  // moved: an administrator's backup and restore rights reach it.
  const platform::RightsPrivileges privileges;
  const std::string folder = platform::DirName(p.Base), name = platform::BaseName(p.Base);
  if (auto r = platform::MkdirAll(folder, 0755); !r) return Fail(Errorf("falha ao criar %s: %w", p.Base, r.error()));
  // The folder that holds Base (ProgramData) is the machine's, trusted as
  // the folders above it are; everything from here on goes through its
  // handle.
  auto parent = Node::Open(folder, NodeUse{}, o.tree);
  if (!parent) return Fail(Errorf("falha ao proteger %s: %w", p.Base, parent.error()));
  const platform::NodeRights fresh = nodeRights(baseRights(false), true);
  const std::vector<std::string> trusted = TrustedOwners();
  for (int round = 0; round < kClaimRounds; ++round) {
    auto base = parent->Child(name, NodeUse{.rights = true});
    if (!base && !platform::IsNotExist(base.error())) {
      return Fail(Errorf("falha ao proteger %s: %w", p.Base, base.error()));
    }
    if (base) {
      if (base->kind() != platform::FileKind::kDirectory) return std::optional<Node>();
      auto owner = o.owner ? o.owner(*base) : base->Owner();
      if (!owner) return Fail(Errorf("falha ao ler o dono de %s: %w", p.Base, owner.error()));
      if (IsTrustedOwner(*owner, trusted)) return std::optional<Node>(std::move(*base));
      // Nothing of it is read: what its owner left there (a state, a
      // configuration, a DLL in a version folder) stays theirs, aside.
      auto aside = setAside(*parent, name, o);
      if (!aside) {
        return Fail(Errorf("a pasta %s foi preparada por outro usuário (dono %s) e não pôde ser renomeada: %w. Nada "
                           "foi alterado; reinicie a máquina (para fechar o que a mantém aberta) e rode a instalação "
                           "de novo",
                           p.Base, *owner, aside.error()));
      }
      if (o.log != nullptr) {
        o.log->Warn("pasta de dados preparada por outro usuário renomeada",
                    {{"pasta", p.Base}, {"dono", *owner}, {"renomeada", *aside}});
      }
      if (o.out) {
        o.out(Sprintf("Aviso: a pasta %s foi preparada por outro usuário (dono %s); ela foi renomeada para %s e não "
                      "será usada.\n",
                      p.Base, *owner, *aside));
      }
    }
    auto made = parent->Child(name, NodeUse{.rights = true, .create = &fresh, .fresh = true});
    if (made) return std::optional<Node>(std::move(*made));
    if (!platform::IsExist(made.error())) return Fail(Errorf("falha ao criar %s: %w", p.Base, made.error()));
    // Made by someone else in between: that one is judged in turn.
  }
  return Fail(Error::New(Sprintf("a pasta %s foi criada de novo por outro processo a cada tentativa; rode a "
                                 "instalação de novo",
                                 p.Base)));
}

}  // namespace kelvo::svc

/*
 * Derives the installation's folders and files from one base folder, and creates or checks such
 * folders. The base comes from the environment override or else from the machine's program data
 * folder; PathsAt lays out the folders beneath it, and the small helpers at the end name files
 * within them. Nothing is cached, so a changed environment shows in the next call.
 */
#include "store/paths.h"

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/env.h"
#include "platform/known_folder.h"
#include "platform/sys_error.h"

namespace kelvo::store {

using platform::JoinPath;

namespace {

std::string MachineBase() { return JoinPath(platform::ProgramDataFolder(), "KelvoGateway"); }

}  // namespace

const Error ErrLinkedFolder = Error::New("é um link (junção, link simbólico ou ponto de montagem)");

std::optional<std::string> HomeOverride() {
  auto home = platform::GetEnv("KELVO_GATEWAY_HOME");
  if (!home || home->empty()) return std::nullopt;
  return home;
}

Paths DefaultPaths() {
  if (auto home = HomeOverride()) return PathsAt(*home);
  return MachinePaths();
}

Paths MachinePaths() { return PathsAt(MachineBase()); }

// Compares the text of Base, so another spelling of the same folder does not match. With an
// override set the answer is false even if it names the machine's own folder.
bool IsMachineLayout(const Paths& p) { return !HomeOverride() && p.Base == MachineBase(); }

Status CheckRealFolders(const std::vector<std::string>& folders, const platform::TreeHooks* hooks) {
  for (const std::string& dir : folders) {
    if (dir.empty()) continue;
    auto n = platform::Node::Open(dir, platform::NodeUse{}, hooks);
    if (!n) {
      // A folder that does not exist yet cannot be a link, so this check can run before
      // EnsureDirs; other failures to open stop it.
      if (platform::IsNotExist(n.error())) continue;
      return Fail(n.error());
    }
    if (n->kind() == platform::FileKind::kLink) return Fail(Errorf("a pasta %s %w", dir, ErrLinkedFolder));
  }
  return Ok();
}

Paths PathsAt(const std::string& base) {
  return Paths{
      .Base = base,
      .Config = JoinPath(base, "config"),
      .Logs = JoinPath(base, "logs"),
      .Data = JoinPath(base, "data"),
      .Vesk = JoinPath(base, "vesk"),
  };
}

Status EnsureDirs(const Paths& p) {
  // Base comes first so that it is made with its own 0750, not as a missing parent while making
  // Config, which asks for 0700.
  const struct {
    const std::string& path;
    int perm;
  } dirs[] = {{p.Base, 0750}, {p.Config, 0700}, {p.Logs, 0750}, {p.Data, 0750}, {p.Vesk, 0700}};
  for (const auto& d : dirs) {
    if (d.path.empty()) continue;
    if (auto r = platform::MkdirAll(d.path, d.perm); !r) return r;
  }
  return Ok();
}

std::string VersionsDir(const Paths& p) { return JoinPath(p.Base, "versions"); }
std::string LauncherStatusFile(const Paths& p) { return JoinPath(p.Data, "launcher.json"); }
std::string UpdateRequestFile(const Paths& p) { return JoinPath(p.Data, "update.request"); }
// Lives in Config, which EnsureDirs asks to be owner-only, unlike the two files above in Data.
std::string UIAddrFile(const Paths& p) { return JoinPath(p.Config, "ui.addr"); }

}  // namespace kelvo::store

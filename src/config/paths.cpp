/*
 * Turns one base folder into the full set of launcher paths and creates its folders. The file
 * helpers build on a Paths value and touch no disk; EnsureDirs does.
 */
#include "config/paths.h"

#include "platform/env.h"
#include "platform/file.h"
#include "platform/path.h"

namespace kelvo::config {

using platform::JoinPath;

Paths DefaultPaths() {
  // An empty variable counts as unset. A set one is the base itself, with no "KelvoGateway"
  // appended.
  if (auto home = platform::GetEnv("KELVO_GATEWAY_HOME"); home && !home->empty()) return PathsAt(*home);
  std::string program_data = platform::GetEnv("ProgramData").value_or("");
  if (program_data.empty()) program_data = "C:\\ProgramData";
  return PathsAt(JoinPath(program_data, "KelvoGateway"));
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
  const struct {
    // References into `p`, so the table copies no strings.
    const std::string& path;
    int perm;
  } dirs[] = {{p.Base, 0750}, {p.Config, 0700}, {p.Logs, 0750}, {p.Data, 0750}, {p.Vesk, 0700}};
  // Base comes first, so it is created with its own 0750 rather than as a missing parent of
  // Config, which is 0700.
  for (const auto& d : dirs) {
    if (d.path.empty()) continue;
    if (auto r = platform::MkdirAll(d.path, d.perm); !r) return r;
  }
  return Ok();
}

std::string VersionsDir(const Paths& p) { return JoinPath(p.Base, "versions"); }
std::string LauncherStatusFile(const Paths& p) { return JoinPath(p.Data, "launcher.json"); }
std::string UpdateRequestFile(const Paths& p) { return JoinPath(p.Data, "update.request"); }
std::string UIAddrFile(const Paths& p) { return JoinPath(p.Config, "ui.addr"); }

}  // namespace kelvo::config

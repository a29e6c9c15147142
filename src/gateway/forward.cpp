/*
 * Finds the gateway executable of the current version, checks it against its signed manifest and
 * runs it with the caller's arguments. The lookup reads the current version from the state, then
 * takes one of two ways: a privileged command line with a private root gets a verified copy, any
 * other gets the version folder's own file, verified and held open. Either way the result is a
 * VerifiedGateway, which is moved, not copied, down to runGateway. A failed lookup starts nothing:
 * forward turns its error into a line on stderr and an exit code.
 */
#include "gateway/forward.h"

#include "base/build_info.h"
#include "base/format.h"
#include "folders/verify.h"
#include "fs/path.h"
#include "gateway/private_copy.h"
#include "gateway/run_gateway.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/sys_error.h"
#include "process/elevation.h"
#include "release/manifest.h"
#include "store/state.h"

namespace kelvo::launcher {
namespace {

// The search starts at index 1, so "=C:=C:\x" gives "=C:" and "A=1" gives "A". An entry with no
// '=' past its first character is returned whole, as substr takes npos for the rest.
std::string_view EnvName(std::string_view entry) {
  // Windows keeps per-drive folders in entries such as "=C:=C:\x": the
  // name starts after a leading '='.
  const size_t eq = entry.find('=', 1);
  return entry.substr(0, eq);
}

Error Mismatch(const std::string& version, const Error& cause) {
  return Errorf(
      "a versão %s instalada não confere com o manifesto assinado (%w); o lançador vai baixá-la de novo ao "
      "reiniciar o serviço",
      version, cause);
}

}  // namespace

const Error ErrNoGateway = Error::New("nenhuma versão do gateway instalada");

bool defaultPrivileged() { return platform::IsElevated().value_or(true); }

Result<VerifiedGateway> currentGatewayWithKeys(const std::string& platform, const store::Paths& paths,
                                               const update::KeySet& keys, const PrivateCopies& copies) {
  const std::string versions = store::VersionsDir(paths);
  Result<State> st = LoadState(versions);
  if (!st) return Fail(st.error());
  // This must come before the join below: an empty version names no folder to verify.
  if (st->Current.empty()) return Fail(ErrNoGateway);
  const std::string versionDir = platform::JoinPath(versions, st->Current);

  if (copies.Privileged()) {
    Result<std::string> root = copies.Root();
    if (!root) return Fail(Mismatch(st->Current, root.error()));
    // An empty root falls through to the check in place, while a failed Root has already returned.
    if (!root->empty()) {
      Result<std::string> copy = privateGatewayCopy(versionDir, st->Current, platform, *root, keys);
      if (!copy) return Fail(Mismatch(st->Current, copy.error()));
      // Only administrators write the copy's folder: a DLL or a file the
      // gateway looks up there by a relative name is theirs too.
      VerifiedGateway g(std::move(*copy));
      // The folder comes from g.path because the string in copy has just been moved from.
      g.workDir = platform::DirName(g.path);
      return g;
    }
  }
  // Verified in place and kept open: the service account may change this
  // folder, so what runs must be what was just checked.
  std::string found;
  Result<update::VerifiedFolder> v = update::VerifyVersionFolder(versionDir, st->Current, platform, keys, &found);
  // Tested before the general failure, so that the message names both versions: with 1.2.3 current
  // and a folder that holds 1.2.4, found carries "1.2.4".
  if (!v && v.error().Is(update::ErrOtherVersion)) {
    return Fail(Errorf("a pasta da versão %s contém a versão %s", st->Current, found));
  }
  if (!v) return Fail(Mismatch(st->Current, v.error()));
  // The verified folder moves into the result along with the path: the path alone could name
  // another file by the time it is started.
  return VerifiedGateway(platform::JoinPath(versionDir, update::GatewayBinary(platform)), std::move(*v));
}

Result<VerifiedGateway> currentGateway(const std::string& platform, const store::Paths& paths,
                                       const PrivateCopies& copies) {
  return currentGatewayWithKeys(platform, paths, update::TrustedKeys(), copies);
}

std::string describeNoGateway(const Error& e) {
  if (e.Is(ErrNoGateway)) {
    const std::string log = platform::JoinPath(store::DefaultPaths().Logs, "launcher.log");
    return "O lançador ainda não baixou o gateway: verifique a rede e o estado com \"kelvo-gateway-launcher "
           "status\" (o log fica em " +
           log + ").";
  }
  if (platform::IsPermission(e)) {
    return "Sem permissão para ler a pasta do gateway. Rode como administrador (Linux: sudo; Windows: prompt como "
           "Administrador).";
  }
  return "Gateway indisponível: " + e.message();
}

int noGatewayExitCode(const Error& e) {
  if (platform::IsPermission(e)) return 4;
  if (e.Is(ErrNoGateway)) return 3;
  return 1;
}

// With base {"A=1", "B=2"} and extra {"B=3"} the result is {"A=1", "B=3"}. The platform decides
// whether two names are the same. Entries of extra are not compared with each other, so a name
// given twice there stays twice.
std::vector<std::string> gatewayEnvironment(const std::vector<std::string>& base,
                                            const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  env.reserve(base.size() + extra.size());
  for (const std::string& entry : base) {
    bool replaced = false;
    for (const std::string& e : extra) replaced = replaced || platform::SameEnvName(EnvName(entry), EnvName(e));
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

int forward(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const store::Paths& paths) {
  Result<VerifiedGateway> gateway = currentGateway(build::kPlatformKey, paths);
  if (!gateway) {
    platform::WriteStderr(describeNoGateway(gateway.error()) + "\n");
    return noGatewayExitCode(gateway.error());
  }
  return forwardTo(std::move(*gateway), args, extraEnv);
}

int forwardTo(VerifiedGateway gateway, const std::vector<std::string>& args,
              const std::vector<std::string>& extraEnv) {
  return runGateway(std::move(gateway), args, gatewayEnvironment(platform::Environ(), extraEnv));
}

}  // namespace kelvo::launcher

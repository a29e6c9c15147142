#include "fetch.h"

#include <map>
#include <set>

#include "base/build_info.h"
#include "base/format.h"
#include "update/client.h"
#include "update/install.h"
#include "publish.h"
#include "update/keys.h"

namespace kelvo::release {
namespace {

constexpr int kExitOK = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// "--name value" and "--name=value" for the names in `known`; the rest are
// positional arguments.
struct Flags {
  std::map<std::string, std::string> values;           // the last value of each option
  std::map<std::string, std::vector<std::string>> all;  // every value, in order
  std::vector<std::string> positional;
  std::string Get(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? "" : it->second;
  }
};

Result<Flags> ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& known,
                        size_t positional) {
  Flags f;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("--")) {
      f.positional.push_back(a);
      continue;
    }
    const size_t eq = a.find('=');
    const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (!known.contains(name)) return Fail(Errorf("opção desconhecida: %s", a));
    if (eq != std::string::npos || i + 1 < args.size()) {
      f.values[name] = eq != std::string::npos ? a.substr(eq + 1) : args[++i];
      f.all[name].push_back(f.values[name]);
    } else {
      return Fail(Errorf("falta o valor de --%s", name));
    }
  }
  for (const std::string& name : known) {
    if (f.Get(name).empty()) return Fail(Errorf("falta --%s", name));
  }
  if (f.positional.size() != positional) {
    return Fail(positional == 0 ? Errorf("argumento inesperado: %s", f.positional[0])
                                : Error::New("esperada uma PASTA de versão"));
  }
  return f;
}

int Usage(ToolOutput* io, const Error& e) {
  io->err += e.message() + "\n" + ToolUsage();
  return kExitUsage;
}

int Failed(ToolOutput* io, const Error& e) {
  io->err += e.message() + "\n";
  return kExitFailed;
}

void Say(ToolOutput* io, const std::string& line) {
  if (io->live) {
    io->live(line);
  } else {
    io->out += line;
  }
}

std::string ProgressLine(int64_t done, int64_t total) {
  const int64_t pct = total > 0 ? done * 100 / total : 100;
  return Sprintf("baixados %d de %d bytes (%d%%)\n", done, total, pct);
}

}  // namespace

int RunVerifyDir(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Flags> f = ParseArgs(args, {"key", "platform"}, 1);
  if (!f) return Usage(io, f.error());
  Result<update::KeySet> keys = ParseKeyFlags(f->all["key"]);
  if (!keys) return Usage(io, keys.error());
  Result<update::Manifest> m = update::VerifyInstalledWithKeys(f->positional[0], f->Get("platform"), *keys);
  if (!m) return Failed(io, m.error());
  io->out += "ok " + m->Version + "\n";
  return kExitOK;
}

int RunFetch(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Flags> f = ParseArgs(args, {"url", "channel", "key", "platform", "versions"}, 0);
  if (!f) return Usage(io, f.error());
  Result<update::KeySet> keys = ParseKeyFlags(f->all["key"]);
  if (!keys) return Usage(io, keys.error());
  Result<update::Client> client = update::NewClient(f->Get("url"), build::kLauncherVersion);
  if (!client) return Failed(io, client.error());
  client->Keys = *keys;
  client->Progress = [io](int64_t done, int64_t total) { Say(io, ProgressLine(done, total)); };

  const Context ctx = Context::Background();
  Result<update::Release> rel = client->FetchManifest(ctx, f->Get("channel"));
  if (!rel) return Failed(io, rel.error());
  Say(io, Sprintf("canal %s: versão %s\n", rel->Manifest->Channel, rel->Manifest->Version));
  Result<std::string> folder = client->InstallVersion(ctx, f->Get("versions"), &*rel, f->Get("platform"));
  if (!folder) return Failed(io, folder.error());
  Say(io, Sprintf("instalada a versão %s em %s\n", rel->Manifest->Version, *folder));
  return kExitOK;
}

}  // namespace kelvo::release

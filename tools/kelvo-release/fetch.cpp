/*
 * Verifies an installed version folder, or fetches a channel's release and installs it, using the
 * launcher's update functions. Both commands read their options with ParseArgs and parse the keys
 * before they touch a folder or the network. RunFetch then prepares the client, fetches the
 * manifest and passes that same release on to the installation, so what it announces is what it
 * installs.
 */
#include "fetch.h"

#include <set>

#include "base/build_info.h"
#include "base/format.h"
#include "fetch/install.h"
#include "flags.h"
#include "folders/verify.h"
#include "publish.h"
#include "site/client.h"
#include "trust/keys.h"

namespace kelvo::release {
namespace {

// The command's options, all required, its `switches`, and exactly
// `positional` arguments.
Result<Parsed> ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& required,
                         size_t positional, const std::set<std::string>& switches = {}) {
  Result<Parsed> p = ParseFlags(args, 1, required, switches);
  if (!p) return p;
  // `required` also served as the list of options that take a value, so each one accepted is also
  // demanded. A std::set is walked in alphabetical order: "verify-dir" without options complains
  // about --key before --platform.
  for (const std::string& name : required) {
    if (Status st = Require(*p, {name.c_str()}); !st) return Fail(st.error());
  }
  if (p->positional.size() != positional) {
    // When no positional argument is expected, a wrong count means there is at least one, so
    // reading the first is valid.
    return Fail(positional == 0 ? Errorf("argumento inesperado: %s", p->positional[0])
                                : Error::New("esperada uma PASTA de versão"));
  }
  return p;
}

// Each line goes to one place: with `live` set, nothing is added to io->out.
void Say(ToolOutput* io, const std::string& line) {
  if (io->live) {
    io->live(line);
  } else {
    io->out += line;
  }
}

std::string ProgressLine(int64_t done, int64_t total) {
  // 300 of 400 bytes gives 75; a total of zero gives 100 instead of a division by zero.
  const int64_t pct = total > 0 ? done * 100 / total : 100;
  return Sprintf("baixados %d de %d bytes (%d%%)\n", done, total, pct);
}

}  // namespace

int RunVerifyDir(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Parsed> f = ParseArgs(args, {"key", "platform"}, 1);
  if (!f) return Usage(io, f.error());
  Result<update::KeySet> keys = ParseKeyFlags(f->All("key"));
  if (!keys) return Usage(io, keys.error());
  Result<update::Manifest> m = update::VerifyInstalledWithKeys(f->positional[0], f->Get("platform"), *keys);
  if (!m) return Failed(io, Errorf("%s: %w", f->positional[0], m.error()));
  io->out += "ok " + m->Version + "\n";
  return kExitOK;
}

int RunFetch(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Parsed> f = ParseArgs(args, {"url", "channel", "key", "platform", "versions"}, 0, {"dry-run"});
  if (!f) return Usage(io, f.error());
  const bool dryRun = f->Has("dry-run");
  Result<update::KeySet> keys = ParseKeyFlags(f->All("key"));
  if (!keys) return Usage(io, keys.error());
  Result<update::Client> client = update::NewClient(f->Get("url"), build::kLauncherVersion);
  if (!client) return Failed(io, Errorf("%s: %w", f->Get("url"), client.error()));
  // Keys and progress are set on the client before its first fetch. The callback keeps `io` as a
  // pointer, which stays valid because the client does not outlive this call.
  client->Keys = *keys;
  client->Progress = [io](int64_t done, int64_t total) { Say(io, ProgressLine(done, total)); };

  const Context ctx = Context::Background();
  Result<update::Release> rel = client->FetchManifest(ctx, f->Get("channel"));
  if (!rel) return Failed(io, Errorf("%s: %w", client->BaseURL, rel.error()));
  Say(io, Sprintf("canal %s: versão %s\n", rel->Manifest->Channel, rel->Manifest->Version));
  // The channel file has been fetched by now, so a dry run still needs the network. It also looks
  // up the platform, so a failed lookup exits with 1, and adds up the sizes stated in the manifest
  // without calling InstallVersion.
  if (dryRun) {
    Result<const std::vector<update::File>*> files = update::platformOf(*rel->Manifest, f->Get("platform"));
    if (!files) return Failed(io, Errorf("%s: %w", client->BaseURL, files.error()));
    int64_t bytes = 0;
    for (const update::File& file : **files) bytes += file.Size;
    Say(io, Sprintf("instalaria a versão %s (%d bytes) em %s\nsimulação (--dry-run): nada foi gravado\n",
                    rel->Manifest->Version, bytes, f->Get("versions")));
    return kExitOK;
  }
  Result<std::string> folder = update::InstallVersion(*client, ctx, f->Get("versions"), &*rel, f->Get("platform"));
  if (!folder) return Failed(io, Errorf("%s em %s: %w", client->BaseURL, f->Get("versions"), folder.error()));
  Say(io, Sprintf("instalada a versão %s em %s\n", rel->Manifest->Version, *folder));
  return kExitOK;
}

}  // namespace kelvo::release

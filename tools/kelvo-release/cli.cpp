#include "cli.h"

#include "base/format.h"
#include "base/instant.h"
#include "fetch.h"
#include "flags.h"
#include "fs/file.h"
#include "publish.h"
#include "release/envelope.h"
#include "resign.h"

namespace kelvo::release {
namespace {

constexpr char kUsage[] =
    "uso:\n"
    "  kelvo-release keygen --out ARQUIVO [--id KEYID]\n"
    "  kelvo-release publish --site PASTA --key ARQUIVO --id KEYID --channel CANAL --version VERSÃO\n"
    "                        --platform PLATAFORMA [--gzip] [--part-size N] [--allow-downgrade]\n"
    "                        [--min-launcher VERSÃO] [--launcher VERSÃO] [--published RFC3339]\n"
    "                        [--revision TEXTO] [--vesk-version VERSÃO] [--rollout PERCENTUAL]\n"
    "                        [--expires DURAÇÃO] GATEWAY VESK\n"
    "  kelvo-release rollout --site PASTA --channel CANAL --percent PERCENTUAL --key ARQUIVO --id KEYID\n"
    "                        [--allow-lower]\n"
    "  kelvo-release resign --site PASTA --channel CANAL --expires DURAÇÃO --key ARQUIVO --id KEYID\n"
    "  kelvo-release verify --key KEYID=BASE64... [--channel CANAL] ARQUIVO_DO_CANAL\n"
    "  kelvo-release verify-dir --key KEYID=BASE64... --platform PLATAFORMA PASTA_DA_VERSÃO\n"
    "  kelvo-release fetch --url ENDEREÇO --channel CANAL --key KEYID=BASE64... --platform PLATAFORMA\n"
    "                      --versions PASTA\n"
    "  --key pode vir mais de uma vez: todas as chaves dadas são confiáveis.\n"
    "  PERCENTUAL: inteiro de 1 a 100. DURAÇÃO: 30d, 1d12h, 36h (a partir de agora em resign).\n";

std::string DefaultKeyID() { return "gw-" + std::to_string(Instant::Now().UTC().Civil().year) + "-1"; }

int RunKeygen(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Parsed> p = ParseFlags(args, 1, {"out", "id"}, {});
  if (!p) return Usage(io, p.error());
  if (Status st = Require(*p, {"out"}); !st) return Usage(io, st.error());
  if (!p->positional.empty()) return Usage(io, Errorf("argumento inesperado: %s", p->positional[0]));
  const std::string id = p->Has("id") ? p->Get("id") : DefaultKeyID();
  Result<std::string> pub = Keygen(p->Get("out"), id);
  if (!pub) return Failed(io, pub.error());
  io->out += *pub + "\n";
  return kExitOK;
}

Result<int64_t> ParseSize(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    return Fail(Errorf("--part-size inválido (%q)", text));
  }
  return std::stoll(text);
}

// Fills publishing options from the command line; errors are usage errors.
Result<PublishOptions> PublishFromFlags(const Parsed& p) {
  if (Status st = Require(p, {"site", "key", "id", "channel", "version", "platform"}); !st) return Fail(st.error());
  if (p.positional.size() != 2) return Fail(Error::New("esperados os arquivos GATEWAY e VESK"));
  PublishOptions o;
  o.Site = p.Get("site");
  o.KeyID = p.Get("id");
  o.Channel = p.Get("channel");
  o.Version = p.Get("version");
  o.Platform = p.Get("platform");
  o.Gateway = p.positional[0];
  o.Vesk = p.positional[1];
  o.Gzip = p.Has("gzip");
  o.AllowDowngrade = p.Has("allow-downgrade");
  o.MinLauncher = p.Get("min-launcher");
  o.Launcher = p.Get("launcher");
  o.Revision = p.Get("revision");
  o.VeskVersion = p.Get("vesk-version");
  if (p.Has("part-size")) {
    Result<int64_t> n = ParseSize(p.Get("part-size"));
    if (!n) return Fail(n.error());
    o.PartSize = *n;
  }
  if (p.Has("rollout")) {
    Result<int64_t> percent = ParsePercent(p.Get("rollout"), "--rollout");
    if (!percent) return Fail(percent.error());
    o.Rollout = *percent;
  }
  if (p.Has("expires")) {
    Result<Duration> lifetime = ParseLifetime(p.Get("expires"), "--expires");
    if (!lifetime) return Fail(lifetime.error());
    o.Expires = *lifetime;
  }
  if (p.Has("published")) {
    Result<Instant> t = ParseRFC3339(p.Get("published"));
    if (!t) return Fail(Errorf("--published inválido: %v", t.error()));
    o.Published = *t;
  }
  return o;
}

int RunPublish(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Parsed> p = ParseFlags(args, 1,
                                {"site", "key", "id", "channel", "version", "platform", "part-size", "min-launcher",
                                 "launcher", "published", "revision", "vesk-version", "rollout", "expires"},
                                {"gzip", "allow-downgrade"});
  if (!p) return Usage(io, p.error());
  Result<PublishOptions> o = PublishFromFlags(*p);
  if (!o) return Usage(io, o.error());
  Result<std::string> seed = ReadKeyFile(p->Get("key"));
  if (!seed) return Failed(io, seed.error());
  o->Seed = *seed;
  Result<Published> done = Publish(*o);
  if (!done) return Failed(io, done.error());
  io->out += Sprintf("publicado %s no canal %s: %s\n", done->Manifest.Version, done->Manifest.Channel,
                     done->ChannelFile);
  return kExitOK;
}

int RunVerify(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Parsed> p = ParseFlags(args, 1, {"key", "channel"}, {});
  if (!p) return Usage(io, p.error());
  if (Status st = Require(*p, {"key"}); !st) return Usage(io, st.error());
  if (p->positional.size() != 1) return Usage(io, Error::New("esperado um ARQUIVO_DO_CANAL"));
  Result<update::KeySet> keys = ParseKeyFlags(p->All("key"));
  if (!keys) return Usage(io, keys.error());
  Result<std::string> raw = ReadChannelFile(p->positional[0]);
  if (!raw) return Failed(io, raw.error());
  Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(*raw, p->Get("channel"), *keys);
  if (!m) return Failed(io, m.error());
  // Judged as a launcher fetching it now would judge it.
  if (Status st = update::CheckExpiry(*m, Instant::Now()); !st) return Failed(io, st.error());
  io->out += "ok " + m->Version + "\n";
  if (m->Rollout) io->out += Sprintf("liberação gradual: %d%%\n", m->Rollout->Percent);
  if (m->Expires) io->out += "vence em " + FormatRFC3339(*m->Expires) + "\n";
  return kExitOK;
}

}  // namespace

const char* ToolUsage() { return kUsage; }

int RunTool(const std::vector<std::string>& args, ToolOutput* io) {
  const std::string cmd = args.empty() ? "" : args[0];
  if (cmd == "keygen") return RunKeygen(args, io);
  if (cmd == "publish") return RunPublish(args, io);
  if (cmd == "rollout") return RunRollout(args, io);
  if (cmd == "resign") return RunResign(args, io);
  if (cmd == "verify") return RunVerify(args, io);
  if (cmd == "verify-dir") return RunVerifyDir(args, io);
  if (cmd == "fetch") return RunFetch(args, io);
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    io->out += kUsage;
    return kExitOK;
  }
  return Usage(io, cmd.empty() ? Error::New("falta o comando") : Errorf("comando desconhecido: %s", cmd));
}

}  // namespace kelvo::release

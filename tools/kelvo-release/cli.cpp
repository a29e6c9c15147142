/*
 * Turns a command line into one call of a command and collects what it prints in a ToolOutput.
 * RunTool answers help by itself, looks the first word up in Runners and hands the whole argument
 * list to the function found. That function parses its flags, does the work and returns the exit
 * code: a bad command line leaves through Usage, a failure of the work through Failed. The help
 * texts in kCommands and the functions in Runners are separate tables joined only by the command
 * name, so they have to be changed together.
 */
#include "cli.h"

#include <map>

#include "base/format.h"
#include "base/instant.h"
#include "fetch.h"
#include "flags.h"
#include "fs/file.h"
#include "inventory.h"
#include "publish.h"
#include "release/envelope.h"
#include "resign.h"
#include "rollback.h"
#include "site_check.h"

namespace kelvo::release {
namespace {

// One command's help. `name` is compared with the word typed by the user and has to match the key
// in Runners exactly; `usage` is printed as it stands, so it carries its own indentation and final
// newline.
struct CommandHelp {
  const char* name;
  const char* usage;
};

// One entry per command, in the order of a release engineer's day; "uso:"
// followed by all of them is the tool's usage text.
constexpr CommandHelp kCommands[] = {
    {"keygen",
     "  kelvo-release keygen --out ARQUIVO --id KEYID [--dry-run]\n"
     "      cria um par de chaves; o arquivo (0600) guarda o id, a chave pública e a privada.\n"},
    {"publish",
     "  kelvo-release publish --site PASTA --key ARQUIVO [--id KEYID] --channel CANAL --version VERSÃO\n"
     "                        --platform PLATAFORMA [--platform PLATAFORMA...] GATEWAY VESK [GATEWAY VESK...]\n"
     "                        [--gzip] [--part-size N] [--allow-downgrade] [--replace] [--drop-platform P...]\n"
     "                        [--min-launcher VERSÃO] [--launcher VERSÃO] [--published RFC3339]\n"
     "                        [--revision TEXTO] [--vesk-version VERSÃO] [--rollout PERCENTUAL]\n"
     "                        [--expires DURAÇÃO] [--trust KEYID=BASE64...] [--dry-run]\n"
     "      a versão que o canal já tem ganha ou troca só as plataformas dadas; recusa versão menor que a\n"
     "      do canal (--allow-downgrade), a mesma versão e plataforma de novo, ou com outros bytes que os\n"
     "      de outro canal (--replace), versão nova sem uma plataforma da atual (--drop-platform), um\n"
     "      --published não posterior ao do canal e arquivos que não são programas da plataforma.\n"},
    {"rollout",
     "  kelvo-release rollout --site PASTA --channel CANAL --percent PERCENTUAL --key ARQUIVO [--id KEYID]\n"
     "                        [--allow-lower] [--trust KEYID=BASE64...] [--dry-run]\n"},
    {"resign",
     "  kelvo-release resign --site PASTA --channel CANAL --expires DURAÇÃO --key ARQUIVO [--id KEYID]\n"
     "                       [--trust KEYID=BASE64...] [--dry-run]\n"},
    {"verify", "  kelvo-release verify --key KEYID=BASE64... [--channel CANAL] ARQUIVO_DO_CANAL\n"},
    {"verify-site",
     "  kelvo-release verify-site (--site PASTA | --url ENDEREÇO) --channel CANAL --key KEYID=BASE64...\n"
     "      confere o canal e cada parte de cada plataforma (presente, tamanho, SHA-256).\n"},
    {"rollback",
     "  kelvo-release rollback --site PASTA --channel CANAL --to VERSÃO --key ARQUIVO [--id KEYID]\n"
     "                         [--expires DURAÇÃO] [--drop-platform P...] [--trust KEYID=BASE64...] [--dry-run]\n"
     "      volta o canal a uma versão publicada antes, com allowDowngrade, para todas as instalações;\n"
     "      recusa uma versão sem uma plataforma da atual (--drop-platform).\n"},
    {"list", "  kelvo-release list --site PASTA [--json]\n"},
    {"prune",
     "  kelvo-release prune --site PASTA --keep N [--dry-run]\n"
     "      remove as versões que nenhum canal cita, exceto as N mais novas delas.\n"},
    {"verify-dir", "  kelvo-release verify-dir --key KEYID=BASE64... --platform PLATAFORMA PASTA_DA_VERSÃO\n"},
    {"fetch",
     "  kelvo-release fetch --url ENDEREÇO --channel CANAL --key KEYID=BASE64... --platform PLATAFORMA\n"
     "                      --versions PASTA [--dry-run]\n"},
};

// Appended to the full usage and also to the help of a single command, so the text has to make
// sense after either.
constexpr char kNotes[] =
    "  --key KEYID=BASE64 e --trust podem vir mais de uma vez: todas as chaves dadas são confiáveis.\n"
    "  --id só é preciso com um arquivo de chave antigo, que guarda apenas a chave privada.\n"
    "  PERCENTUAL: inteiro de 1 a 100. DURAÇÃO: 30d, 1d12h, 36h (a partir de agora em resign e rollback).\n"
    "  --help depois de um comando mostra só o uso dele.\n";

// Joins the entries in table order, so moving an entry in kCommands moves it in the printed text
// as well.
std::string FullUsage() {
  std::string out = "uso:\n";
  for (const CommandHelp& c : kCommands) out += c.usage;
  return out + kNotes;
}

// Searches by exact name. RunTool calls it only for a command already found in Runners.
const CommandHelp* HelpOf(const std::string& cmd) {
  for (const CommandHelp& c : kCommands) {
    if (cmd == c.name) return &c;
  }
  // RunTool uses the result without testing it, so this line must stay out of reach for the names
  // in Runners: a command added there needs an entry in kCommands too.
  return nullptr;
}

// Looks at the raw arguments before any flag is parsed, so help is given even when required
// options are missing or others are unknown. Index 0 is the command itself. A bare "--" stops the
// search: in "verify -- -h" the "-h" is the name of a file.
bool AsksForHelp(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--help" || args[i] == "-h") return true;
  }
  return false;
}

// Makes a key file and prints what Keygen returns. The output path and the id are both demanded
// before Keygen is called, so a mistake in the command line creates nothing.
int RunKeygen(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Parsed> p = ParseFlags(args, 1, {"out", "id"}, {"dry-run"});
  if (!p) return Usage(io, p.error());
  // Without an id of its own a key would borrow one, perhaps the built-in
  // key's, and every channel file it signed would be refused.
  if (Status st = Require(*p, {"out", "id"}); !st) return Usage(io, st.error());
  if (!p->positional.empty()) return Usage(io, Errorf("argumento inesperado: %s", p->positional[0]));
  const bool dryRun = p->Has("dry-run");
  Result<std::string> pub = Keygen(p->Get("out"), p->Get("id"), dryRun);
  if (!pub) return Failed(io, pub.error());
  // Keygen was told about the dry run and has already been called; only the report differs here. A
  // dry run names the file and leaves out the returned text.
  if (dryRun) {
    io->out += "gravaria " + p->Get("out") + "\nsimulação (--dry-run): nada foi gravado\n";
    return kExitOK;
  }
  io->out += *pub + "\n";
  return kExitOK;
}

// Accepts plain digits only, so signs, spaces and unit suffixes are refused. The limit of 18
// digits keeps the largest value, 999999999999999999, below the int64_t maximum of about 9.22e18,
// so the conversion cannot overflow or throw. "0" passes this check.
Result<int64_t> ParseSize(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    return Fail(Errorf("--part-size inválido (%q)", text));
  }
  return std::stoll(text);
}

// Fills publishing options from the command line; errors are usage errors.
Result<PublishOptions> PublishFromFlags(const Parsed& p) {
  // Require sees to it that --platform has a non-empty last value, which also means `platforms`
  // has at least one element when platforms[0] is read below.
  if (Status st = Require(p, {"site", "key", "channel", "version", "platform"}); !st) return Fail(st.error());
  const std::vector<std::string> platforms = p.All("platform");
  // Files are paired with platforms by position, two for each. With two --platform options four
  // files are expected: 0 and 1 belong to the first platform, 2 and 3 to the second.
  if (p.positional.size() != 2 * platforms.size()) {
    return Fail(platforms.size() == 1 ? Error::New("esperados os arquivos GATEWAY e VESK")
                                      : Errorf("esperados %d arquivos: GATEWAY e VESK de cada --platform, na ordem",
                                               static_cast<int64_t>(2 * platforms.size())));
  }
  PublishOptions o;
  o.Site = p.Get("site");
  o.Channel = p.Get("channel");
  o.Version = p.Get("version");
  // The first platform fills the fields of the options themselves and the loop below adds the
  // others, starting at 1 so that the first is not listed twice.
  o.Platform = platforms[0];
  o.Gateway = p.positional[0];
  o.Vesk = p.positional[1];
  for (size_t i = 1; i < platforms.size(); ++i) {
    o.MorePlatforms.push_back({platforms[i], p.positional[2 * i], p.positional[2 * i + 1]});
  }
  o.Gzip = p.Has("gzip");
  o.AllowDowngrade = p.Has("allow-downgrade");
  // Set without a flag, so no command line can publish with it off.
  o.Strict = true;
  o.Replace = p.Has("replace");
  o.DropPlatforms = p.All("drop-platform");
  o.DryRun = p.Has("dry-run");
  o.MinLauncher = p.Get("min-launcher");
  o.Launcher = p.Get("launcher");
  o.Revision = p.Get("revision");
  o.VeskVersion = p.Get("vesk-version");
  Result<update::KeySet> trust = TrustOf(p);
  if (!trust) return Fail(trust.error());
  o.Trust = *trust;
  // From here on a field is assigned only when its option was given; otherwise the default of
  // PublishOptions stays. Has counts an option with an empty value as given, so "--part-size="
  // reaches ParseSize and is refused instead of being ignored.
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
  // The options are still incomplete: RunPublish adds the seed, the key id and the progress
  // function before it calls Publish.
  return o;
}

// Progress of a large publication, one line rewritten in place, at each
// whole percent; only when someone watches a terminal.
std::function<void(int64_t, int64_t)> ProgressTo(ToolOutput* io) {
  if (!io->progress) return {};
  // `last` belongs to the closure and survives between calls, which is why the lambda is mutable.
  // It starts at -1, a value no percentage takes, so the first call prints even at 0%. `io` is
  // held as a bare pointer and has to outlive the function.
  return [io, last = int64_t{-1}](int64_t done, int64_t total) mutable {
    // The division rounds down, so 995 of 1000 bytes shows 99% and 100% waits for the last byte. A
    // total of zero counts as complete, which also avoids dividing by zero.
    const int64_t pct = total > 0 ? done * 100 / total : 100;
    if (pct == last) return;
    last = pct;
    // The carriage return goes back over the line printed before. The newline is added only at
    // 100%, so that later output starts on a fresh line.
    io->progress(Sprintf("\rpublicando: %d de %d bytes (%d%%)%s", done, total, pct, pct == 100 ? "\n" : ""));
  };
}

// Checks the options in full before opening the key file, so a wrong command line exits with 2 and
// an unusable key file with 1.
int RunPublish(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Parsed> p = ParseFlags(args, 1,
                                {"site", "key", "id", "channel", "version", "platform", "part-size", "min-launcher",
                                 "launcher", "published", "revision", "vesk-version", "rollout", "expires", "trust",
                                 "drop-platform"},
                                {"gzip", "allow-downgrade", "replace", "dry-run"});
  if (!p) return Usage(io, p.error());
  Result<PublishOptions> o = PublishFromFlags(*p);
  if (!o) return Usage(io, o.error());
  Result<SigningKey> key = LoadSigningKey(p->Get("key"), p->Get("id"));
  if (!key) return Failed(io, key.error());
  o->Seed = key->Seed;
  o->KeyID = key->ID;
  o->Progress = ProgressTo(io);
  Result<Published> done = Publish(*o);
  if (!done) return Failed(io, done.error());
  ReportWrites(io, done->Written, o->DryRun);
  // The names come from the manifest that Publish returned and not from the command line, so the
  // final message describes the resulting release.
  std::string platforms;
  for (const auto& [name, pl] : done->Manifest.Platforms) platforms += (platforms.empty() ? "" : ", ") + name;
  for (const std::string& reused : done->Reused) {
    io->out += Sprintf("%s: os mesmos bytes já estão no site; as partes de lá são reaproveitadas\n", reused);
  }
  io->out += Sprintf("%s %s no canal %s (plataformas: %s): %s\n", o->DryRun ? "publicaria" : "publicado",
                     done->Manifest.Version, done->Manifest.Channel, platforms, done->ChannelFile);
  return kExitOK;
}

// Checks a single channel file on disk. The keys are parsed before the file is read, so a
// malformed --key is reported as a usage error even when the file is missing.
int RunVerify(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Parsed> p = ParseFlags(args, 1, {"key", "channel"}, {});
  if (!p) return Usage(io, p.error());
  if (Status st = Require(*p, {"key"}); !st) return Usage(io, st.error());
  if (p->positional.size() != 1) return Usage(io, Error::New("esperado um ARQUIVO_DO_CANAL"));
  Result<update::KeySet> keys = ParseKeyFlags(p->All("key"));
  if (!keys) return Usage(io, keys.error());
  const std::string& path = p->positional[0];
  Result<std::string> raw = ReadChannelFile(path);
  if (!raw) return Failed(io, Errorf("%s: %w", path, raw.error()));
  // The signature check comes first and yields the manifest; the expiry test and the printed
  // description use only that result, never the raw text. --channel is optional, and without it an
  // empty name is passed on.
  Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(*raw, p->Get("channel"), *keys);
  if (!m) return Failed(io, Errorf("%s: %w", path, m.error()));
  // Judged as a launcher fetching it now would judge it.
  if (Status st = update::CheckExpiry(*m, Instant::Now()); !st) return Failed(io, Errorf("%s: %w", path, st.error()));
  io->out += "ok " + m->Version + "\n" + DescribeRelease(*m);
  return kExitOK;
}

using Runner = int (*)(const std::vector<std::string>&, ToolOutput*);

// Built on the first call and shared afterwards. The iterator that RunTool keeps stays valid
// because the map is const and lives until the program ends.
const std::map<std::string, Runner>& Runners() {
  static const std::map<std::string, Runner> runners = {
      {"keygen", RunKeygen},   {"publish", RunPublish},        {"rollout", RunRollout},
      {"resign", RunResign},   {"verify", RunVerify},          {"verify-site", RunVerifySite},
      {"rollback", RunRollback}, {"list", RunList},            {"prune", RunPrune},
      {"verify-dir", RunVerifyDir}, {"fetch", RunFetch},
  };
  return runners;
}

}  // namespace

// The string is static so that the returned pointer remains valid after the call; Usage appends
// this text to each error it reports.
const char* ToolUsage() {
  static const std::string usage = FullUsage();
  return usage.c_str();
}

int RunTool(const std::vector<std::string>& args, ToolOutput* io) {
  // With no arguments the command is an empty string, which no entry of Runners has, so the lookup
  // fails and "falta o comando" is reported with exit code 2.
  const std::string cmd = args.empty() ? "" : args[0];
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    io->out += ToolUsage();
    return kExitOK;
  }
  auto it = Runners().find(cmd);
  if (it == Runners().end()) {
    return Usage(io, cmd.empty() ? Error::New("falta o comando") : Errorf("comando desconhecido: %s", cmd));
  }
  // Tested after the lookup, so an unknown command followed by --help is still a usage error,
  // while "publish --help" prints its help and exits with 0 without running anything.
  if (AsksForHelp(args)) {
    io->out += std::string("uso:\n") + HelpOf(cmd)->usage + kNotes;
    return kExitOK;
  }
  // The list still has the command word at index 0, which is why the commands tell ParseFlags to
  // start at 1.
  return it->second(args, io);
}

}  // namespace kelvo::release

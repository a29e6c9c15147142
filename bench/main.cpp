// Benchmarks of installing and verifying a version, each measured side by
// side with the command-line tools that do the same work, in one run:
//   kelvo-bench [--work PASTA] [--runs N]
// "install-child" is the same program started for one timed installation,
// so that its peak memory is its own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/context.h"
#include "fetch/install.h"
#include "folders/verify.h"
#include "fs/file.h"
#include "fs/path.h"
#include "kelvo-release/publish.h"
#include "measure.h"
#include "site.h"
#include "site/client.h"
#include "trust/crypto.h"
#include "trust/keys.h"

namespace kelvo::bench {
namespace {

// Times the installation and verification of one version against curl, openssl, gzip and sha256sum
// working on the same bytes. RunAll wipes the work folder, makes a key, publishes an identity and
// a gzip release below a local site and measures both with BenchInstall. BenchVerify runs last
// because it reads the folder that the identity installations leave behind. Each timed
// installation is this program started again as a child, which fetches from the site and reports
// its time and memory as three numbers on standard output.
constexpr int64_t kMiB = 1 << 20;
// The texts printed later spell out 160, 96, 256 and 25 MiB, so a change of these sizes has to be
// made there too.
constexpr int64_t kGatewayBytes = 160 * kMiB;
constexpr int64_t kVeskBytes = 96 * kMiB;
constexpr int64_t kPartBytes = 25 * kMiB;
constexpr char kPlatform[] = "linux-amd64";
constexpr char kKeyID[] = "bench-1";

// std::exit skips the destructors of local objects, so a StaticSite still running is not joined
// here, and the work folder stays on disk.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "kelvo-bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T Must(Result<T> r, const std::string& what) {
  if (!r) Die(what + ": " + r.error().message());
  return std::move(*r);
}

void MustOk(const Status& st, const std::string& what) {
  if (!st) Die(what + ": " + st.error().message());
}

// Pseudo-random content. With `compressible`, a mix that deflates about as
// well as an executable does: runs of random bytes, of bytes from a small
// alphabet, and near-copies of recent data.
void WriteContent(const std::string& path, int64_t size, uint64_t seed, bool compressible) {
  Result<platform::File> f = platform::File::Open(path, platform::OpenMode::kCreateTruncate, 0644);
  if (!f) Die(f.error().message());
  // The state must not be zero, because the shifts and xors below would then give zero forever.
  // Seeds 1 and 2 used here give nonzero states, and equal seeds repeat the same content.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::string buf(kMiB, '\0');
  for (int64_t done = 0; done < size; done += kMiB) {
    for (size_t block = 0; block < buf.size(); block += 4096) {
      const uint64_t kind = compressible ? next() % 4 : 0;
      for (size_t i = block; i < block + 4096; i += 8) {
        uint64_t v = next();
        if (kind == 1) v &= 0x0F0F0F0F0F0F0F0Full;
        // A copy reaches back up to four blocks of 4096 bytes, so the first 16384 bytes of the
        // buffer cannot copy and keep their random words instead.
        if (kind >= 2 && block >= 16384) {
          // The top two bits of v choose a distance of 1 to 4 blocks. With i = 20480 and top bits
          // 2, the source is 20480 - 3 * 4096 = 8192. The arguments are computed before memcpy
          // overwrites v.
          std::memcpy(&v, buf.data() + i - 4096 * (1 + (v >> 62)), 8);
          if ((next() & 63) == 0) v ^= next();
        }
        std::memcpy(buf.data() + i, &v, 8);
      }
    }
    MustOk(f->WriteAll(std::string_view(buf).substr(0, static_cast<size_t>(std::min(kMiB, size - done)))), path);
  }
  MustOk(f->Close(), path);
}

// What the steps of one run share. keyText is the key ID, an equals sign and the base64 public
// key, the form that InstallChild splits again.
struct Fixture {
  std::string work, site, keyText;
  update::Ed25519KeyPair key;
};

// Builds both source files, publishes them and deletes them again. The gzip flag also selects
// compressible content, since purely random bytes would not shrink.
release::Published PublishRelease(const Fixture& fx, const std::string& channel, const std::string& version,
                                  bool gzip) {
  const std::string src = platform::JoinPath(fx.work, "src-" + version);
  MustOk(platform::MkdirAll(src, 0755), src);
  WriteContent(platform::JoinPath(src, "gateway"), kGatewayBytes, 1, gzip);
  WriteContent(platform::JoinPath(src, "vesk"), kVeskBytes, 2, gzip);
  release::PublishOptions o;
  o.Site = fx.site;
  o.Seed = fx.key.seed;
  o.KeyID = kKeyID;
  o.Channel = channel;
  o.Version = version;
  o.Platform = kPlatform;
  o.Gateway = platform::JoinPath(src, "gateway");
  o.Vesk = platform::JoinPath(src, "vesk");
  o.Gzip = gzip;
  o.GzipLevel = 6;
  o.PartSize = kPartBytes;
  release::Published p = Must(release::Publish(o), "publicação");
  MustOk(platform::RemoveAll(src), src);
  return p;
}

// Flushes what earlier runs left to write and reads the inputs once, so
// that every timed run starts from the same state: inputs cached, no
// write-back of someone else's data in progress.
void Settle(const std::vector<std::string>& inputs) {
  ::sync();
  WarmFiles(inputs);
}

// Part paths are relative to the site's root, so the same p.Path names the file on disk here and
// the address given to curl in Baseline.
std::vector<std::string> PartFiles(const Fixture& fx, const update::Manifest& m) {
  std::vector<std::string> out;
  for (const update::File& f : m.Platforms.at(kPlatform).Files) {
    for (const update::Part& p : f.Parts) out.push_back(platform::JoinPath(fx.site, p.Path));
  }
  return out;
}

// The link in /proc names the running binary whatever argv[0] or the current directory say, so the
// child is the same build.
std::string Self() { return platform::FromFsPath(std::filesystem::read_symlink("/proc/self/exe")); }

struct InstallFigures {
  double ours = 0, baseline = 0;
  long peakKiB = 0, beforeKiB = 0;
};

// The same parts fetched to disk by curl over one connection and hashed by
// openssl; for gzip also inflated and the output hashed.
double Baseline(const Fixture& fx, const std::string& url, const update::Manifest& m, bool gzip,
                const std::vector<std::string>& parts) {
  const std::string dir = platform::JoinPath(fx.work, "curl");
  MustOk(platform::RemoveAll(dir), dir);
  MustOk(platform::MkdirAll(dir, 0755), dir);
  Settle(parts);
  std::vector<std::string> curl = {"curl", "-s", "--fail"};
  std::vector<std::string> dgst = {"openssl", "dgst", "-sha256"};
  std::string inflate;
  int n = 0;
  // The command lines are built before the clock starts. n counts across files, so part names do
  // not clash in the folder.
  for (const update::File& f : m.Platforms.at(kPlatform).Files) {
    std::string cat = "cat";
    for (const update::Part& p : f.Parts) {
      const std::string out = platform::JoinPath(dir, std::to_string(n++));
      curl.insert(curl.end(), {"-o", out, url + "/" + p.Path});
      dgst.push_back(out);
      cat += " " + out;
    }
    // Parts are joined in manifest order into one stream for gzip -dc, one pipeline per file, as
    // in "cat dir/0 dir/1 | gzip -dc | openssl dgst -sha256; ".
    inflate += cat + " | gzip -dc | openssl dgst -sha256; ";
  }
  const double start = Now();
  if (RunCommand(curl).exitCode != 0) Die("curl falhou");
  if (RunCommand(dgst).exitCode != 0) Die("openssl falhou");
  if (gzip && RunCommand({"sh", "-c", inflate}).exitCode != 0) Die("gzip -dc falhou");
  return Now() - start;
}

// Each round times one installation and then its baseline, so a slow change in the machine's load
// falls on both sides.
InstallFigures BenchInstall(const Fixture& fx, const std::string& url, const release::Published& rel, int runs) {
  std::vector<double> ours, base;
  InstallFigures fig;
  const bool gzip = rel.Manifest.Platforms.at(kPlatform).Files.at(0).Encoding == "gzip";
  const std::string versions = platform::JoinPath(fx.work, "versions");
  const std::vector<std::string> parts = PartFiles(fx, rel.Manifest);
  for (int i = 0; i < runs; ++i) {
    // Without this the second round would find the version of the first already in place. The last
    // round's folder is left standing.
    MustOk(platform::RemoveAll(versions), versions);
    Settle(parts);
    RunResult r = RunCommand(
        {Self(), "install-child", url, rel.Manifest.Channel, fx.keyText, kPlatform, versions});
    if (r.exitCode != 0) Die("instalação falhou");
    double seconds = 0;
    long peak = 0, before = 0;
    if (std::sscanf(r.out.c_str(), "%lf %ld %ld", &seconds, &peak, &before) != 3) Die("saída inesperada: " + r.out);
    ours.push_back(seconds);
    // The resident size before is kept with its own peak, so their difference belongs to one run.
    // Peaks of 30000, 32000 and 31000 KiB keep the second run's pair.
    if (peak > fig.peakKiB) {
      fig.peakKiB = peak;
      fig.beforeKiB = before;
    }
    base.push_back(Baseline(fx, url, rel.Manifest, gzip, parts));
    std::fprintf(stderr, "  %s: %.3f s, comparação %.3f s\n", rel.Manifest.Version.c_str(), ours.back(), base.back());
  }
  fig.ours = Median(ours);
  fig.baseline = Median(base);
  return fig;
}

struct VerifyFigures {
  double ours = 0, openssl = 0, sha256sum = 0;
};

VerifyFigures BenchVerify(const Fixture& fx, const std::string& folder, int runs) {
  const std::vector<std::string> files = {platform::JoinPath(folder, update::GatewayBinary(kPlatform)),
                                          platform::JoinPath(folder, update::VeskBinary(kPlatform))};
  const update::KeySet keys = {{kKeyID, fx.key.pub}};
  std::vector<double> ours, ossl, sum;
  for (int i = 0; i < runs; ++i) {
    Settle(files);
    const double start = Now();
    Must(update::VerifyInstalledWithKeys(folder, kPlatform, keys), "verificação");
    ours.push_back(Now() - start);
    WarmFiles(files);
    ossl.push_back(RunCommand({"openssl", "dgst", "-sha256", files[0], files[1]}).seconds);
    WarmFiles(files);
    sum.push_back(RunCommand({"sha256sum", files[0], files[1]}).seconds);
  }
  return {Median(ours), Median(ossl), Median(sum)};
}

// Decimal megabytes of the two files together: 268435456 bytes in 0.5 s give about 537 MB/s. It
// fits only timings that cover the whole version.
double MBps(double seconds) { return static_cast<double>(kGatewayBytes + kVeskBytes) / 1e6 / seconds; }

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // The colon keeps a field from matching a longer name that begins the same way. For "VmHWM:
    // 20480 kB" the number is read from offset 6, and atol skips the blanks.
    if (std::string(line).starts_with(field + ":")) kib = std::atol(line + field.size() + 1);
  }
  std::fclose(f);
  return kib;
}

// Prints "<seconds> <peak KiB during the install> <resident KiB before it>".
int InstallChild(const std::vector<std::string>& a) {
  if (a.size() != 7) Die("uso: install-child URL CANAL CHAVE PLATAFORMA PASTA");
  update::Client c = Must(update::NewClient(a[2], "1.0.0"), "cliente");
  // Base64 padding is also '=', so the split has to be at the first one, which ends the key ID.
  const size_t eq = a[4].find('=');
  c.Keys = update::KeySet{{a[4].substr(0, eq), Must(Base64Decode(a[4].substr(eq + 1)), "chave")}};
  const Context ctx = Context::Background();
  // Fetched before the clock starts and handed to InstallVersion, so the time leaves out this
  // request.
  const update::Release rel = Must(c.FetchManifest(ctx, a[3]), "manifesto");
  // "5" resets the peak resident size, so VmHWM covers the install alone.
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  const long before = StatusKiB("VmRSS");
  const double start = Now();
  Must(update::InstallVersion(c, ctx, a[6], &rel, a[5]), "instalação");
  const double seconds = Now() - start;
  std::printf("%.6f %ld %ld\n", seconds, StatusKiB("VmHWM"), before);
  return 0;
}

// Serves a work folder's site until stopped, to profile "install-child" by
// hand after a run with --keep.
int Serve(const std::string& work) {
  std::unique_ptr<StaticSite> site = StaticSite::Start(platform::JoinPath(work, "site"));
  if (!site) Die("site local não iniciou");
  std::printf("%s\n", site->BaseURL().c_str());
  // The loop below never ends, so without the flush the address could stay in the buffer when
  // output goes to a pipe.
  std::fflush(stdout);
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Writes numbers with the decimal comma the Portuguese table uses: 0.954 with two decimals becomes
// "0,95".
std::string Comma(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string t = buf;
  std::replace(t.begin(), t.end(), '.', ',');
  return t;
}

std::string MiB(long kib) { return Comma(static_cast<double>(kib) / 1024, 1); }

// The rows of the README's table, ready to paste, with the date.
void PrintTable(int runs, const VerifyFigures& v, const InstallFigures& id, const InstallFigures& gz) {
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
  std::printf("\npara o README (%s, medianas de %d execuções):\n\n", date, runs);
  std::printf("| medida | lançador | comparação | razão | meta |\n|---|---|---|---|---|\n");
  // For equal bytes the ratio of throughputs is the inverse ratio of times, so openssl is divided
  // by ours: 0.20 s against 0.16 s gives 1,25x, and higher is better.
  std::printf("| verificação de uma pasta instalada (`VerifyInstalledWithKeys`) | %s s (%s MB/s) | `openssl dgst -sha256`: "
              "%s s (%s MB/s); `sha256sum`: %s s (%s MB/s) | vazão %sx a do openssl | >= 0,9x |\n",
              Comma(v.ours, 3).c_str(), Comma(MBps(v.ours), 0).c_str(), Comma(v.openssl, 3).c_str(),
              Comma(MBps(v.openssl), 0).c_str(), Comma(v.sha256sum, 3).c_str(), Comma(MBps(v.sha256sum), 0).c_str(),
              Comma(v.openssl / v.ours, 2).c_str());
  // Here the ratio is time over time, ours divided by the baseline, so lower is better.
  std::printf("| instalação \"identity\", partes de 25 MiB (`InstallVersion`) | %s s | `curl` das partes para o disco + "
              "`openssl dgst -sha256` delas: %s s | %sx | <= 1,0x |\n",
              Comma(id.ours, 3).c_str(), Comma(id.baseline, 3).c_str(), Comma(id.ours / id.baseline, 2).c_str());
  std::printf("| instalação \"gzip\", partes de 25 MiB | %s s | o mesmo + `gzip -dc \\| openssl dgst -sha256` de cada "
              "arquivo: %s s | %sx | <= 1,0x |\n",
              Comma(gz.ours, 3).c_str(), Comma(gz.baseline, 3).c_str(), Comma(gz.ours / gz.baseline, 2).c_str());
  std::printf("| pico de memória residente na instalação | %s MiB (identity), %s MiB (gzip); %s e %s MiB acima dos %s MiB "
              "de antes | — | — | <= 24 MiB |\n",
              MiB(id.peakKiB).c_str(), MiB(gz.peakKiB).c_str(), MiB(id.peakKiB - id.beforeKiB).c_str(),
              MiB(gz.peakKiB - gz.beforeKiB).c_str(), MiB(id.beforeKiB).c_str());
}

int RunAll(const std::string& work, int runs) {
  Fixture fx;
  fx.work = work;
  fx.site = platform::JoinPath(work, "site");
  // Deletes all that the work folder held, so --work has to name a folder kept for this program
  // alone.
  MustOk(platform::RemoveAll(work), work);
  MustOk(platform::MkdirAll(fx.site, 0755), fx.site);
  fx.key = Must(update::Ed25519GenerateKey(), "chave");
  fx.keyText = std::string(kKeyID) + "=" + Base64Encode(fx.key.pub);
  MustOk(platform::MkdirAll(work, 0755), work);
  {
    Result<platform::File> f = platform::File::Open(platform::JoinPath(work, "key.txt"), platform::OpenMode::kCreateTruncate);
    if (!f || !f->WriteAll(fx.keyText + "\n")) Die("key.txt");
  }
  // The site can start before anything is published, because it opens files afresh for each
  // request.
  std::unique_ptr<StaticSite> site = StaticSite::Start(fx.site);
  if (!site) Die("site local não iniciou");

  std::printf("publicando 256 MiB (identity e gzip) em partes de 25 MiB...\n");
  std::fflush(stdout);
  // Separate channels let both releases stand in one site, since the child finds its release by
  // channel.
  const release::Published identity = PublishRelease(fx, "stable", "1.0.0", false);
  const release::Published gzip = PublishRelease(fx, "beta", "1.0.1", true);

  // gzip goes first because BenchInstall empties the versions folder each round; the identity
  // rounds must come last to leave 1.0.0 for BenchVerify.
  const InstallFigures gz = BenchInstall(fx, site->BaseURL(), gzip, runs);
  const InstallFigures id = BenchInstall(fx, site->BaseURL(), identity, runs);
  const VerifyFigures v = BenchVerify(fx, platform::JoinPath(work, "versions/1.0.0"), runs);

  const double limitMiB = 24;
  std::printf("\nmedianas de %d execuções; 256 MiB em 2 arquivos (160 + 96 MiB)\n\n", runs);
  std::printf("verificação (VerifyInstalledWithKeys)  %.3f s  %6.0f MB/s\n", v.ours, MBps(v.ours));
  std::printf("openssl dgst -sha256                   %.3f s  %6.0f MB/s\n", v.openssl, MBps(v.openssl));
  std::printf("sha256sum                              %.3f s  %6.0f MB/s\n", v.sha256sum, MBps(v.sha256sum));
  std::printf("vazão relativa ao openssl: %.2fx (meta >= 0.9x)\n\n", v.openssl / v.ours);
  for (const auto& [name, f] : {std::pair{"identity", id}, std::pair{"gzip", gz}}) {
    std::printf("instalação %-8s InstallVersion %.3f s; curl + openssl%s %.3f s; razão %.2fx (meta <= 1.0x)\n", name,
                f.ours, std::string(name) == "gzip" ? " + gzip -dc" : "", f.baseline, f.ours / f.baseline);
    std::printf("                    pico de memória residente %.1f MiB, %.1f MiB acima dos %.1f MiB de antes"
                " (meta <= %.0f MiB de pico)\n",
                static_cast<double>(f.peakKiB) / 1024, static_cast<double>(f.peakKiB - f.beforeKiB) / 1024,
                static_cast<double>(f.beforeKiB) / 1024, limitMiB);
  }
  PrintTable(runs, v, id, gz);
  return 0;
}

}  // namespace
}  // namespace kelvo::bench

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() > 1 && args[1] == "install-child") return kelvo::bench::InstallChild(args);
  if (args.size() == 3 && args[1] == "serve") return kelvo::bench::Serve(args[2]);
  std::string work = "build/bench/work";
  int runs = 5;
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--work") {
      work = args[i + 1];
    } else if (args[i] == "--runs") {
      // atoi gives 0 for text that is no number, so at least one round runs and the medians have a
      // value.
      runs = std::max(1, std::atoi(args[i + 1].c_str()));
    } else {
      kelvo::bench::Die("opção desconhecida: " + args[i]);
    }
  }
  return kelvo::bench::RunAll(std::filesystem::absolute(work).string(), runs);
}

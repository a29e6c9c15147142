/*
 * Changes the rollout percent or the expiry of a channel file that is already published and signs
 * it anew, leaving the release parts alone. Both commands read their options through
 * ReadResignFlags, add the one value they change and hand over to Finish, which loads the key,
 * calls Resign and prints the result. Resign verifies the current file, lets ApplyChanges edit the
 * manifest, signs the new bytes, checks them and only then replaces the file. Each step returns on
 * failure, so a refused change leaves the published file as it was.
 */
#include "resign.h"

#include <chrono>
#include <limits>

#include "base/base64.h"
#include "base/duration.h"
#include "base/format.h"
#include "flags.h"
#include "publish.h"
#include "fs/file.h"
#include "fs/path.h"
#include "release/envelope.h"
#include "release/manifest_write.h"
#include "release/version.h"
#include "trust/crypto.h"

namespace kelvo::release {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Far beyond any sensible lifetime, and small enough to stay inside the
// nanosecond range.
constexpr size_t kMaxDayDigits = 5;

bool AllDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// The published manifest with its exact payload bytes, trusted only when the
// signing key itself vouches for it.
struct Current {
  update::Manifest manifest;
  std::string payload;
};

Result<Current> ReadCurrent(const ResignOptions& o, const std::string& path, const std::string& pub) {
  Result<std::string> raw = ReadChannelFile(path);
  if (!raw) return Fail(raw.error());
  Result<update::Envelope> env = update::ParseEnvelope(*raw);
  // The key ID is still unverified here and only picks a clearer error than a failed signature
  // would give. An envelope that does not parse skips this test and is left to the verification
  // below; env is dereferenced again only after that has passed.
  if (env && env->KeyID != o.KeyID) {
    return Fail(Errorf("%s foi assinado com a chave %q, não com %q: re-assine com a mesma chave ou publique de novo",
                       path, env->KeyID, o.KeyID));
  }
  // Only the signing key counts here. The keys in o.Trust serve the check of the new file before
  // it is written.
  const update::KeySet keys = {{o.KeyID, pub}};
  Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(*raw, o.Channel, keys);
  if (!m) return Fail(Errorf("%s: %w", path, m.error()));
  Result<std::string> payload = Base64Decode(env->Payload);
  if (!payload) return Fail(payload.error());
  // Parsing and writing back must give the same bytes, because Resign signs what MarshalManifest
  // returns and not the payload read here.
  if (update::MarshalManifest(*m) != *payload) {
    return Fail(Errorf(
        "%s: o manifesto não está na forma que o kelvo-release grava (membros desconhecidos ou outra formatação "
        "se perderiam); publique a versão de novo com publish",
        path));
  }
  return Current{std::move(*m), std::move(*payload)};
}

Status ApplyChanges(const ResignOptions& o, const Instant& now, update::Manifest* m) {
  if (o.Percent) {
    const int64_t published = update::RolloutPercent(*m);
    // With 50 published, 20 is refused without AllowLower, while 50 again or 80 passes.
    if (*o.Percent < published && !o.AllowLower) {
      return Fail(Errorf(
          "o canal %s já libera a versão %s para %d%% das instalações; para baixar a %d%% use --allow-lower (quem "
          "já instalou continua com ela)",
          o.Channel, m->Version, published, *o.Percent));
    }
    m->Rollout = update::RolloutInfo{*o.Percent};
  }
  // Every signing is a publication of its own: a launcher tells an older
  // copy of the channel file (a 10% rollout served again after 100%) only by
  // this instant.
  m->Published = NextPublished(m->Published, now);
  // Counted from the publication instant just set, so it must follow that assignment. Without
  // Expires the old expiry stays the same absolute instant: changing only the percent does not
  // prolong the file.
  if (o.Expires) m->Expires = m->Published.Add(*o.Expires);
  // An expired file is told as such first, before the new publication
  // instant makes its expiry look merely too early.
  if (Status st = update::CheckExpiry(*m, now); !st) {
    return Fail(Errorf("%w; renove a validade com kelvo-release resign --expires", st.error()));
  }
  return update::ValidateManifest(m, o.Channel);
}

struct ResignFlags {
  Parsed parsed;
  ResignOptions options;
};

// The options both commands share; errors are usage errors.
Result<ResignFlags> ReadResignFlags(const std::vector<std::string>& args, std::initializer_list<const char*> required,
                                    const std::set<std::string>& valued, const std::set<std::string>& switches) {
  Result<Parsed> p = ParseFlags(args, 1, valued, switches);
  if (!p) return Fail(p.error());
  // Three calls fix which missing option is reported first: site or channel, then the command's
  // own, then the key.
  if (Status st = Require(*p, {"site", "channel"}); !st) return Fail(st.error());
  if (Status st = Require(*p, required); !st) return Fail(st.error());
  if (Status st = Require(*p, {"key"}); !st) return Fail(st.error());
  if (!p->positional.empty()) return Fail(Errorf("argumento inesperado: %s", p->positional[0]));
  if (!update::ValidChannel(p->Get("channel"))) return Fail(Errorf("canal desconhecido (%q)", p->Get("channel")));
  if (p->Has("id") && !update::validKeyID(p->Get("id"))) return Fail(Errorf("--id inválido (%q)", p->Get("id")));
  Result<update::KeySet> trust = TrustOf(*p);
  if (!trust) return Fail(trust.error());
  ResignFlags f{*p, {}};
  f.options.Site = p->Get("site");
  f.options.Channel = p->Get("channel");
  f.options.Trust = *trust;
  f.options.DryRun = p->Has("dry-run");
  return f;
}

// Loads the key only now, after every option has been parsed, and so reports failures from here on
// through Failed and not as usage errors. Takes the flags by value because it fills in the seed
// and the key ID.
int Finish(ResignFlags f, ToolOutput* io, const std::function<std::string(const Published&)>& describe) {
  Result<SigningKey> key = LoadSigningKey(f.parsed.Get("key"), f.parsed.Get("id"));
  if (!key) return Failed(io, key.error());
  f.options.Seed = key->Seed;
  f.options.KeyID = key->ID;
  Result<Published> done = Resign(f.options);
  if (!done) return Failed(io, done.error());
  ReportWrites(io, done->Written, f.options.DryRun);
  io->out += describe(*done);
  return kExitOK;
}

}  // namespace

// Adds the part before the first "d", in days, to whatever ParseDuration makes of the rest.
// "1d12h" gives 86400 s plus 12 h, that is 36 h; "36h" has no "d" and goes to ParseDuration whole.
// The largest day count, 99999, is about 8.64e18 ns, below the 9.22e18 a signed 64-bit count
// holds. Empty text and "0d" end with a total of zero and are refused.
Result<Duration> ParseLifetime(std::string_view text, std::string_view flag) {
  const auto bad = [&] { return Fail(Errorf("%s inválido (%q): use por exemplo 30d, 1d12h ou 36h", flag, text)); };
  Duration total{};
  std::string_view rest = text;
  if (const size_t d = text.find('d'); d != std::string_view::npos) {
    const std::string_view days = text.substr(0, d);
    if (!AllDigits(days) || days.size() > kMaxDayDigits) return bad();
    total = std::chrono::seconds(std::stoll(std::string(days)) * kSecondsPerDay);
    rest = text.substr(d + 1);
  }
  if (!rest.empty()) {
    const std::optional<Duration> more = ParseDuration(rest);
    // Compares with the room left below the maximum before adding, since the sum itself could
    // overflow. A negative remainder is refused even if the total would stay positive.
    if (!more || *more < Duration::zero() || *more > Duration::max() - total) return bad();
    total += *more;
  }
  if (total <= Duration::zero()) return bad();
  return total;
}

// The digit and length tests come first, so std::stoll sees at most three digits and cannot throw.
// Leading zeros pass: "007" is 7, while "0" is refused.
Result<int64_t> ParsePercent(std::string_view text, std::string_view flag) {
  if (!AllDigits(text) || text.size() > 3 || std::stoll(std::string(text)) < 1 ||
      std::stoll(std::string(text)) > update::kFullRollout) {
    return Fail(Errorf("%s inválido (%q): use um número inteiro de 1 a 100", flag, text));
  }
  return std::stoll(std::string(text));
}

Result<Published> Resign(const ResignOptions& o) {
  if (!o.Percent && !o.Expires) return Fail(Error::New("nada a mudar: dê o percentual ou a validade"));
  Result<std::string> pub = update::Ed25519PublicFromSeed(o.Seed);
  if (!pub) return Fail(pub.error());
  const std::string path = ChannelFilePath(o.Site, o.Channel);
  Result<Current> cur = ReadCurrent(o, path, *pub);
  if (!cur) return Fail(cur.error());
  const Instant now = o.Now ? *o.Now : Instant::Now().UTC().TruncateToSecond();
  update::Manifest m = std::move(cur->manifest);
  if (Status st = ApplyChanges(o, now, &m); !st) return Fail(st.error());

  Result<std::string> raw = update::SignEnvelope(update::MarshalManifest(m), o.KeyID, o.Seed);
  if (!raw) return Fail(raw.error());
  // Proven with the launcher's own verifier before the site sees it.
  if (Status st = CheckBeforeWriting(*raw, o.Channel, SigningKey{o.KeyID, *pub, o.Seed}, o.Trust); !st) {
    return Fail(st.error());
  }
  SiteWriter site(o.Site, o.DryRun);
  if (Status st = site.WriteFile(path, *raw); !st) return Fail(st.error());
  // Copied before the return, whose braces are evaluated left to right: by the time Previous is
  // filled, m has been moved from. Previous equals the current version because re-signing does not
  // change it.
  const std::string version = m.Version;
  return Published{std::move(m), path, std::move(*raw), version, site.written()};
}

int RunRollout(const std::vector<std::string>& args, ToolOutput* io) {
  Result<ResignFlags> f = ReadResignFlags(args, {"percent"}, {"site", "channel", "percent", "key", "id", "trust"},
                                          {"allow-lower", "dry-run"});
  if (!f) return Usage(io, f.error());
  Result<int64_t> percent = ParsePercent(f->parsed.Get("percent"), "--percent");
  if (!percent) return Usage(io, percent.error());
  f->options.Percent = *percent;
  f->options.AllowLower = f->parsed.Has("allow-lower");
  return Finish(std::move(*f), io, [](const Published& p) {
    return Sprintf("canal %s: versão %s liberada para %d%% das instalações: %s\n", p.Manifest.Channel,
                   p.Manifest.Version, update::RolloutPercent(p.Manifest), p.ChannelFile);
  });
}

int RunResign(const std::vector<std::string>& args, ToolOutput* io) {
  Result<ResignFlags> f =
      ReadResignFlags(args, {"expires"}, {"site", "channel", "expires", "key", "id", "trust"}, {"dry-run"});
  if (!f) return Usage(io, f.error());
  Result<Duration> lifetime = ParseLifetime(f->parsed.Get("expires"), "--expires");
  if (!lifetime) return Usage(io, lifetime.error());
  f->options.Expires = *lifetime;
  // Dereferencing Expires is valid because this command always sets a lifetime, from which
  // ApplyChanges fills the member.
  return Finish(std::move(*f), io, [](const Published& p) {
    return Sprintf("canal %s: versão %s assinada de novo, vence em %s: %s\n", p.Manifest.Channel, p.Manifest.Version,
                   FormatRFC3339(*p.Manifest.Expires), p.ChannelFile);
  });
}

}  // namespace kelvo::release

/*
 * Parses semantic versions strictly, orders them, and answers what is built on that: dirty builds,
 * folder names and the User-Agent text. ParseVersion does the checking for the other functions
 * that take a version text, and they turn its failure into false, the lowest rank or "dev" instead
 * of passing the error on. Numbers are held as 64-bit values, while pre-release identifiers stay
 * text and are compared by their digits.
 */
#include "release/version.h"

#include <algorithm>

#include "base/build_info.h"

namespace kelvo::update {

const Error ErrInvalidVersion =
    Error::New("versão inválida (esperado SemVer MAJOR.MINOR.PATCH[-pré][+build])");

const std::vector<std::string> Channels = {"stable", "beta", "dev"};

namespace {

constexpr size_t kMaxVersionLen = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool IsNumeric(std::string_view s) {
  // all_of is true for an empty range, so the first test is what keeps "" from counting as a
  // number.
  return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit);
}

// Keeps empty pieces, so that callers can refuse stray dots: "a..b" gives "a", "" and "b", and ""
// gives one empty piece.
std::vector<std::string> SplitDots(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ValidIdents(std::string_view part, bool leadingZeroRule) {
  if (part.empty()) return false;
  for (const std::string& id : SplitDots(part)) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), IsIdentChar)) return false;
    // Applies to pre-release identifiers only: "1.2.3-01" is refused, while "1.2.3+001" passes.
    if (leadingZeroRule && IsNumeric(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

// A decimal field without sign or leading zero that fits 64 bits.
bool ParseField(std::string_view s, uint64_t* out) {
  if (!IsNumeric(s)) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  uint64_t v = 0;
  for (char c : s) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, so v cannot wrap. At the last digit of 18446744073709551616, v
    // is 1844674407370955161 and the limit for d = 6 is 1844674407370955160, so it is refused;
    // with a last digit of 5 the limit equals v and it passes.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int CompareUnsigned(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int ComparePreIdent(std::string_view x, std::string_view y) {
  const bool xn = IsNumeric(x);
  const bool yn = IsNumeric(y);
  if (xn && yn) {
    // Parsed identifiers have no leading zeros, so more digits means a larger number and equal
    // lengths order as text. No conversion is done, so length cannot overflow anything.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return Sign(x.compare(y));
  }
  // A numeric identifier comes before one with letters or hyphens.
  if (xn != yn) return xn ? -1 : 1;
  return Sign(x.compare(y));
}

}  // namespace

int Version::Compare(const Version& b) const {
  if (int c = CompareUnsigned(Major, b.Major)) return c;
  if (int c = CompareUnsigned(Minor, b.Minor)) return c;
  if (int c = CompareUnsigned(Patch, b.Patch)) return c;
  if (Pre.empty() && b.Pre.empty()) return 0;
  // A release follows its own pre-releases: 1.0.0 is newer than 1.0.0-rc.1.
  if (Pre.empty()) return 1;
  if (b.Pre.empty()) return -1;
  const size_t n = std::min(Pre.size(), b.Pre.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = ComparePreIdent(Pre[i], b.Pre[i])) return c;
  }
  // All shared identifiers are equal here, so the longer list is newer: alpha.1 comes before
  // alpha.1.0.
  return CompareUnsigned(Pre.size(), b.Pre.size());
}

Result<Version> ParseVersion(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionLen) return Fail(ErrInvalidVersion);
  Version v;
  std::string_view rest = text;
  // The build part must be cut off before looking for '-', since it may hold one: in "1.2.3+ci-1"
  // the hyphen starts no pre-release.
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (!ValidIdents(build, false)) return Fail(ErrInvalidVersion);
    v.Build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first '-' separates; later ones belong to the identifiers, so "rc-1" stays whole.
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    if (!ValidIdents(pre, true)) return Fail(ErrInvalidVersion);
    v.Pre = SplitDots(pre);
    rest = rest.substr(0, dash);
  }
  const std::vector<std::string> fields = SplitDots(rest);
  if (fields.size() != 3 || !ParseField(fields[0], &v.Major) || !ParseField(fields[1], &v.Minor) ||
      !ParseField(fields[2], &v.Patch)) {
    return Fail(ErrInvalidVersion);
  }
  return v;
}

bool ValidVersion(std::string_view text) { return ParseVersion(text).has_value(); }

bool ValidVersionDir(std::string_view text) {
  if (!ValidVersion(text)) return false;
  // In a valid version '+' is the one character this can refuse, so the check amounts to "no build
  // metadata".
  return std::all_of(text.begin(), text.end(), [](char c) { return IsIdentChar(c) || c == '.'; });
}

bool IsDirtyBuild(std::string_view text) {
  Result<Version> v = ParseVersion(text);
  if (!v) return false;
  if (std::find(v->Pre.begin(), v->Pre.end(), "dirty") != v->Pre.end()) return true;
  if (v->Build.empty()) return false;
  const std::vector<std::string> fields = SplitDots(v->Build);
  return std::find(fields.begin(), fields.end(), "dirty") != fields.end();
}

int CompareVersions(std::string_view a, std::string_view b) {
  Result<Version> va = ParseVersion(a);
  Result<Version> vb = ParseVersion(b);
  if (!va && !vb) return 0;
  if (!va) return -1;
  if (!vb) return 1;
  return va->Compare(*vb);
}

bool ValidChannel(std::string_view name) {
  return std::find(Channels.begin(), Channels.end(), name) != Channels.end();
}

std::string UserAgent(std::string_view launcherVersion) {
  // Only text that parses is copied in, so the argument cannot bring spaces or line breaks into
  // the header value.
  std::string v = ValidVersion(launcherVersion) ? std::string(launcherVersion) : "dev";
  return "kelvo-gateway-launcher/" + v + " (" + build::kPlatformKey + ")";
}

}  // namespace kelvo::update

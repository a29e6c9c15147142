#include "base/duration.h"

#include <cstdint>

namespace kelvo {
namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative value

struct Unit {
  std::string_view name;
  uint64_t nanos;
};

// Both spellings of micro are accepted: U+00B5 (micro sign) and U+03BC (Greek mu).
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\xC2\xB5s", 1000},
    {"\xCE\xBCs", 1000},
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60ull * 1000000000},
    {"h", 3600ull * 1000000000},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint64_t> UnitNanos(std::string_view name) {
  for (const auto& u : kUnits) {
    if (u.name == name) return u.nanos;
  }
  return std::nullopt;
}

// Integer digits at the front of s; nullopt when they exceed 2^63.
std::optional<uint64_t> LeadingInt(std::string_view& s) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (x > kLimit / 10) return std::nullopt;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kLimit) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// Fraction digits at the front of s. Digits beyond what 63 bits hold are
// consumed but add no precision, so a long fraction is never an error.
struct Fraction {
  uint64_t digits = 0;
  double scale = 1;
};
Fraction LeadingFraction(std::string_view& s) {
  Fraction f;
  bool full = false;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (full) continue;
    if (f.digits > (kLimit - 1) / 10) {
      full = true;
      continue;
    }
    const uint64_t next = f.digits * 10 + static_cast<uint64_t>(s[i] - '0');
    if (next > kLimit) {
      full = true;
      continue;
    }
    f.digits = next;
    f.scale *= 10;
  }
  s.remove_prefix(i);
  return f;
}

// One "<number><unit>" element; its magnitude in nanoseconds, at most 2^63.
std::optional<uint64_t> ParseElement(std::string_view& s) {
  if (s.empty() || !(s[0] == '.' || IsDigit(s[0]))) return std::nullopt;
  const size_t before_int = s.size();
  auto whole = LeadingInt(s);
  if (!whole) return std::nullopt;
  const bool had_int = s.size() != before_int;
  Fraction frac;
  bool had_frac = false;
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    const size_t before_frac = s.size();
    frac = LeadingFraction(s);
    had_frac = s.size() != before_frac;
  }
  if (!had_int && !had_frac) return std::nullopt;
  size_t n = 0;
  while (n < s.size() && s[n] != '.' && !IsDigit(s[n])) ++n;
  const auto unit = UnitNanos(s.substr(0, n));
  if (!unit) return std::nullopt;
  s.remove_prefix(n);
  if (*whole > kLimit / *unit) return std::nullopt;
  uint64_t v = *whole * *unit;
  if (frac.digits > 0) {
    // A double keeps fractions of an hour exact to the nanosecond.
    v += static_cast<uint64_t>(static_cast<double>(frac.digits) * (static_cast<double>(*unit) / frac.scale));
    if (v > kLimit) return std::nullopt;
  }
  return v;
}

// Writes v / 10^prec's fraction (without trailing zeros, with its point when
// non-zero) in front of the text built so far; returns v / 10^prec.
uint64_t PrependFraction(std::string& out, uint64_t v, int prec) {
  std::string frac;
  bool printing = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>('0' + v % 10);
    printing = printing || digit != '0';
    if (printing) frac.insert(frac.begin(), digit);
    v /= 10;
  }
  if (printing) out.insert(0, "." + frac);
  return v;
}

void PrependInt(std::string& out, uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::optional<Duration> ParseDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration::zero();
  if (s.empty()) return std::nullopt;
  uint64_t total = 0;
  while (!s.empty()) {
    auto v = ParseElement(s);
    if (!v) return std::nullopt;
    total += *v;
    if (total > kLimit) return std::nullopt;
  }
  if (negative) return Duration(static_cast<int64_t>(uint64_t{0} - total));
  if (total > kLimit - 1) return std::nullopt;
  return Duration(static_cast<int64_t>(total));
}

std::string FormatDuration(Duration d) {
  const int64_t n = d.count();
  const bool negative = n < 0;
  uint64_t u = negative ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u == 0) return "0s";
  if (u < 1000000000) {
    int prec = 0;
    if (u < 1000) {
      out = "ns";
    } else if (u < 1000000) {
      out = "\xC2\xB5s";
      prec = 3;
    } else {
      out = "ms";
      prec = 6;
    }
    u = PrependFraction(out, u, prec);
    PrependInt(out, u);
  } else {
    out = "s";
    u = PrependFraction(out, u, 9);
    PrependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      PrependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        PrependInt(out, u);
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

}  // namespace kelvo

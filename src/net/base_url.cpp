#include "net/base_url.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/format.h"
#include "base/strings.h"

namespace kelvo::update {
namespace {

using IPv6 = std::array<uint8_t, 16>;

// White space as Unicode defines it, the blanks a pasted address may carry.
size_t SpaceLength(std::string_view s, size_t i, bool backwards) {
  static constexpr std::string_view kMulti[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  const char c = backwards ? s[i - 1] : s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view w : kMulti) {
    if (backwards ? s.substr(0, i).ends_with(w) : s.substr(i).starts_with(w)) return w.size();
  }
  return 0;
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end) {
    const size_t n = SpaceLength(s, begin, false);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    const size_t n = SpaceLength(s, end, true);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

// Dotted decimal with exactly four fields of 0..255 and no leading zeros,
// which some resolvers would read as octal.
bool ParseIPv4(std::string_view s, uint8_t out[4]) {
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') v = v * 10 + (s[n++] - '0');
    if (n == 0 || n > 3 || v > 255 || (n > 1 && s[0] == '0')) return false;
    out[field] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
  }
  return s.empty();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups of one to four hex digits, at most one "::" standing for at least
// one zero group, and an optional dotted IPv4 tail. Zones are not accepted.
std::optional<IPv6> ParseIPv6(std::string_view s) {
  IPv6 ip{};
  int ellipsis = -1;
  size_t i = 0;
  if (s.starts_with("::")) {
    ellipsis = 0;
    s.remove_prefix(2);
  }
  while (!s.empty() && i < 16) {
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && HexValue(s[n]) >= 0 && n < 5) v = v * 16 + HexValue(s[n++]);
    if (n < s.size() && s[n] == '.') {
      if ((ellipsis < 0 && i != 12) || i + 4 > 16) return std::nullopt;
      if (!ParseIPv4(s, &ip[i])) return std::nullopt;
      i += 4;
      s = {};
      break;
    }
    if (n == 0 || n > 4) return std::nullopt;
    ip[i++] = static_cast<uint8_t>(v >> 8);
    ip[i++] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = static_cast<int>(i);
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    const size_t gap = 16 - i;
    std::memmove(&ip[ellipsis + gap], &ip[ellipsis], i - ellipsis);
    std::memset(&ip[ellipsis], 0, gap);
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return ip;
}

// A zone of an IPv6 literal ("fe80::1%25eth0"): a plain interface name.
bool ValidZone(std::string_view zone) {
  if (zone.empty() || zone.size() > 64) return false;
  for (char c : zone) {
    if (!IsPortableNameChar(c) && c != '~') return false;
  }
  return true;
}

// A port is decimal 0 to 65535; the parser checks only that it is digits.
bool ValidPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.size() > 5) return false;
  unsigned v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 65535;
}

Status CheckAddress(const URL& u, std::string_view text) {
  // A bare "?" counts as a query: written back, it would end up inside every
  // request address built on this base.
  if (u.Host.empty() || u.User || !u.RawQuery.empty() || u.ForceQuery || !u.Fragment.empty() ||
      !u.Opaque.empty()) {
    return Fail(Errorf("endereço de atualização inválido (%q): use https://host[/caminho]", text));
  }
  if (u.Host.starts_with('[')) {
    const std::string host = u.Hostname();
    const size_t pct = host.find('%');
    const bool zoneOk = pct == std::string::npos || ValidZone(std::string_view(host).substr(pct + 1));
    if (!ParseIPv6(std::string_view(host).substr(0, pct)) || !zoneOk) {
      return Fail(Errorf("endereço de atualização inválido (%q): entre colchetes só um endereço IPv6", text));
    }
  }
  if (!ValidPort(u.Port())) {
    return Fail(Errorf("endereço de atualização inválido (%q): porta fora de 0 a 65535", text));
  }
  if (!allowedURL(u)) {
    return Fail(Errorf("endereço de atualização precisa ser https (http só em loopback): %q", text));
  }
  return Ok();
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  if (EqualFoldAscii(host, "localhost")) return true;
  uint8_t v4[4];
  if (ParseIPv4(host, v4)) return v4[0] == 127;
  const auto v6 = ParseIPv6(host);
  if (!v6) return false;
  const IPv6& ip = *v6;
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.data(), kMappedPrefix, 12) == 0) return ip[12] == 127;
  static constexpr IPv6 kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == kLoopback;
}

bool allowedURL(const URL& u) {
  if (EqualFoldAscii(u.Scheme, "https")) return true;
  if (EqualFoldAscii(u.Scheme, "http")) return isLoopbackHost(u.Hostname());
  return false;
}

Result<URL> ValidateBaseURL(std::string_view text) {
  auto parsed = ParseURL(TrimUnicodeSpace(text));
  if (!parsed) return Fail(Errorf("endereço de atualização inválido: %w", parsed.error()));
  URL u = std::move(*parsed);
  if (Status st = CheckAddress(u, text); !st) return Fail(st.error());
  for (char& c : u.Scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The stored form is what every later start reads back: an address whose
  // written form would be refused, or read as another address, is refused now.
  const std::string stored = NormalBaseURL(u);
  auto again = ParseURL(stored);
  if (!again || !CheckAddress(*again, stored) || NormalBaseURL(*again) != stored) {
    return Fail(Errorf("endereço de atualização inválido (%q): use https://host[/caminho]", text));
  }
  return u;
}

std::string NormalBaseURL(const URL& u) {
  std::string s = u.String();
  while (s.ends_with('/')) s.pop_back();
  return s;
}

}  // namespace kelvo::update

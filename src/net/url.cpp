#include "net/url.h"

#include <algorithm>
#include <vector>

#include "base/format.h"

namespace kelvo::update {
namespace {

// Which component a text belongs to decides which bytes stay literal.
enum class Part { kPath, kHost, kZone, kUserPassword, kFragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool NeedsEscape(unsigned char c, Part part) {
  if (IsAlnum(c)) return false;
  if (part == Part::kHost || part == Part::kZone) {
    // Sub-delimiters and the characters of IP literals stay as they are.
    if (std::string_view("!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (part) {
        case Part::kPath: return c == '?';
        case Part::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Part::kFragment: return false;
        default: return true;
      }
    default:
      break;
  }
  if (part == Part::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

std::string Escape(std::string_view s, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (NeedsEscape(c, part)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Error EscapeError(std::string_view bad) { return Errorf("invalid URL escape %q", bad); }

// Checks every escape first so that a bad one is reported before any byte is
// decoded; hosts may use escapes only for non-ASCII bytes (and "%25" in zones).
Result<std::string> Unescape(std::string_view s, Part part) {
  const bool hostlike = part == Part::kHost || part == Part::kZone;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return Fail(EscapeError(s.substr(i, 3)));
      const std::string_view esc = s.substr(i, 3);
      if (part == Part::kHost && HexValue(s[i + 1]) < 8 && esc != "%25") return Fail(EscapeError(esc));
      if (part == Part::kZone) {
        const auto v = static_cast<unsigned char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
        if (esc != "%25" && v != ' ' && NeedsEscape(v, Part::kHost)) return Fail(EscapeError(esc));
      }
      i += 3;
      continue;
    }
    if (hostlike && c < 0x80 && NeedsEscape(c, part)) {
      return Fail(Errorf("invalid character %q in host name", s.substr(i, 1)));
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// True when `s` may be used as given for the component: only escapes and
// bytes that need no escaping (sub-delimiters and brackets are tolerated).
bool ValidEncoded(std::string_view s, Part part) {
  for (unsigned char c : s) {
    if (std::string_view("!$&'()*+,;=:@[]%").find(static_cast<char>(c)) != std::string_view::npos) continue;
    if (NeedsEscape(c, part)) return false;
  }
  return true;
}

bool ValidOptionalPort(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  return std::all_of(p.begin() + 1, p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ValidUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return IsAlnum(c) || std::string_view("-._:~!$&'()*+,;=%@").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail(Error::New("missing ']' in host"));
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) return Fail(Errorf("invalid port %q after host", colon_port));
    // An IPv6 zone ("%25" then the zone id) has its own escaping rules.
    const size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto a = Unescape(host.substr(0, zone), Part::kHost);
      if (!a) return a;
      auto b = Unescape(host.substr(zone, close - zone), Part::kZone);
      if (!b) return b;
      auto c = Unescape(host.substr(close), Part::kHost);
      if (!c) return c;
      return *a + *b + *c;
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) return Fail(Errorf("invalid port %q after host", colon_port));
  }
  return Unescape(host, Part::kHost);
}

Status ParseAuthority(std::string_view authority, URL& u) {
  const size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  u.Host = std::move(*host);
  if (at == std::string_view::npos) return Ok();
  const std::string_view info = authority.substr(0, at);
  if (!ValidUserinfo(info)) return Fail(Error::New("net/url: invalid userinfo"));
  Userinfo user;
  const size_t colon = info.find(':');
  auto name = Unescape(info.substr(0, colon), Part::kUserPassword);
  if (!name) return Fail(name.error());
  user.Username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto pass = Unescape(info.substr(colon + 1), Part::kUserPassword);
    if (!pass) return Fail(pass.error());
    user.Password = std::move(*pass);
    user.PasswordSet = true;
  }
  u.User = std::move(user);
  return Ok();
}

// Path keeps the decoded form; RawPath only when the text used an encoding
// that the default escaping would not reproduce.
Status SetPath(URL& u, std::string_view raw) {
  auto path = Unescape(raw, Part::kPath);
  if (!path) return Fail(path.error());
  u.Path = std::move(*path);
  u.RawPath = Escape(u.Path, Part::kPath) == raw ? std::string() : std::string(raw);
  return Ok();
}

Status SetFragment(URL& u, std::string_view raw) {
  auto frag = Unescape(raw, Part::kFragment);
  if (!frag) return Fail(frag.error());
  u.Fragment = std::move(*frag);
  u.RawFragment = Escape(u.Fragment, Part::kFragment) == raw ? std::string() : std::string(raw);
  return Ok();
}

// A scheme is a letter followed by letters, digits, "+", "-" or "."; a text
// that breaks this rule before any ":" simply has no scheme.
Result<std::pair<std::string_view, std::string_view>> SplitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const unsigned char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(Error::New("missing protocol scheme"));
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string_view(), raw};
}

Result<URL> ParseWithoutFragment(std::string_view raw) {
  if (std::any_of(raw.begin(), raw.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return Fail(Error::New("net/url: invalid control character in URL"));
  }
  URL u;
  if (raw == "*") {
    u.Path = "*";
    return u;
  }
  auto split = SplitScheme(raw);
  if (!split) return Fail(split.error());
  u.Scheme = std::string(split->first);
  std::string_view rest = split->second;

  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!u.Scheme.empty()) {
      u.Opaque = std::string(rest);
      return u;
    }
    // "cache_object:foo/bar" would otherwise pass as a relative path.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fail(Error::New("first path segment in URL cannot contain colon"));
    }
  }

  if ((!u.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto st = ParseAuthority(authority, u); !st) return Fail(st.error());
  } else if (!u.Scheme.empty() && rest.starts_with('/')) {
    u.OmitHost = true;
  }
  if (auto st = SetPath(u, rest); !st) return Fail(st.error());
  return u;
}

std::pair<std::string, std::string> SplitHostPort(std::string_view hostport) {
  std::string_view host = hostport;
  std::string_view port;
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {std::string(host), std::string(port)};
}

// Merges a reference path into a base path and removes "." and ".."
// segments (RFC 3986 sections 5.2.3 and 5.2.4). The result always begins
// with "/" unless it is empty.
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    const size_t slash = base.rfind('/');
    full = std::string(slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1)) + std::string(ref);
  } else {
    full = ref;
  }
  if (full.empty()) return "";

  std::vector<std::string_view> out;
  std::string_view rest = full;
  std::string_view last;
  for (bool more = true; more;) {
    const size_t slash = rest.find('/');
    last = rest.substr(0, slash);
    more = slash != std::string_view::npos;
    rest = more ? rest.substr(slash + 1) : std::string_view();
    if (last == ".") continue;
    if (last == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(last);
  }
  std::string result = "/";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  // A path ending in "." or ".." names a folder, so it keeps its slash.
  if (last == "." || last == "..") result += '/';
  if (result.size() > 1 && result[1] == '/') result.erase(0, 1);
  return result;
}

}  // namespace

std::string Userinfo::String() const {
  std::string s = Escape(Username, Part::kUserPassword);
  if (PasswordSet) s += ":" + Escape(Password, Part::kUserPassword);
  return s;
}

std::string URL::EscapedPath() const {
  if (!RawPath.empty() && ValidEncoded(RawPath, Part::kPath)) {
    auto decoded = Unescape(RawPath, Part::kPath);
    if (decoded && *decoded == Path) return RawPath;
  }
  if (Path == "*") return "*";
  return Escape(Path, Part::kPath);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && ValidEncoded(RawFragment, Part::kFragment)) {
    auto decoded = Unescape(RawFragment, Part::kFragment);
    if (decoded && *decoded == Fragment) return RawFragment;
  }
  return Escape(Fragment, Part::kFragment);
}

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || User) {
      if (!(OmitHost && Host.empty() && !User)) {
        if (!Host.empty() || !Path.empty() || User) out += "//";
        if (User) out += User->String() + "@";
        out += Escape(Host, Part::kHost);
      }
    }
    const std::string path = EscapedPath();
    if (!path.empty() && path[0] != '/' && !Host.empty()) out += '/';
    // A relative path whose first segment holds ":" would read as a scheme.
    if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) out += "./";
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) out += "?" + RawQuery;
  if (!Fragment.empty()) out += "#" + EscapedFragment();
  return out;
}

std::string URL::Hostname() const { return SplitHostPort(Host).first; }

std::string URL::Port() const { return SplitHostPort(Host).second; }

std::string URL::RequestURI() const {
  std::string result = Opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = Scheme + ":" + result;
  }
  if (ForceQuery || !RawQuery.empty()) result += "?" + RawQuery;
  return result;
}

Result<URL> ParseURL(std::string_view raw) {
  const size_t hash = raw.find('#');
  const std::string_view main = raw.substr(0, hash);
  auto u = ParseWithoutFragment(main);
  if (!u) return Fail(Errorf("parse %q: %v", main, u.error()));
  if (hash == std::string_view::npos || hash + 1 == raw.size()) return u;
  if (auto st = SetFragment(*u, raw.substr(hash + 1)); !st) return Fail(Errorf("parse %q: %v", raw, st.error()));
  return u;
}

URL ResolveReference(const URL& base, const URL& ref) {
  URL url = ref;
  if (ref.Scheme.empty()) url.Scheme = base.Scheme;
  if (!ref.Scheme.empty() || !ref.Host.empty() || ref.User) {
    // Absolute or network-path reference: only its own dot segments go.
    (void)SetPath(url, ResolvePath(ref.EscapedPath(), ""));
    return url;
  }
  if (!ref.Opaque.empty()) {
    url.User.reset();
    url.Host.clear();
    url.Path.clear();
    return url;
  }
  if (ref.Path.empty() && !ref.ForceQuery && ref.RawQuery.empty()) {
    url.RawQuery = base.RawQuery;
    if (ref.Fragment.empty()) {
      url.Fragment = base.Fragment;
      url.RawFragment = base.RawFragment;
    }
  }
  if (ref.Path.empty() && !base.Opaque.empty()) {
    url.Opaque = base.Opaque;
    url.User.reset();
    url.Host.clear();
    url.Path.clear();
    return url;
  }
  url.Host = base.Host;
  url.User = base.User;
  (void)SetPath(url, ResolvePath(base.EscapedPath(), ref.EscapedPath()));
  return url;
}

}  // namespace kelvo::update

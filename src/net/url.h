#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvo::update {

// The user information of an authority ("user:password@"), decoded.
struct Userinfo {
  std::string Username;
  std::string Password;
  bool PasswordSet = false;

  // The percent-encoded form, without the trailing "@".
  std::string String() const;
};

// A parsed URL reference, following the rules of Go's net/url: the scheme is
// kept as typed (callers compare it without regard to case), Path and
// Fragment are decoded, RawPath/RawFragment keep an encoding that differs
// from the default one, RawQuery stays encoded.
struct URL {
  std::string Scheme;
  std::string Opaque;  // "mailto:x", "https:host": whatever follows "scheme:" without "//"
  std::optional<Userinfo> User;
  std::string Host;  // host or host:port, IPv6 literals with their brackets
  std::string Path;
  std::string RawPath;
  bool OmitHost = false;    // "scheme:/path": no "//" to write back
  bool ForceQuery = false;  // a "?" with nothing after it
  std::string RawQuery;
  std::string Fragment;
  std::string RawFragment;

  // The URL written back in its canonical text form.
  std::string String() const;
  // Host without the port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The port of Host, or "" when it has none.
  std::string Port() const;
  // The path as it goes on the wire: RawPath when it is a valid encoding of
  // Path, otherwise Path percent-encoded.
  std::string EscapedPath() const;
  // The fragment as it goes on the wire, like EscapedPath.
  std::string EscapedFragment() const;
  // Path to request: the escaped path ("/" when empty) and "?query" if any.
  std::string RequestURI() const;
};

// Parses an absolute URL or a relative reference. Errors read
// `parse "<text>": <reason>`, e.g. `parse "http://[::1": missing ']' in host`.
Result<URL> ParseURL(std::string_view raw);

// Resolves a reference (such as a Location header) against a base URL, as in
// RFC 3986 section 5.2, dot segments removed.
URL ResolveReference(const URL& base, const URL& ref);

}  // namespace kelvo::update

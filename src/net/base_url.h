#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "net/url.h"

namespace kelvo::update {

// Vets an update-site address a user or the state file gives: white space
// around it is trimmed; it must have a host and no user information, query,
// fragment or opaque form; it must be https, or http to a loopback host. The
// parsed address comes back with its scheme in lower case.
Result<URL> ValidateBaseURL(std::string_view text);

// The form in which a validated address is stored and used as a prefix:
// written back and without any trailing "/".
std::string NormalBaseURL(const URL& u);

// True for https anywhere and for http to a loopback host; the scheme is
// compared without regard to case.
bool allowedURL(const URL& u);

// True for "localhost" in any case and for IP literals in 127.0.0.0/8 or
// ::1 (IPv4-mapped forms included); no name is ever resolved. `host` comes
// without port and without the brackets of an IPv6 literal.
bool isLoopbackHost(std::string_view host);

}  // namespace kelvo::update

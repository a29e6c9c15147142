/*
 * Splits an address into host and port, with brackets marking an IPv6 host, and then reads the
 * port digit by digit. The host text is not checked to be a real name or address.
 */
#include "platform/net.h"

#include "base/format.h"

namespace kelvo::platform {

Result<HostPort> SplitHostPort(std::string_view address) {
  HostPort hp;
  std::string_view portText;
  if (address.starts_with('[')) {
    // In "[::1]:80" close is 4, so the host is the 3 characters from 1 and the port starts at 6.
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return Fail(Errorf("endereço %q sem o ']'", address));
    if (close + 1 >= address.size() || address[close + 1] != ':') {
      return Fail(Errorf("endereço %q sem porta", address));
    }
    hp.host = std::string(address.substr(1, close - 1));
    portText = address.substr(close + 2);
  } else {
    // Taking the last colon leaves "::1" as the host of "::1:80", which is then refused for its
    // own colons.
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return Fail(Errorf("endereço %q sem porta", address));
    hp.host = std::string(address.substr(0, colon));
    if (hp.host.find(':') != std::string::npos) {
      return Fail(Errorf("endereço %q: um endereço IPv6 vai entre colchetes", address));
    }
    if (hp.host.find_first_of("[]") != std::string::npos) return Fail(Errorf("endereço %q inválido", address));
    portText = address.substr(colon + 1);
  }
  // With five digits at most, leading zeros included, the number stays below 100000 and cannot
  // overflow.
  if (portText.empty() || portText.size() > 5) return Fail(Errorf("porta inválida em %q", address));
  uint32_t port = 0;
  for (const char c : portText) {
    if (c < '0' || c > '9') return Fail(Errorf("porta inválida em %q", address));
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port > 65535) return Fail(Errorf("porta inválida em %q", address));
  hp.port = static_cast<uint16_t>(port);
  return hp;
}

}  // namespace kelvo::platform

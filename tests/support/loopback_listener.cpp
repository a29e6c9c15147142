/*
 * Formats the bound address, with brackets that keep an IPv6 host's colons from the port.
 */
#include "support/loopback_listener.h"

namespace kelvo::testutil {

std::string LoopbackListener::address() const {
  const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return host + ":" + std::to_string(port_);
}

}  // namespace kelvo::testutil

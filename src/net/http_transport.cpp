/*
 * Folds repeated request headers into one entry per name by a linear search.
 */
#include "net/http_transport.h"

#include <algorithm>

#include "base/strings.h"

namespace kelvo::update {

std::vector<std::pair<std::string, std::string>> MergedHeaders(const HttpRequest& req) {
  std::vector<std::pair<std::string, std::string>> merged;
  for (const auto& [name, value] : req.Headers) {
    auto same = std::find_if(merged.begin(), merged.end(), [&](const auto& h) { return EqualFoldAscii(h.first, name); });
    if (same != merged.end()) {
      // The first spelling and position stay: A=1, B=2, a=3 gives A=3, B=2.
      same->second = value;
    } else {
      merged.emplace_back(name, value);
    }
  }
  return merged;
}

}  // namespace kelvo::update

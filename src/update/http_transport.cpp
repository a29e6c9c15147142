/*
 * Merges a request's headers into a list with one entry per name, comparing names without regard
 * to ASCII case.
 */
#include "update/http_transport.h"

#include <algorithm>

namespace kelvo::update {

// Folds only A to Z; bytes of accented letters must match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lx = static_cast<unsigned char>(x >= 'A' && x <= 'Z' ? x + 32 : x);
           const auto ly = static_cast<unsigned char>(y >= 'A' && y <= 'Z' ? y + 32 : y);
           return lx == ly;
         });
}

// The first spelling and position stay while the last value wins: "Accept: a" then "accept: b"
// gives "Accept: b".
std::vector<std::pair<std::string, std::string>> MergedHeaders(const HttpRequest& req) {
  std::vector<std::pair<std::string, std::string>> merged;
  for (const auto& [name, value] : req.Headers) {
    auto same = std::find_if(merged.begin(), merged.end(), [&](const auto& h) { return EqualFold(h.first, name); });
    if (same != merged.end()) {
      same->second = value;
    } else {
      merged.emplace_back(name, value);
    }
  }
  return merged;
}

}  // namespace kelvo::update

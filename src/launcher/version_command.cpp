#include "base/build_info.h"
#include "base/format.h"
#include "launcher/state.h"
#include "launcher/status_command.h"
#include "platform/env.h"

namespace kelvo::launcher {
namespace {

std::string Trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(kBlank) - first + 1));
}

}  // namespace

int cmdVersion(const config::Paths& paths, const CommandIO& io) {
  io.out(Sprintf("kelvo-gateway-launcher %s\n", build::kLauncherVersion));
  Result<State> st = LoadState(config::VersionsDir(paths));
  if (!st || st->Current.empty()) return 0;
  std::string channel = Trim(platform::GetEnv("KELVO_GATEWAY_CHANNEL").value_or(""));
  if (channel.empty()) channel = Trim(st->Channel);
  if (channel.empty()) channel = "stable";
  io.out(Sprintf("gateway %s (canal %s)\n", st->Current, channel));
  return 0;
}

}  // namespace kelvo::launcher

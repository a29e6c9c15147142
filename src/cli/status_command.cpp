/*
 * Shows the service state and the update record as an aligned table, then lets the installed
 * gateway print its own status. When JSON is asked for, the launcher adds nothing of its own and
 * forwards the words whole, so the output stays parseable.
 */
#include "cli/status_command.h"

#include "base/build_info.h"
#include "base/format.h"
#include "cli/aligned_writer.h"
#include "cli/command_io.h"
#include "cli/updates.h"
#include "gateway/forward.h"
#include "platform/console.h"
#include "platform/sys_error.h"
#include "store/status_file.h"
#include "svc/svc.h"

namespace kelvo::launcher {
namespace {

bool AsksForJSON(const Args& words) {
  // Looks at every word, and runs before the check for unexpected arguments: "status extra --json"
  // is forwarded, not refused.
  for (const std::string& w : words) {
    if (w == "--json" || w == "-json") return true;
  }
  return false;
}

void WriteUpdates(app::AlignedWriter& w, const store::Paths& paths, const CommandIO& io) {
  // A read error and an absent record are different outcomes. Either becomes a row of the table,
  // so the rest of the status still appears.
  Result<std::optional<store::LauncherStatus>> record = io.readStatus(paths);
  if (!record) {
    if (platform::IsPermission(record.error())) {
      w.Write(Sprintf("Atualizações:\tsem permissão para ler %s (rode como administrador/root)\n",
                      store::LauncherStatusFile(paths)));
    } else {
      w.Write(Sprintf("Atualizações:\t%v\n", record.error()));
    }
    return;
  }
  if (!*record) {
    w.Write(Sprintf("Atualizações:\tlançador %s; nenhuma verificação registrada ainda\n", build::kLauncherVersion));
    return;
  }
  const store::LauncherStatus& s = **record;
  if (!s.Current.empty()) w.Write(Sprintf("Gateway:\t%s\n", s.Current));
  for (const auto& [label, value] : app::DescribeUpdates(&s, app::fmtLocal)) {
    w.Write(Sprintf("%s:\t%s\n", label, value));
  }
}

}  // namespace


int cmdStatus(const Args& words, const store::Paths& paths, const CommandIO& io) {
  if (AsksForJSON(words)) {
    Args args{"status"};
    args.insert(args.end(), words.begin(), words.end());
    return io.forward(args, {}, paths);
  }
  if (!words.empty()) {
    io.err(Sprintf("kelvo-gateway-launcher status: argumento inesperado %q\n", words.front()));
    return 2;
  }
  {
    app::AlignedWriter w(io.out);
    w.Write(Sprintf("Serviço:\t%s\n", io.serviceState()));
    WriteUpdates(w, paths, io);
    // The rows have to be out before the gateway's part below, or the two could appear in the
    // wrong order.
    w.Flush();
  }
  Result<VerifiedGateway> gateway = io.currentGateway(build::kPlatformKey, paths);
  // Having no usable gateway is a state to report, not a failure of the command, hence 0.
  if (!gateway) {
    io.out(describeNoGateway(gateway.error()) + "\n");
    return 0;
  }
  io.out("\n");
  return io.forwardTo(std::move(*gateway), {"status"}, {"KELVO_GATEWAY_LAUNCHER_STATUS=1"});
}

}  // namespace kelvo::launcher

/*
 * Turns the outcome of requestUpdate into one message and an exit code; success means only that
 * the request was left, not that an update took place.
 */
#include "base/format.h"
#include "cli/command_io.h"
#include "cli/update_command.h"
#include "platform/sys_error.h"

namespace kelvo::launcher {

int cmdUpdate(const store::Paths& paths, const CommandIO& io) {
  Status st = io.requestUpdate(paths);
  if (st) {
    io.out(
        "Pedido registrado: o lançador verifica a atualização em até 30 s (acompanhe com \"kelvo-gateway-launcher "
        "status\").\n");
    return 0;
  }
  // Tested before the general case because it has its own remedy and exit code.
  if (platform::IsPermission(st.error())) {
    io.err(Sprintf("erro: sem permissão para gravar em %s. Rode como administrador (Linux: sudo).\n", paths.Data));
    return 4;
  }
  io.err("erro: " + st.error().message() + "\n");
  return 1;
}

}  // namespace kelvo::launcher

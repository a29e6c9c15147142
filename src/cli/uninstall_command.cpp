#include "base/flags.h"
#include "cli/command_io.h"
#include "cli/console_prompt.h"
#include "cli/install_command.h"
#include "cli/uninstall_command.h"
#include "cli/wizard.h"
#include "setup/uninstall.h"
#include "svc/svc.h"

namespace kelvo::launcher {

int cmdUninstall(const Args& args, const store::Paths& paths, const CommandIO& io) {
  bool pause = false;
  FlagSet fs("uninstall");
  fs.Bool("pause", &pause, "espera Enter no fim (janela aberta pela desinstalação do Windows)");
  if (auto r = fs.Parse(args); !r) {
    io.err(fs.FailureText(r.error()));
    return 2;
  }
  // Without the Windows service manager there is nothing to remove, and
  // asking for elevation would only hide that.
  if (auto r = svc::installSupported(); !r) {
    io.err("erro: " + r.error().message() + "\n");
    return 1;
  }
  // Opened from the installed-apps list without rights: an elevated copy in
  // its own window does the work and waits for Enter there.
  if (!svc::IsAdmin() && svc::Interactive()) {
    if (auto r = elevate("uninstall --pause"); !r) {
      io.err("erro: " + r.error().message() + "\n");
      return 4;
    }
    return 0;
  }
  int code = 0;
  if (auto r = svc::Uninstall(io.out); !r) {
    io.err("erro: " + r.error().message() + "\n");
    code = 1;
  } else {
    io.out("Kelvo Gateway removido. A configuração e as sessões do WhatsApp continuam em " + paths.Base + "\n");
  }
  if (pause) waitEnter();
  return code;
}

}  // namespace kelvo::launcher

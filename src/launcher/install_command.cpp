/*
 * Answers the install and uninstall entry points without touching the machine. The two command
 * handlers return exit code 1, the two functions that report a Status fail with one shared error,
 * and the legacy check says no.
 */
#include "launcher/install_command.h"

// Placeholder bodies until the commands land.
namespace kelvo::launcher {

namespace {
const Error kNotYet = Error::New("instalação ainda não disponível");
}  // namespace

int cmdInstall(const Args&, const config::Paths&, const CommandIO&) { return 1; }
kelvo::Status install(std::string_view, std::string_view, bool) { return Fail(kNotYet); }
bool LegacyInstalled() { return false; }
kelvo::Status preinstallGateway(const Context&, std::string_view, std::string_view, const update::KeySet*,
                                const svc::OutputFn&, const config::Paths&) {
  return Fail(kNotYet);
}
int cmdUninstall(const Args&, const config::Paths&, const CommandIO&) { return 1; }

}  // namespace kelvo::launcher

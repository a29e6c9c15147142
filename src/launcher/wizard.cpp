/*
 * Gives the wizard's entry points fixed results: exit code 1 from those that return a code, a
 * shared error from those that return a Status, and false from uiReachable. Nothing here waits,
 * prints or reads input.
 */
#include "launcher/wizard.h"

// Placeholder bodies until the wizard lands; nothing calls them yet.
namespace kelvo::launcher {

namespace {
const Error kNotYet = Error::New("assistente de instalação ainda não disponível");
}  // namespace

int noArgs(const config::Paths&) { return 1; }
int installWizard(std::string_view, std::string_view, const config::Paths&) { return 1; }
kelvo::Status waitFirstVersionEvery(Duration, Duration, const svc::OutputFn&, const config::Paths&) {
  return Fail(kNotYet);
}
// Supplies the standard limit and interval; the outcome is that of waitFirstVersionEvery.
kelvo::Status waitFirstVersion(const svc::OutputFn& out, const config::Paths& paths) {
  return waitFirstVersionEvery(kWizardLimit, kWizardInterval, out, paths);
}
bool uiReachable(const config::Paths&) { return false; }
int forwardWait(const Args&, const config::Paths&) { return 1; }
kelvo::Status elevate(const std::string&) { return Fail(kNotYet); }
void waitEnter() {}

}  // namespace kelvo::launcher

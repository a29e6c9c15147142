#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "gateway/verified_gateway.h"
#include "store/paths.h"
#include "trust/keys.h"

// Commands the launcher does not know itself go to the gateway of the
// version that is current in the supervisor state, checked against its
// signed release record first.
namespace kelvo::launcher {

// No version of the gateway is current in the supervisor state.
extern const Error ErrNoGateway;  // "nenhuma versão do gateway instalada"

// True when the process token is elevated, and also when that cannot be
// told: the private copy is the safe side of the doubt.
bool defaultPrivileged();
// "cli" inside the installation folder when that folder exists and is a
// folder (links not followed). Without it, Windows gives an error that says
// why nothing can run; the native build, whose tree no service account
// writes, gives "".
Result<std::string> defaultPrivateRoot();

// When the command line runs a private copy of the gateway instead of the
// one the service account may change, and where those copies live. The
// defaults ask the system; tests pass their own.
struct PrivateCopies {
  // Whether this command line runs elevated.
  std::function<bool()> Privileged = defaultPrivileged;
  // The folder holding the private copies; "" when this system keeps none
  // and a privileged command line may verify in place; an error when there
  // must be one and there is none, so that nothing runs.
  std::function<Result<std::string>()> Root = defaultPrivateRoot;
};

// The gateway executable to run for `platform` under `paths`: a verified
// private copy when privileged, run with the copy's folder as its working
// folder; else the version folder's own file verified in place and kept
// open until it has been started, run from the caller's working folder.
// ErrNoGateway when nothing is installed; a privileged command line whose
// copy cannot be made (no private root included) gets the same error as for
// a version that fails its check, and nothing to run.
Result<VerifiedGateway> currentGateway(const std::string& platform, const store::Paths& paths,
                                       const PrivateCopies& copies = {});
// currentGateway with the keys to check release records against.
Result<VerifiedGateway> currentGatewayWithKeys(const std::string& platform, const store::Paths& paths,
                                               const update::KeySet& keys, const PrivateCopies& copies = {});

// The one line shown to the user for an error of currentGateway.
std::string describeNoGateway(const Error& e);

// The exit code for a gateway that could not be found: 4 for missing rights,
// 3 when nothing is installed, else 1.
int noGatewayExitCode(const Error& e);

// `base` with `extra` ("NAME=value") appended; an inherited entry of a name
// that `extra` sets is dropped, so the extra value is the one the child sees.
std::vector<std::string> gatewayEnvironment(const std::vector<std::string>& base,
                                            const std::vector<std::string>& extra);

// Runs the installed gateway with `args` (command word included) and the
// launcher's environment plus `extraEnv`; returns the exit code the launcher
// should end with.
int forward(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const store::Paths& paths);

// forward for a gateway that currentGateway has just found and verified, so
// a caller that looked it up first does not hash it all again.
int forwardTo(VerifiedGateway gateway, const std::vector<std::string>& args,
              const std::vector<std::string>& extraEnv);


}  // namespace kelvo::launcher

#pragma once

#include <string>
#include <vector>

#include "gateway/verified_gateway.h"

namespace kelvo::launcher {

// Runs the gateway with `args`, this process's standard streams, `env` as
// its whole environment and the gateway's working folder, and returns its exit code (128 plus the signal for
// a POSIX child ended by one). What the gateway holds open is let go as soon
// as the child has started. Interrupts from the console are left to the
// child meanwhile. A child that cannot be started or waited for prints "erro
// ao executar o gateway: ..." and gives 1.
int runGateway(VerifiedGateway gateway, const std::vector<std::string>& args, const std::vector<std::string>& env);

}  // namespace kelvo::launcher

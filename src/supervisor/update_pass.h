#pragma once

#include <string>

#include "base/context.h"
#include "logging/logger.h"
#include "site/client.h"
#include "store/state.h"
#include "supervisor/decide.h"

namespace kelvo::launcher {

// One update pass on the calling thread: fetches the channel file of
// `channel`, refuses it when CheckNotReplayed does (by the client's clock),
// decides against `snapshot` as decide does (`manual`: an operator asked)
// and installs what the decision asks for into `versionsDir`, copying what
// the snapshot's current and previous versions already hold. Its progress lines go to `log`; nothing is recorded in the
// state. The supervisor runs it on its check thread, the installer's
// pre-download on its own.
checkResult UpdatePass(const Context& ctx, const update::Client& client, const State& snapshot,
                       const std::string& channel, const std::string& platform, const std::string& version,
                       const std::string& versionsDir, bool manual, logging::Logger& log);

}  // namespace kelvo::launcher

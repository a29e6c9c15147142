#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command_io.h"
#include "store/launcher_status.h"
#include "store/paths.h"

namespace kelvo::launcher {


// `status` with the words after it: the service and update block, then the
// gateway's own status. With "--json" or "-json" among the words only the
// gateway speaks; any other word is refused with 2.
int cmdStatus(const Args& words, const store::Paths& paths, const CommandIO& io);



}  // namespace kelvo::launcher

#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "logging/output.h"

namespace kelvo::logging {

// Makes the process's default logger write to `name` in `folder` (created
// with mode 0750 where modes exist), rotating at 10 MiB with five old
// files, and in a console (`interactive`) to standard error as well. `debug`
// lowers the minimum level from INFO to DEBUG. When the folder or file
// cannot be opened: an error when not interactive; in a console the records
// go to standard error only and the returned closer does nothing.
Result<std::shared_ptr<Closer>> SetupFile(const std::string& folder, const std::string& name, bool interactive,
                                          bool debug);

}  // namespace kelvo::logging

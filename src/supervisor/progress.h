#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "logging/logger.h"

namespace kelvo::launcher {

// The update client's progress callback: logs "baixando o gateway" each time
// the download reaches a new quarter of its total, so at most five lines per
// download. The last quarter logged lives as long as the callback.
std::function<void(int64_t done, int64_t total)> progressLogger(std::shared_ptr<logging::Logger> log);

}  // namespace kelvo::launcher

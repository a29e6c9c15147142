#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "config/paths.h"
#include "logging/logger.h"

namespace kelvo::launcher {

inline constexpr Duration kDefaultTick = std::chrono::seconds(30);

// The supervisor's settings. Zero or empty fields take their defaults.
struct Options {
  config::Paths Paths;
  // Period of the tick; 30 s by default.
  Duration Tick{};
  // The launcher's own version; the one fixed at build time by default.
  std::string Version;
  // The platform key; the build's by default.
  std::string Platform;
  // Where the supervisor logs; the process's default logger by default.
  std::shared_ptr<logging::Logger> Logger;
};

// The supervisor. For now it only holds the instance lock while it runs.
class Launcher {
 public:
  // Applies the defaults; touches nothing on disk.
  static Result<std::unique_ptr<Launcher>> New(Options o);

  // Prepares (folders, instance lock), then runs until `ctx` is cancelled
  // and returns success; returns an error only when the preparation failed.
  kelvo::Status Run(const Context& ctx);

  const Options& options() const { return o_; }

 private:
  explicit Launcher(Options o) : o_(std::move(o)) {}
  Options o_;
};

}  // namespace kelvo::launcher

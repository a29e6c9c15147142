#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/instant.h"
#include "fs/tree.h"
#include "logging/logger.h"
#include "setup/install.h"
#include "store/paths.h"

namespace kelvo::svc {

// The owners whose Base an installation adopts: on Windows the local system
// account (S-1-5-18), the Administrators group (S-1-5-32-544) and the user
// this process runs as; on POSIX, which has no such group, root ("0") and
// this process's effective user. In the form Node::Owner gives.
std::vector<std::string> TrustedOwners();

// True when `owner` is one of `trusted`.
bool IsTrustedOwner(std::string_view owner, const std::vector<std::string>& trusted);

// The name a refused Base is given beside itself: its own name, then
// ".recusada-" and the instant in UTC as 20261218T035000Z (no ":", which a
// Windows file name cannot hold).
std::string AsideName(std::string_view base, const Instant& at);

// How ClaimBase goes about it; empty fields mean the real thing.
struct ClaimOptions {
  // The line that names a folder set aside.
  OutputFn out;
  // Gets a WARN record for a folder set aside, when given.
  logging::Logger* log = nullptr;
  const platform::TreeHooks* tree = nullptr;
  // Reads an entry's owner (Node::Owner); Wine reads back no owner but its
  // own user.
  std::function<Result<std::string>(const platform::Node&)> owner;
  // Moves `base` into `folder` as `name` (Node::MoveTo).
  std::function<Status(platform::Node& base, const platform::Node& folder, const std::string& name)> moveAside;
  std::function<Instant()> now;
};

// Makes sure that the Base an installation is about to take was never
// another user's, reading its owner through a handle that does not follow
// a link:
// - a folder whose owner is trusted (TrustedOwners) is adopted as it is;
// - any other folder is renamed aside (AsideName, beside it), with a line on
//   `out` and a WARN record naming it, and never read; a fresh Base takes
//   its place;
// - a missing Base is made fresh: created by this call with administrators
//   only, so that no handle opened before can reach it.
// Returns Base opened for its rights, or nullopt when it is not a folder
// (a link or a file, which takeDataTree refuses). When a refused folder
// cannot be renamed (something holds it open), nothing is changed and the
// error says to restart the machine and install again.
Result<std::optional<platform::Node>> ClaimBase(const store::Paths& p, const ClaimOptions& o);

}  // namespace kelvo::svc

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "release/manifest.h"
#include "store/state.h"

namespace kelvo::launcher {

// What comparing a manifest with the local state says to do.
struct decision {
  bool install = false;     // download the manifest's version and switch to it
  bool outdated = false;    // the manifest announces or requires a newer launcher
  bool acceptSeen = false;  // its publication instant may be recorded as seen
  std::string failure;      // non-empty: the release cannot be applied here
  std::string note;         // non-empty: nothing is installed, for this reason
  bool badSkip = false;     // the manifest's version was refused before
  bool deferred = false;    // a staged rollout has not reached this installation yet
};

// What a background check hands back to the event loop.
struct checkResult {
  std::string reason;
  std::optional<update::Release> rel;  // none when fetching failed
  decision dec;
  std::string dir;  // the folder installed into, when one was
  std::optional<Error> err;
};

// Whether `m` is to be installed on a machine in state `st`, running
// launcher `launcherVersion` on `platform`. A release rolled out to fewer
// installations than this one's bucket (from st.InstallID) is deferred,
// unless `manual` (an operator asked) or nothing is installed. A pure
// function.
decision decide(const update::Manifest& m, std::string_view platform, std::string_view launcherVersion,
                const State& st, bool manual);

// Refuses a fetched channel file that cannot be the channel's newest
// publication: once the expiry kept for its channel (st.ExpiresSeen) has
// passed at `now`, the file must carry a later one. Before that instant, or
// with none kept, every verified file passes and is judged by decide. The
// error wraps ErrInvalidUpdate, so the check fails (not "offline") and the
// retry ladder applies. A pure function.
Status CheckNotReplayed(const update::Manifest& m, const State& st, const Instant& now);

}  // namespace kelvo::launcher

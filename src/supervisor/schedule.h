#pragma once

#include <string_view>

#include "base/context.h"
#include "base/instant.h"

// When the nightly check runs: once a day between 02:00 and 04:59 local
// time (the zone is passed in), at a minute fixed per installation so that installations spread
// over those three hours.
namespace kelvo::launcher {

// FNV-1a (32 bits) of the id, modulo 180, in minutes.
Duration nightlyOffset(std::string_view installID);

// 02:00 plus the offset on t's day in `zone` when that is still ahead of t,
// otherwise on the next day.
Instant nextNightly(const Instant& t, std::string_view installID, Zone zone);

// After a failed nightly check: 30 min later while that stays inside the
// night's window (02:00 to 05:59), otherwise the next night's instant.
Instant nightlyRetry(const Instant& t, std::string_view installID, Zone zone);

// The installation's fixed place, 0 to 99, in a staged rollout: a release
// rolled out to P percent is taken where the bucket is below P. SHA-256 of a
// fixed prefix and the id, not the nightly minute's FNV-1a, so that the
// installations that get a release first are not also the night's earliest.
int rolloutBucket(std::string_view installID);

// The earliest planned check: the nightly instant, unless the no-version
// retry or the check retry (each when set, that is not the zero instant)
// comes earlier. The zero instant when none is set.
Instant nextCheck(const Instant& nightlyAt, const Instant& retryAt, const Instant& checkRetryAt);

}  // namespace kelvo::launcher

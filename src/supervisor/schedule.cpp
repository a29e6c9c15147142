/*
 * Plans when update checks fall due and gives an installation its place in a staged rollout. The
 * caller passes in the instant, the zone and the id; nothing here reads a clock or keeps state, so
 * equal input gives equal output. The nightly functions build wall-clock times through localAt and
 * nightlyOffset, and nextCheck picks the earliest of the instants planned before.
 */
#include "supervisor/schedule.h"

#include <cstdint>
#include <string>

#include "trust/crypto.h"

namespace kelvo::launcher {
namespace {

using std::chrono::minutes;

Instant localAt(const Instant& t, Zone zone, int dayOffset, int hour, int minute) {
  const CivilTime day = t.In(zone).Civil();
  CivilTime c;
  c.year = day.year;
  c.month = day.month;
  // The day may run past the month's end and FromCivil carries it over: 31 December plus 1 becomes
  // 1 January.
  c.day = day.day + dayOffset;
  c.hour = hour;
  c.minute = minute;
  return Instant::FromCivil(c, zone);
}

}  // namespace

Duration nightlyOffset(std::string_view installID) {
  uint32_t h = 2166136261u;
  for (unsigned char b : installID) {
    h ^= b;
    h *= 16777619u;
  }
  return minutes(h % 180u);
}

int rolloutBucket(std::string_view installID) {
  std::string input = "kelvo-rollout:";
  input += installID;
  const update::Sha256Digest d = update::Sha256::Sum(input);
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return static_cast<int>(v % 100u);
}

Instant nextNightly(const Instant& t, std::string_view installID, Zone zone) {
  const Duration offset = nightlyOffset(installID);
  const Instant candidate = localAt(t, zone, 0, 2, 0).Add(offset);
  if (candidate > t) return candidate;
  return localAt(t, zone, 1, 2, 0).Add(offset);
}

Instant nightlyRetry(const Instant& t, std::string_view installID, Zone zone) {
  const Instant windowStart = localAt(t, zone, 0, 2, 0);
  const Instant windowEnd = localAt(t, zone, 0, 5, 59);
  const Instant next = t.Add(minutes(30));
  // A failure at 05:29 is retried at 05:59; one at 05:40 would give 06:10 and goes to the next
  // night.
  if (t < windowStart || next > windowEnd) return nextNightly(t, installID, zone);
  return next;
}

Instant nextCheck(const Instant& nightlyAt, const Instant& retryAt, const Instant& checkRetryAt) {
  Instant next = nightlyAt;
  for (const Instant* t : {&retryAt, &checkRetryAt}) {
    if (!t->IsZero() && (next.IsZero() || *t < next)) next = *t;
  }
  return next;
}

}  // namespace kelvo::launcher

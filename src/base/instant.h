#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace kelvo {

// Calendar fields of an instant as shown at some zone offset.
struct CivilTime {
  int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanosecond = 0;
};

// A time zone, as the offset it gives each moment: seconds east of UTC at
// `unix_seconds` after 1970-01-01 UTC, daylight saving included. Instants
// carry an offset but know no zone; the machine's own zone comes from the
// platform layer.
using Zone = int (*)(int64_t unix_seconds);

// A wall-clock instant with nanosecond precision and the zone offset it is
// shown in. The default value is the zero instant 0001-01-01T00:00:00Z, which
// files use for "never". Comparison looks at the moment only, not the offset.
class Instant {
 public:
  Instant();

  // The instant `sec` seconds and `nsec` nanoseconds after 1970-01-01 UTC,
  // shown in UTC. `nsec` may be outside 0..999999999.
  static Instant FromUnix(int64_t sec, int64_t nsec = 0);
  // The instant the calendar fields name at `offset_seconds` east of UTC.
  // Fields out of range are carried over, so month 13 is January next year.
  static Instant FromCivil(const CivilTime& c, int offset_seconds);
  // The instant the calendar fields name in `zone`, shown in the offset
  // the zone gives it. A time skipped or repeated by a clock change
  // resolves to one of the candidates.
  static Instant FromCivil(const CivilTime& c, Zone zone);
  // The current instant, shown in UTC.
  static Instant Now();

  // Whole seconds since 1970-01-01 UTC (floor).
  int64_t Unix() const { return sec_; }
  // Nanoseconds within the second, 0..999999999.
  int32_t Nanosecond() const { return nsec_; }
  // Seconds east of UTC of the offset this instant is shown in.
  int offset_seconds() const { return offset_; }
  bool IsZero() const;

  Instant UTC() const { return In(0); }
  Instant In(int offset_seconds) const;
  // The same moment shown in the offset `zone` gives it.
  Instant In(Zone zone) const;

  // The instant `d` later (earlier when negative).
  Instant Add(Duration d) const;
  // The time from `other` to this instant, saturated to the Duration range.
  Duration Sub(const Instant& other) const;
  // The same instant without its fraction of a second.
  Instant TruncateToSecond() const;

  // The calendar fields at this instant's own offset.
  CivilTime Civil() const;

  friend bool operator==(const Instant& a, const Instant& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
  }
  friend std::strong_ordering operator<=>(const Instant& a, const Instant& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  Instant(int64_t sec, int32_t nsec, int offset) : sec_(sec), nsec_(nsec), offset_(offset) {}

  int64_t sec_;
  int32_t nsec_;
  int offset_;
};

// Parses RFC 3339 text: YYYY-MM-DDTHH:MM:SS, optional fractional seconds
// (digits beyond nanoseconds are dropped), then Z or ±hh:mm. The result keeps
// the offset written. Calendar fields out of range are errors.
Result<Instant> ParseRFC3339(std::string_view text);

// RFC 3339 text at the instant's own offset, Z for offset 0, with the
// fraction of a second only when non-zero and without trailing zeros.
std::string FormatRFC3339(const Instant& t);
// Like FormatRFC3339 but always with exactly three decimals, for logs.
std::string FormatRFC3339Millis(const Instant& t);

}  // namespace kelvo

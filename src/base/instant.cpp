/*
 * Converts between moments, calendar fields and RFC 3339 text. An Instant holds UTC seconds, a
 * nanosecond part and a display offset; the offset is subtracted when civil fields come in and
 * added back by Civil, so changing it never moves the moment. FromUnix normalises the nanoseconds,
 * and the civil constructors, Now and Add all go through it. Parsing validates the fields before
 * FromCivil, which would otherwise carry them over silently, and both formatters start from Civil.
 */
#include "base/instant.h"

#include <chrono>
#include <cstdlib>
#include <limits>

#include "base/format.h"

namespace kelvo {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
// 0001-01-01T00:00:00Z as seconds after 1970-01-01T00:00:00Z.
constexpr int64_t kZeroUnix = -62135596800;

// Rounds toward minus infinity, where plain division rounds toward zero. One second before 1970
// must fall on day -1: FloorDiv(-1, 86400) is -1 and FloorMod gives 86399, which is 23:59:59.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Takes months and days out of range. Month 13 of 2026 becomes January 2027, and the day is added
// to the first of the month as a plain count, so day 0 of March is the last day of February.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  using namespace std::chrono;
  const int64_t y = year + FloorDiv(month - 1, 12);
  const auto m = static_cast<unsigned>(FloorMod(month - 1, 12) + 1);
  const sys_days first = std::chrono::year{static_cast<int>(y)} / std::chrono::month{m} / 1;
  return first.time_since_epoch().count() + (day - 1);
}

int DaysInMonth(int64_t year, int month) {
  using namespace std::chrono;
  const year_month_day_last last{std::chrono::year{static_cast<int>(year)},
                                 month_day_last{std::chrono::month{static_cast<unsigned>(month)}}};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

// Reads exactly `n` ASCII digits at `pos`; -1 when any is missing.
int Digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Expects a value that is not negative, because zeros would land before a minus sign;
// AppendDateTime therefore writes the year's sign itself.
void AppendPadded(std::string* out, int64_t v, int width) {
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out->append(width - digits.size(), '0');
  out->append(digits);
}

void AppendDateTime(std::string* out, const CivilTime& c) {
  if (c.year < 0) out->push_back('-');
  AppendPadded(out, std::llabs(c.year), 4);
  out->push_back('-');
  AppendPadded(out, c.month, 2);
  out->push_back('-');
  AppendPadded(out, c.day, 2);
  out->push_back('T');
  AppendPadded(out, c.hour, 2);
  out->push_back(':');
  AppendPadded(out, c.minute, 2);
  out->push_back(':');
  AppendPadded(out, c.second, 2);
}

void AppendOffset(std::string* out, int offset) {
  if (offset == 0) {
    out->push_back('Z');
    return;
  }
  out->push_back(offset < 0 ? '-' : '+');
  // Working on the absolute value drops leftover seconds toward zero on both sides of UTC: -11188
  // is 186 whole minutes and prints as -03:06.
  const int minutes = std::abs(offset) / 60;
  AppendPadded(out, minutes / 60, 2);
  out->push_back(':');
  AppendPadded(out, minutes % 60, 2);
}

}  // namespace

Instant::Instant() : sec_(kZeroUnix), nsec_(0), offset_(0) {}

Instant Instant::FromUnix(int64_t sec, int64_t nsec) {
  // Borrows or carries whole seconds so that nsec_ ends in 0..999999999, which the comparison
  // operators rely on: 5 s and -1 ns become 4 s and 999999999 ns.
  sec += FloorDiv(nsec, kNanosPerSecond);
  return Instant(sec, static_cast<int32_t>(FloorMod(nsec, kNanosPerSecond)), 0);
}

Instant Instant::FromCivil(const CivilTime& c, int offset_seconds) {
  const int64_t days = DaysFromCivil(c.year, c.month, c.day);
  const int64_t local = days * kSecondsPerDay + int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 + c.second;
  Instant t = FromUnix(local - offset_seconds, c.nanosecond);
  t.offset_ = offset_seconds;
  return t;
}

Instant Instant::FromCivil(const CivilTime& c, Zone zone) {
  // The offset depends on the instant we are looking for: guess with the
  // offset at the civil time read as UTC, then correct once, which settles
  // every zone whose offset changes at most once around that time.
  const int64_t as_utc = FromCivil(c, 0).Unix();
  const int first = zone(as_utc);
  int64_t unix = as_utc - first;
  const int second = zone(unix);
  // The second offset is adopted only if the zone confirms it at the resulting moment. With a
  // change from -03:00 to -02:00 at 03:00Z, local 01:30 first gives 04:30Z, then settles on
  // 03:30Z. Local 00:30 does not exist: the retry at 02:30Z still sees -03:00, so the first guess,
  // 03:30Z, stays and shows as 01:30.
  if (second != first && zone(as_utc - second) == second) unix = as_utc - second;
  return FromUnix(unix, c.nanosecond).In(zone);
}

Instant Instant::Now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return FromUnix(0, ns.count());
}

bool Instant::IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

Instant Instant::In(Zone zone) const { return In(zone(sec_)); }

Instant Instant::In(int offset_seconds) const { return Instant(sec_, nsec_, offset_seconds); }

Instant Instant::Add(Duration d) const {
  const int64_t ns = d.count();
  // Splitting the duration first keeps the nanosecond sum small; it may be negative or exceed a
  // second, and FromUnix carries it. From 100.9 s, adding 0.2 s gives 101 s and 100000000 ns.
  Instant t = FromUnix(sec_ + ns / kNanosPerSecond, int64_t{nsec_} + ns % kNanosPerSecond);
  t.offset_ = offset_;
  return t;
}

Duration Instant::Sub(const Instant& other) const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t secs = 0;
  int64_t ns = 0;
  if (__builtin_sub_overflow(sec_, other.sec_, &secs) ||
      __builtin_mul_overflow(secs, kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, int64_t{nsec_} - other.nsec_, &ns)) {
    // After an overflow ns means nothing, so the direction comes from comparing the instants
    // themselves.
    return Duration(*this < other ? kMin : kMax);
  }
  return Duration(ns);
}

Instant Instant::TruncateToSecond() const { return Instant(sec_, 0, offset_); }

CivilTime Instant::Civil() const {
  using namespace std::chrono;
  const int64_t local = sec_ + offset_;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t rest = local - days * kSecondsPerDay;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  CivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  c.nanosecond = nsec_;
  return c;
}

Result<Instant> ParseRFC3339(std::string_view text) {
  auto invalid = [&] { return Fail(Errorf("instante RFC 3339 inválido: %q", text)); };
  const std::string_view s = text;
  CivilTime c;
  const int year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
  const int hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
  // This must precede the separator checks: a successful read of the seconds proves at least 19
  // characters, so the fixed indexes below exist.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return invalid();
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return invalid();
  // The month is checked before DaysInMonth is called with it.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return invalid();
  if (hour > 23 || minute > 59 || second > 59) return invalid();
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;

  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    int32_t ns = 0;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      // Digits past the ninth are skipped but still consumed. Shorter fractions are scaled up
      // below: ".5" reads as 5 and is multiplied by ten eight times, giving 500000000.
      if (pos - start < 9) ns = ns * 10 + (s[pos] - '0');
    }
    if (pos == start) return invalid();
    for (size_t i = pos - start; i < 9; ++i) ns *= 10;
    c.nanosecond = ns;
  }

  int offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int oh = Digits(s, pos + 1, 2), om = Digits(s, pos + 4, 2);
    // Reading om successfully proves that the colon's position exists, so that test comes after
    // it. The sign is taken from the character, as -00:30 has no negative hour to carry it.
    if (oh < 0 || om < 0 || s[pos + 3] != ':' || oh > 23 || om > 59) return invalid();
    offset = (oh * 60 + om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return invalid();
  }
  if (pos != s.size()) return invalid();
  return Instant::FromCivil(c, offset);
}

std::string FormatRFC3339(const Instant& t) {
  std::string out;
  AppendDateTime(&out, t.Civil());
  if (int32_t ns = t.Nanosecond(); ns != 0) {
    std::string frac;
    // Padding to nine digits keeps leading zeros, so 1 ns stays .000000001. Since ns is not zero,
    // the trimming stops at a digit.
    AppendPadded(&frac, ns, 9);
    while (frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out.append(frac);
  }
  AppendOffset(&out, t.offset_seconds());
  return out;
}

std::string FormatRFC3339Millis(const Instant& t) {
  std::string out;
  AppendDateTime(&out, t.Civil());
  out.push_back('.');
  // Truncates rather than rounds, so .123999 shows as .123 and never spills into the next second.
  AppendPadded(&out, t.Nanosecond() / 1'000'000, 3);
  AppendOffset(&out, t.offset_seconds());
  return out;
}

}  // namespace kelvo

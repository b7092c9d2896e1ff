/*
 * Turns a crontab text into bit sets and searches them for the next run time. ParseStandardCron
 * takes off a zone prefix, then either fills the sets from a descriptor or splits the text into
 * five fields, each passing through Field and Range to become a uint64_t with bit N set for value
 * N. Next walks days, hours and minutes in the schedule's zone, asking DayMatches about the days
 * of permitted months. An @every schedule bypasses the sets: a positive every_ sends Next down a
 * separate path.
 */
#include "gotime/cron.h"

#include <array>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gotext/go_duration.h"
#include "gotext/go_strconv.h"
#include "base/strview.h"
#include "gotime/zone_db.h"

namespace qv::gotime {

namespace {

// Marks a field given as "*" or "?" with no step above 1. Field values reach at most 59, so bit 63
// never collides with one; DayMatches needs the mark to tell an open day field from one that lists
// all its days.
constexpr uint64_t kStarBit = uint64_t{1} << 63;

// Both limits are inclusive; names is nullptr where a field takes numbers only.
struct Bounds {
  int64_t min, max;
  const std::array<std::string_view, 13>* names;  // by value; empty entries unused
};

// The index is the value, so the empty entry at 0 makes "jan" 1.
constexpr std::array<std::string_view, 13> kMonthNames = {
    "", "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
// Sunday is 0, which DayMatches must follow; a 7 is refused as above the maximum.
constexpr std::array<std::string_view, 13> kDowNames = {
    "sun", "mon", "tue", "wed", "thu", "fri", "sat", "", "", "", "", "", ""};

constexpr Bounds kMinutes{0, 59, nullptr};
constexpr Bounds kHours{0, 23, nullptr};
constexpr Bounds kDom{1, 31, nullptr};
constexpr Bounds kMonths{1, 12, &kMonthNames};
constexpr Bounds kDow{0, 6, &kDowNames};

// Bits(0, 59, 15) sets bits 0, 15, 30 and 45. The step must be positive or the loop would not end;
// Range refuses 0 and MustParseInt refuses negative numbers first.
uint64_t Bits(int64_t min, int64_t max, int64_t step) {
  uint64_t bits = 0;
  for (int64_t i = min; i <= max; i += step) bits |= uint64_t{1} << i;
  return bits;
}
uint64_t All(const Bounds& b) { return Bits(b.min, b.max, 1) | kStarBit; }

// Drops empty pieces, so "1,,2" gives "1" and "2".
std::vector<std::string_view> SplitNonEmpty(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Keeps empty pieces and so returns at least one, which lets Range index [0] without a check.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

// A run of whitespace counts as one separator, and leading or trailing whitespace adds no field.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && absl::ascii_isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !absl::ascii_isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

absl::StatusOr<int64_t> MustParseInt(std::string_view expr) {
  absl::StatusOr<int64_t> n = gotext::ParseInt(expr);
  if (!n.ok()) {
    std::string msg(n.status().message());
    // The old prefix is 16 characters long; the rest of the message is kept behind the new name.
    if (msg.rfind("strconv.ParseInt", 0) == 0) msg = "strconv.Atoi" + msg.substr(16);
    return absl::InvalidArgumentError(
        absl::StrFormat("failed to parse int from %s: %s", expr, msg));
  }
  if (*n < 0) {
    return absl::InvalidArgumentError(
        absl::StrFormat("negative number (%d) not allowed: %s", *n, expr));
  }
  return *n;
}

absl::StatusOr<int64_t> ParseIntOrName(std::string_view expr, const Bounds& b) {
  if (b.names != nullptr) {
    const std::string lower = absl::AsciiStrToLower(base::ToAbsl(expr));
    for (size_t i = 0; i < b.names->size(); ++i) {
      // Skipping empty entries keeps an empty piece from matching an unused slot and being taken
      // for a value.
      if (!(*b.names)[i].empty() && (*b.names)[i] == lower) return static_cast<int64_t>(i);
    }
  }
  return MustParseInt(expr);
}

// Turns one item of a comma list into its set. For minutes, "10-20/5" gives 10, 15 and 20, and
// "5/15" gives 5, 20, 35 and 50.
absl::StatusOr<uint64_t> Range(std::string_view expr, const Bounds& b) {
  const std::vector<std::string_view> range_and_step = Split(expr, '/');
  const std::vector<std::string_view> low_and_high = Split(range_and_step[0], '-');
  const bool single = low_and_high.size() == 1;
  int64_t start = 0, end = 0, step = 1;
  uint64_t extra = 0;
  if (low_and_high[0] == "*" || low_and_high[0] == "?") {
    start = b.min;
    end = b.max;
    extra = kStarBit;
  } else {
    absl::StatusOr<int64_t> s = ParseIntOrName(low_and_high[0], b);
    if (!s.ok()) return s.status();
    start = *s;
    if (low_and_high.size() == 1) {
      end = start;
    } else if (low_and_high.size() == 2) {
      absl::StatusOr<int64_t> e = ParseIntOrName(low_and_high[1], b);
      if (!e.ok()) return e.status();
      end = *e;
    } else {
      return absl::InvalidArgumentError(absl::StrFormat("too many hyphens: %s", expr));
    }
  }
  if (range_and_step.size() == 2) {
    absl::StatusOr<int64_t> s = MustParseInt(range_and_step[1]);
    if (!s.ok()) return s.status();
    step = *s;
    if (single) end = b.max;  // "N/STEP" runs from N to the maximum
    if (step > 1) extra = 0;
  } else if (range_and_step.size() > 2) {
    return absl::InvalidArgumentError(absl::StrFormat("too many slashes: %s", expr));
  }
  // The limits are checked before Bits, which shifts by these values.
  if (start < b.min) {
    return absl::InvalidArgumentError(
        absl::StrFormat("beginning of range (%d) below minimum (%d): %s", start, b.min, expr));
  }
  if (end > b.max) {
    return absl::InvalidArgumentError(
        absl::StrFormat("end of range (%d) above maximum (%d): %s", end, b.max, expr));
  }
  if (start > end) {
    return absl::InvalidArgumentError(
        absl::StrFormat("beginning of range (%d) beyond end of range (%d): %s", start, end, expr));
  }
  if (step == 0) {
    return absl::InvalidArgumentError(
        absl::StrFormat("step of range should be a positive number: %s", expr));
  }
  return Bits(start, end, step) | extra;
}

// Items are joined with OR, so overlaps and duplicates change nothing, and the star bit stays if
// one item carries it.
absl::StatusOr<uint64_t> Field(std::string_view field, const Bounds& b) {
  uint64_t bits = 0;
  for (std::string_view r : SplitNonEmpty(field, ',')) {
    absl::StatusOr<uint64_t> v = Range(r, b);
    if (!v.ok()) return v.status();
    bits |= *v;
  }
  return bits;
}

// An empty name passes and is read as UTC by ParseStandardCron.
bool ZoneNameIsSafe(std::string_view name) {
  if (name.find("..") != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  return name.empty() || (name[0] != '/' && name[0] != '\\');
}

bool Has(uint64_t bits, int i) { return (bits >> i) & 1; }

}  // namespace

bool CronSchedule::DayMatches(const absl::CivilDay& d) const {
  const bool dom = Has(dom_, d.day());
  int wd = 0;
  // Mapped by hand because absl::Weekday starts with Monday, while the bits count from Sunday as
  // 0.
  switch (absl::GetWeekday(d)) {
    case absl::Weekday::sunday:
      wd = 0;
      break;
    case absl::Weekday::monday:
      wd = 1;
      break;
    case absl::Weekday::tuesday:
      wd = 2;
      break;
    case absl::Weekday::wednesday:
      wd = 3;
      break;
    case absl::Weekday::thursday:
      wd = 4;
      break;
    case absl::Weekday::friday:
      wd = 5;
      break;
    case absl::Weekday::saturday:
      wd = 6;
      break;
  }
  const bool dow = Has(dow_, wd);
  // A star field has all its days set, so the AND leaves the decision to the other field. With "0
  // 0 13 * 5" neither carries the star bit, and both the 13th and Fridays match.
  if ((dom_ & kStarBit) || (dow_ & kStarBit)) return dom && dow;
  return dom || dow;
}

absl::Time CronSchedule::Next(absl::Time t) const {
  if (every_ > absl::ZeroDuration()) {
    const absl::Time second = absl::FromUnixSeconds(absl::ToUnixSeconds(t));
    // ToUnixSeconds floors; Go's Nanosecond() is the part past the second too.
    return second + every_;
  }
  const absl::CivilMinute start = absl::CivilMinute(zone_.At(t).cs) + 1;
  const absl::civil_year_t limit = start.year() + 5;
  for (absl::CivilDay day(start); day.year() <= limit; ++day) {
    if (!Has(month_, day.month())) {
      // Goes to the month's last day, from which the loop's ++day reaches the first of the next
      // month.
      day = absl::CivilDay(absl::CivilMonth(day) + 1) - 1;
      continue;
    }
    if (!DayMatches(day)) continue;
    const bool first_day = day == absl::CivilDay(start);
    for (int h = first_day ? start.hour() : 0; h < 24; ++h) {
      if (!Has(hour_, h)) continue;
      // Only the starting hour of the first day takes its minute from start; later hours must be
      // scanned from minute 0.
      const bool first_hour = first_day && h == start.hour();
      for (int m = first_hour ? start.minute() : 0; m < 60; ++m) {
        if (!Has(minute_, m)) continue;
        const absl::TimeZone::TimeInfo info =
            zone_.At(absl::CivilSecond(day.year(), day.month(), day.day(), h, m, 0));
        // A local time the clock jumps over does not exist, so a daily 02:30 run then waits for
        // the following day.
        if (info.kind == absl::TimeZone::TimeInfo::SKIPPED) continue;
        // For a repeated minute pre is the earlier instant and post the later one, tried only when
        // pre is not after t. For an ordinary minute the two are equal.
        if (info.pre > t) return info.pre;
        if (info.post > t) return info.post;
      }
    }
  }
  return absl::InfinitePast();
}

absl::StatusOr<CronSchedule> ParseStandardCron(std::string_view crontab, absl::TimeZone local) {
  if (crontab.empty()) return absl::InvalidArgumentError("empty crontab");
  CronSchedule s;
  s.zone_ = local;
  if (crontab.rfind("TZ=", 0) == 0 || crontab.rfind("CRON_TZ=", 0) == 0) {
    const size_t eq = crontab.find('=');
    size_t sp = crontab.find(' ');
    if (sp == std::string_view::npos) sp = crontab.size();
    // For "TZ=Asia/Tokyo 0 6 * * *" eq is 2 and sp is 13, so the name is the 10 characters from
    // index 3.
    const std::string_view name = crontab.substr(eq + 1, sp - eq - 1);
    if (!ZoneNameIsSafe(name)) {
      return absl::InvalidArgumentError(
          absl::StrFormat("provided bad location %s: time: invalid location name", name));
    }
    InstallZoneSource();  // a host without zone files still knows the zone
    // "Local" takes neither branch and leaves the caller's zone in place.
    if (name.empty() || name == "UTC") {
      s.zone_ = absl::UTCTimeZone();
    } else if (name != "Local" && !absl::LoadTimeZone(std::string(name), &s.zone_)) {
      return absl::InvalidArgumentError(
          absl::StrFormat("provided bad location %s: unknown time zone %s", name, name));
    }
    crontab = base::ToStd(absl::StripAsciiWhitespace(base::ToAbsl(crontab.substr(sp))));
    if (crontab.empty()) return absl::InvalidArgumentError("empty crontab");
  }
  if (crontab[0] == '@') {
    // With bit 0 for minute and hour and stars elsewhere, the defaults below already mean midnight
    // each day, so @daily and @midnight change nothing. For @weekly the same bit in dow_ stands
    // for Sunday.
    const uint64_t zero = 1;  // only bit 0
    s.minute_ = zero;
    s.hour_ = zero;
    s.dom_ = All(kDom);
    s.month_ = All(kMonths);
    s.dow_ = All(kDow);
    if (crontab == "@yearly" || crontab == "@annually") {
      s.dom_ = uint64_t{1} << 1;
      s.month_ = uint64_t{1} << 1;
    } else if (crontab == "@monthly") {
      s.dom_ = uint64_t{1} << 1;
    } else if (crontab == "@weekly") {
      s.dow_ = zero;
    } else if (crontab == "@daily" || crontab == "@midnight") {
    } else if (crontab == "@hourly") {
      s.hour_ = All(kHours);
    } else if (crontab.rfind("@every ", 0) == 0) {
      absl::StatusOr<absl::Duration> d = gotext::ParseDuration(crontab.substr(7));
      if (!d.ok()) {
        return absl::InvalidArgumentError(absl::StrFormat("failed to parse duration %s: %s",
                                                          crontab, base::ToStd(d.status().message())));
      }
      // At least one second, since Next takes a zero every_ for a field schedule. Fractions are
      // cut afterwards, so 2.7 seconds become 2.
      absl::Duration every = *d < absl::Seconds(1) ? absl::Seconds(1) : *d;
      s.every_ = absl::Trunc(every, absl::Seconds(1));
    } else {
      return absl::InvalidArgumentError(absl::StrFormat("unrecognized descriptor: %s", crontab));
    }
    return s;
  }
  const std::vector<std::string_view> fields = Fields(crontab);
  if (fields.size() != 5) {
    std::string joined;
    for (std::string_view f : fields) joined.append(joined.empty() ? "" : " ").append(f);
    return absl::InvalidArgumentError(
        absl::StrFormat("expected exactly 5 fields, found %d: [%s]", fields.size(), joined));
  }
  // Both arrays follow the order of the fields in the text, so entry i of one must belong to entry
  // i of the other.
  const Bounds* bounds[5] = {&kMinutes, &kHours, &kDom, &kMonths, &kDow};
  uint64_t* out[5] = {&s.minute_, &s.hour_, &s.dom_, &s.month_, &s.dow_};
  for (int i = 0; i < 5; ++i) {
    absl::StatusOr<uint64_t> bits = Field(fields[i], *bounds[i]);
    if (!bits.ok()) return bits.status();
    *out[i] = *bits;
  }
  return s;
}

}  // namespace qv::gotime

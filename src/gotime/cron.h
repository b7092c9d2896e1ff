#pragma once
// Cron schedules in the standard form: five fields (minute, hour, day of
// month, month, day of week), each a comma list of "*" or "?", N, N-M, with an
// optional "/STEP" ("N/STEP" is N up to the field's maximum), months and days
// of week also by their three-letter English names in any case; the
// descriptors @yearly @annually @monthly @weekly @daily @midnight @hourly and
// "@every DURATION"; an optional leading "TZ=ZONE " or "CRON_TZ=ZONE ". A
// seconds field is refused. Day of month and day of week combine as cron
// does: both must match when either is "*", otherwise either may.
//
// Errors carry the texts of the scheduling library users know, e.g.
//   expected exactly 5 fields, found 6: [0 */5 * * * *]
//   end of range (60) above maximum (59): 60
//   unrecognized descriptor: @often
//   provided bad location Mars/Base: unknown time zone Mars/Base
// Zone names that could leave the zone directory (a "..", a leading "/" or
// "\") are refused before any lookup.
//
// Next gives the first run strictly after t: a whole minute in the schedule's
// zone (the local zone given to the parser unless TZ= names one; a minute that
// a clock change skips never runs, a repeated one runs at its first
// occurrence), or for @every the time truncated to the second plus the period
// (whole seconds, at least one). absl::InfinitePast() when nothing matches
// within five years (such as "0 0 30 2 *").

#include <cstdint>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::gotime {

class CronSchedule {
 public:
  absl::Time Next(absl::Time t) const;

  // For @every: the period; zero for a field schedule.
  absl::Duration Every() const { return every_; }
  const absl::TimeZone& Zone() const { return zone_; }

 private:
  friend absl::StatusOr<CronSchedule> ParseStandardCron(std::string_view crontab,
                                                        absl::TimeZone local);
  bool DayMatches(const absl::CivilDay& d) const;

  uint64_t minute_ = 0, hour_ = 0, dom_ = 0, month_ = 0, dow_ = 0;
  absl::Duration every_;
  absl::TimeZone zone_;
};

absl::StatusOr<CronSchedule> ParseStandardCron(std::string_view crontab,
                                               absl::TimeZone local = absl::UTCTimeZone());

}  // namespace qv::gotime

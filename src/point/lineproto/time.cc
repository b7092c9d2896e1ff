#include "point/lineproto/time.h"

#include "absl/time/civil_time.h"
#include "point/lineproto/errors.h"

namespace qv::point::lineproto {
namespace {

// The product when it fits; refused products mark overflow. The two refused
// operands are the bounds of the point time range.
bool SafeSignedMult(int64_t a, int64_t b, int64_t* out) {
  if (a == 0 || b == 0 || a == 1 || b == 1) {
    *out = a * b;
    return true;
  }
  if (a == kMinTimeNanos || b == kMaxTimeNanos) return false;
  int64_t c;
  __builtin_mul_overflow(a, b, &c);  // wrapped product, checked below
  *out = c;
  return c / b == a;
}

}  // namespace

absl::Time ZeroInstant() {
  static const absl::Time zero =
      absl::FromCivil(absl::CivilSecond(1, 1, 1, 0, 0, 0), absl::UTCTimeZone());
  return zero;
}

int64_t GetPrecisionMultiplier(std::string_view precision) {
  if (precision == "u") return 1000;
  if (precision == "ms") return 1000000;
  if (precision == "s") return 1000000000;
  if (precision == "m") return 60000000000;
  if (precision == "h") return 3600000000000;
  return 1;
}

absl::StatusOr<Time> SafeCalcTime(int64_t timestamp, std::string_view precision) {
  int64_t nanos;
  if (!SafeSignedMult(timestamp, GetPrecisionMultiplier(precision), &nanos)) {
    return ErrTimeOutOfRange();
  }
  Time t = Time::FromUnixNanos(nanos);
  if (absl::Status s = CheckTime(t); !s.ok()) return s;
  return t;
}

absl::Status CheckTime(const Time& t) {
  static const absl::Time min = absl::FromUnixNanos(kMinTimeNanos);
  static const absl::Time max = absl::FromUnixNanos(kMaxTimeNanos);
  if (t.instant < min || t.instant > max) return ErrTimeOutOfRange();
  return absl::OkStatus();
}

Time TruncateToPrecision(const Time& t, std::string_view precision) {
  absl::Duration unit;
  if (precision == "u") {
    unit = absl::Microseconds(1);
  } else if (precision == "ms") {
    unit = absl::Milliseconds(1);
  } else if (precision == "s") {
    unit = absl::Seconds(1);
  } else if (precision == "m") {
    unit = absl::Minutes(1);
  } else if (precision == "h") {
    unit = absl::Hours(1);
  } else {
    return t;
  }
  // The zero time lies a whole number of hours before the Unix epoch, so
  // flooring against either gives the same instant.
  Time out = t;
  out.instant = absl::UnixEpoch() + absl::Floor(t.instant - absl::UnixEpoch(), unit);
  return out;
}

}  // namespace qv::point::lineproto

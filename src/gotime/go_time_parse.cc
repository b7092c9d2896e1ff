/*
 * Reads text under a Go layout and turns it into an instant. Parser::Run walks the layout with
 * layout::NextChunk, matches the literal text through Skip and lets Token store each value in a
 * field. Only when the whole text is consumed does it combine the fields, since AM/PM, the day of
 * the year and the zone may come in any order. The instant then follows from UTC, a numeric
 * offset, a zone name or the caller's zone, in that order of precedence. ParseTimeLayout and
 * TryParseTimeLayout differ only in whether error texts are built.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "absl/time/civil_time.h"
#include "gotime/go_layout_token.h"
#include "base/go_quote.h"
#include "gotime/go_time_layout.h"
#include "gotime/go_time_names.h"

namespace qv::gotime {
namespace {

using layout::IsDigitAt;
using layout::Std;

// Both separators are accepted whichever one the layout uses, so a layout with .000 also reads
// ,123.
bool IsSeparator(char c) { return c == '.' || c == ','; }

// One or two digits; exactly two when fixed.
std::optional<int> GetNum(std::string_view* s, bool fixed) {
  // On failure the view stays untouched, so the error can quote the text that did not fit.
  if (!IsDigitAt(*s, 0)) return std::nullopt;
  if (!IsDigitAt(*s, 1)) {
    if (fixed) return std::nullopt;
    const int v = (*s)[0] - '0';
    s->remove_prefix(1);
    return v;
  }
  const int v = ((*s)[0] - '0') * 10 + ((*s)[1] - '0');
  s->remove_prefix(2);
  return v;
}

// One to three digits; exactly three when fixed.
std::optional<int> GetNum3(std::string_view* s, bool fixed) {
  int v = 0;
  size_t i = 0;
  // At most three digits are taken: from 0451 it reads 45 and leaves the 1 for the next step.
  for (; i < 3 && IsDigitAt(*s, i); ++i) v = v * 10 + ((*s)[i] - '0');
  if (i == 0 || (fixed && i != 3)) return std::nullopt;
  s->remove_prefix(i);
  return v;
}

// A whole text as a signed decimal (the time package's atoi).
std::optional<int64_t> Atoi(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t x = 0;
  for (const char c : s) {
    // The bound is tested before multiplying, so x * 10 + 9 still fits in int64_t.
    if (c < '0' || c > '9' || x > (INT64_MAX - 9) / 10) return std::nullopt;
    x = x * 10 + (c - '0');
  }
  return neg ? -x : x;
}

// Case-insensitive prefix match against a list of names; the index found.
std::optional<int> Lookup(std::string_view* s, const std::string_view* names, int count,
                          size_t cut) {
  for (int i = 0; i < count; ++i) {
    // cut is 3 for short names such as Jan and npos for full names. The first name that matches
    // wins.
    const std::string_view name = names[i].substr(0, cut);
    if (s->size() < name.size()) continue;
    bool same = true;
    for (size_t j = 0; j < name.size() && same; ++j) {
      char a = (*s)[j];
      char b = name[j];
      if (a != b) {
        // Setting the bit that differs between upper and lower case folds letters; the range test
        // keeps other characters from matching by way of that bit.
        a |= 'a' - 'A';
        b |= 'a' - 'A';
        same = a == b && a >= 'a' && a <= 'z';
      }
    }
    if (same) {
      s->remove_prefix(name.size());
      return i;
    }
  }
  return std::nullopt;
}

// Skips the literal prefix; a blank matches any run of blanks.
bool Skip(std::string_view* value, std::string_view prefix) {
  auto cut_blanks = [](std::string_view* s) {
    while (!s->empty() && s->front() == ' ') s->remove_prefix(1);
  };
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // A blank in the layout needs at least one blank in the value, unless the value has ended.
      // Thus a single layout blank takes all three blanks of "   x", fails on "x" and passes on an
      // empty rest.
      if (!value->empty() && (*value)[0] != ' ') return false;
      cut_blanks(&prefix);
      cut_blanks(value);
      continue;
    }
    if (value->empty() || (*value)[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value->remove_prefix(1);
  }
  return true;
}

// Length of a signed hour offset (+3, -11) at the start of s, 0 if none.
size_t SignedOffsetLength(std::string_view s) {
  if (s.empty() || (s[0] != '-' && s[0] != '+')) return 0;
  size_t i = 1;
  uint64_t x = 0;
  while (IsDigitAt(s, i) && x <= 23) x = x * 10 + static_cast<uint64_t>(s[i++] - '0');
  // The digits are read as one number of hours up to 23. +11 gives length 3, while +24 and +0300
  // give 0, the latter because its third digit brings x to 30.
  if (i == 1 || x > 23) return 0;
  return i;
}

// Length of what looks like a zone abbreviation at the start of s, 0 if none.
size_t ZoneNameLength(std::string_view s) {
  if (s.size() < 3) return 0;
  // These names contain lower-case letters, so the count of capitals below would miss them.
  if (s.starts_with("ChST") || s.starts_with("MeST")) return 4;
  // The signed hours belong to the name: GMT+3 has length 5, a bare GMT 3.
  if (s.starts_with("GMT")) return 3 + SignedOffsetLength(s.substr(3));
  if (s[0] == '+' || s[0] == '-') return SignedOffsetLength(s);
  size_t upper = 0;
  while (upper < 6 && upper < s.size() && s[upper] >= 'A' && s[upper] <= 'Z') ++upper;
  // Counting goes up to six so that a longer run of capitals is rejected instead of being cut to
  // five. Names of four or five letters must end in T, like AEST, with WITA as the exception.
  switch (upper) {
    case 3:
      return 3;
    case 4:
      return s[3] == 'T' || s.starts_with("WITA") ? 4 : 0;
    case 5:
      return s[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

// The index of the first non-digit of s at or after i.
size_t DigitsEnd(std::string_view s, size_t i) {
  while (IsDigitAt(s, i)) ++i;
  return i;
}

// 2000 and 2024 are leap years, 1900 is not.
bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// month must be 1 to 12, as it indexes the table. Run ensures this: a numeric month outside the
// range has already ended the parse, and a missing one has been set to 1.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Holds the state of one parse. The layout, the value and the zone name are views, so the caller's
// text must outlive the object. Fields keep their defaults when the layout has no token for them,
// and Run starts by resetting only the two remaining-text views, so each parse needs a fresh
// Parser.
class Parser {
 public:
  // A quiet parser gives errors without text (for callers that try layouts).
  Parser(std::string_view layout, std::string_view value, bool quiet)
      : layout_(layout), value_(value), quiet_(quiet) {}

  absl::StatusOr<absl::Time> Run(absl::TimeZone tz);

 private:
  // Reads one token from the value; false when the value does not fit it.
  bool Token(const layout::Chunk& c);
  bool Offset(const layout::OffsetShape& shape);
  bool Fraction(size_t nbytes);

  absl::Status CannotParse(std::string_view value_elem, std::string_view layout_elem) const {
    if (quiet_) return absl::InvalidArgumentError("");
    return absl::InvalidArgumentError(
        "parsing time " + base::QuoteHexBytes(value_) + " as " + base::QuoteHexBytes(layout_) +
        ": cannot parse " + base::QuoteHexBytes(value_elem) + " as " + base::QuoteHexBytes(layout_elem));
  }
  // message follows the quoted value directly and therefore brings its own leading colon and
  // blank.
  absl::Status Failed(std::string_view message) const {
    if (quiet_) return absl::InvalidArgumentError("");
    return absl::InvalidArgumentError("parsing time " + base::QuoteHexBytes(value_) +
                                      std::string(message));
  }

  const std::string_view layout_;
  const std::string_view value_;
  const bool quiet_;
  std::string_view rest_;  // what is left of the value
  // Set when a token has the right form but its number is too large or small. Run tests it before
  // Token's result, so it takes precedence over the cannot-parse error.
  const char* range_error_ = nullptr;
  bool am_ = false;
  bool pm_ = false;
  int64_t year_ = 0;
  // -1 in month_, day_ and yday_ means not given. Run needs that to tell a missing field from a
  // bad zero and to compare the date with a day of the year.
  int month_ = -1;
  int day_ = -1;
  int yday_ = -1;
  int hour_ = 0;
  int minute_ = 0;
  int second_ = 0;
  int64_t nsec_ = 0;
  // Set by a Z offset or the name UTC; it overrides zone_offset_ and zone_name_.
  bool utc_ = false;
  // Seconds east of UTC. It is optional because an explicit zero offset must still win over the
  // caller's zone.
  std::optional<int> zone_offset_;
  std::string_view zone_name_;
  std::string_view layout_rest_;  // the layout after the current token
};

// Each shape has fixed positions counted from the sign: in +05:30 the hours start at 1 and the
// minutes at 4. Checking the size and colons first keeps those reads inside the text.
bool Parser::Offset(const layout::OffsetShape& shape) {
  std::string_view& v = rest_;
  if (shape.iso && !shape.seconds && !v.empty() && v[0] == 'Z') {
    v.remove_prefix(1);
    utc_ = true;
    return true;
  }
  // Parts that the shape leaves out stay "00" and so read as zero below.
  std::string_view hh, mm = "00", ss = "00";
  size_t len;
  if (shape.colon && !shape.seconds) {
    if (v.size() < 6 || v[3] != ':') return false;
    hh = v.substr(1, 2), mm = v.substr(4, 2), len = 6;
  } else if (shape.short_form) {
    if (v.size() < 3) return false;
    hh = v.substr(1, 2), len = 3;
  } else if (shape.colon) {
    if (v.size() < 9 || v[3] != ':' || v[6] != ':') return false;
    hh = v.substr(1, 2), mm = v.substr(4, 2), ss = v.substr(7, 2), len = 9;
  } else if (shape.seconds) {
    if (v.size() < 7) return false;
    hh = v.substr(1, 2), mm = v.substr(3, 2), ss = v.substr(5, 2), len = 7;
  } else {
    if (v.size() < 5) return false;
    hh = v.substr(1, 2), mm = v.substr(3, 2), len = 5;
  }
  const char sign = v[0];
  v.remove_prefix(len);
  const std::optional<int> h = GetNum(&hh, true);
  const std::optional<int> m = GetNum(&mm, true);
  const std::optional<int> s = GetNum(&ss, true);
  if (!h || !m || !s || (sign != '+' && sign != '-')) return false;
  // -03:30 gives (3 * 60 + 30) * 60 = 12600, stored as -12600.
  const int offset = (*h * 60 + *m) * 60 + *s;
  zone_offset_ = sign == '-' ? -offset : offset;
  return true;
}

// Reads a fraction of nbytes, separator included, into nsec_; digits past the
// ninth are dropped.
bool Parser::Fraction(size_t nbytes) {
  // nbytes must be at least 1 and no more than what is left; the callers check this before the
  // call.
  const std::string_view f = rest_.substr(0, nbytes);
  rest_.remove_prefix(nbytes);
  if (!IsSeparator(f[0])) return false;
  // Ten characters are the separator and nine digits, the full precision of nsec_.
  const size_t used = std::min<size_t>(nbytes, 10);
  std::optional<int64_t> ns = Atoi(f.substr(1, used - 1));
  if (!ns) return false;
  // Atoi takes a sign, so .-5 under a two-digit fraction arrives here as -5.
  if (*ns < 0) {
    range_error_ = "fractional second";
    return true;
  }
  // Scales a short fraction to nanoseconds: .25 has used = 3, so 25 is multiplied by ten seven
  // times and becomes 250000000.
  for (size_t i = used; i < 10; ++i) *ns *= 10;
  nsec_ = *ns;
  return true;
}

bool Parser::Token(const layout::Chunk& c) {
  std::string_view& v = rest_;
  std::optional<int> num;
  switch (c.std) {
    case Std::kNone:
      return true;
    case Std::kYear: {
      if (v.size() < 2) return false;
      const std::optional<int64_t> y = Atoi(v.substr(0, 2));
      v.remove_prefix(2);
      if (!y) return false;
      // Two-digit years split at 69: 69 becomes 1969 and 68 becomes 2068.
      year_ = *y >= 69 ? *y + 1900 : *y + 2000;
      return true;
    }
    case Std::kLongYear: {
      // Requiring a digit first excludes the sign that Atoi would accept.
      if (v.size() < 4 || !IsDigitAt(v, 0)) return false;
      const std::optional<int64_t> y = Atoi(v.substr(0, 4));
      v.remove_prefix(4);
      if (!y) return false;
      year_ = *y;
      return true;
    }
    case Std::kMonth:
    case Std::kLongMonth:
      num = Lookup(&v, kLongMonthNames, 12, c.std == Std::kMonth ? 3 : std::string_view::npos);
      if (num) month_ = *num + 1;
      return num.has_value();
    case Std::kNumMonth:
    case Std::kZeroMonth:
      num = GetNum(&v, c.std == Std::kZeroMonth);
      if (!num) return false;
      month_ = *num;
      // Returning true with range_error_ set makes Run report the month as out of range instead of
      // text that cannot be parsed.
      if (month_ <= 0 || month_ > 12) range_error_ = "month";
      return true;
    case Std::kWeekDay:
    case Std::kLongWeekDay:
      // Checked for shape only; the date decides the day.
      return Lookup(&v, kLongDayNames, 7, c.std == Std::kWeekDay ? 3 : std::string_view::npos)
          .has_value();
    case Std::kDay:
    case Std::kUnderDay:
    case Std::kZeroDay:
      // The blank is optional and only one is taken, so " 7", "7" and "17" all fit _2.
      if (c.std == Std::kUnderDay && !v.empty() && v[0] == ' ') v.remove_prefix(1);
      num = GetNum(&v, c.std == Std::kZeroDay);
      // No range check here: the month and year that limit the day may come later in the layout,
      // so Run checks it at the end.
      if (num) day_ = *num;
      return num.has_value();
    case Std::kUnderYearDay:
    case Std::kZeroYearDay:
      // Up to two padding blanks are dropped, which covers "  7" and " 45".
      for (int i = 0; i < 2; ++i) {
        if (c.std == Std::kUnderYearDay && !v.empty() && v[0] == ' ') v.remove_prefix(1);
      }
      num = GetNum3(&v, c.std == Std::kZeroYearDay);
      if (num) yday_ = *num;
      return num.has_value();
    case Std::kHour:
      // A single digit is accepted even though formatting pads this token to two, so 7:04 can be
      // read with 15:04.
      num = GetNum(&v, false);
      if (!num) return false;
      hour_ = *num;
      if (hour_ >= 24) range_error_ = "hour";
      return true;
    case Std::kHour12:
    case Std::kZeroHour12:
      num = GetNum(&v, c.std == Std::kZeroHour12);
      if (!num) return false;
      hour_ = *num;
      if (hour_ > 12) range_error_ = "hour";
      return true;
    case Std::kMinute:
    case Std::kZeroMinute:
      num = GetNum(&v, c.std == Std::kZeroMinute);
      if (!num) return false;
      minute_ = *num;
      if (minute_ >= 60) range_error_ = "minute";
      return true;
    case Std::kSecond:
    case Std::kZeroSecond: {
      num = GetNum(&v, c.std == Std::kZeroSecond);
      if (!num) return false;
      second_ = *num;
      if (second_ >= 60) {
        range_error_ = "second";
        return true;
      }
      // A fraction in the text that the layout does not mention is read too.
      if (v.size() >= 2 && IsSeparator(v[0]) && IsDigitAt(v, 1)) {
        // When the next token is a fraction, it must find its digits still in place. Otherwise
        // they are read here, so 05.25 under the layout 05 sets nsec_ to 250000000.
        const Std next = layout::NextChunk(layout_rest_).std;
        if (next == Std::kFracSecond0 || next == Std::kFracSecond9) return true;
        return Fraction(DigitsEnd(v, 2));
      }
      return true;
    }
    case Std::kPM:
    case Std::kpm: {
      if (v.size() < 2) return false;
      const std::string_view p = v.substr(0, 2);
      v.remove_prefix(2);
      const bool upper = c.std == Std::kPM;
      // The case has to match the token: PM does not accept pm.
      pm_ = p == (upper ? "PM" : "pm");
      am_ = p == (upper ? "AM" : "am");
      return pm_ || am_;
    }
    case Std::kOffset:
      return Offset(c.offset);
    case Std::kTZ: {
      // Tested first because ZoneNameLength would take UTC as an ordinary three-letter name and
      // leave utc_ unset.
      if (v.starts_with("UTC")) {
        utc_ = true;
        v.remove_prefix(3);
        return true;
      }
      const size_t n = ZoneNameLength(v);
      if (n == 0) return false;
      zone_name_ = v.substr(0, n);
      v.remove_prefix(n);
      return true;
    }
    case Std::kFracSecond0: {
      // Exactly frac_digits characters follow the separator; further digits are left over and must
      // match what comes next in the layout.
      const size_t n = 1 + static_cast<size_t>(c.frac_digits);
      if (v.size() < n) return false;
      return Fraction(n);
    }
    case Std::kFracSecond9: {
      // The fraction may be missing, and when present it may have more digits than the layout
      // shows: .999 also reads .123456.
      if (v.size() < 2 || !IsSeparator(v[0]) || !IsDigitAt(v, 1)) return true;  // omitted
      return Fraction(DigitsEnd(v, 1));
    }
  }
  return false;
}

absl::StatusOr<absl::Time> Parser::Run(absl::TimeZone tz) {
  rest_ = value_;
  layout_rest_ = layout_;
  while (true) {
    const layout::Chunk c = layout::NextChunk(layout_rest_);
    // Literal text is matched before the end test, so text after the last token must match too.
    if (!Skip(&rest_, c.prefix)) return CannotParse(rest_, c.prefix);
    if (c.std == Std::kNone) {
      if (!rest_.empty()) return Failed(": extra text: " + base::QuoteHexBytes(rest_));
      break;
    }
    layout_rest_ = c.suffix;
    const bool ok = Token(c);
    if (range_error_ != nullptr) return Failed(": " + std::string(range_error_) + " out of range");
    if (!ok) return CannotParse(rest_, c.token);
  }
  // 12 PM stays 12, 12 AM becomes 0 and 3 PM becomes 15. This waits until the loop is over because
  // the marker may stand before the hour.
  if (pm_ && hour_ < 12) {
    hour_ += 12;
  } else if (am_ && hour_ == 12) {
    hour_ = 0;
  }
  if (yday_ >= 0) {
    int m = 0;
    int d = 0;
    int yday = yday_;
    // In a leap year day 60 is 29 February. Later days move down by one so that the table for
    // ordinary years fits: day 61 of 2024 becomes 60, which is 1 March.
    if (IsLeap(year_)) {
      if (yday == 31 + 29) {
        m = 2;
        d = 29;
      } else if (yday > 31 + 29) {
        --yday;
      }
    }
    if (yday < 1 || yday > 365) return Failed(": day-of-year out of range");
    if (m == 0) {
      static constexpr int kDaysBefore[] = {0,   31,  59,  90,  120, 151, 181,
                                            212, 243, 273, 304, 334, 365};
      // No month is longer than 31 days, so the estimate is either right or one too low. Day 60
      // gives m = 2; as 59 days precede March, m becomes 3 and d becomes 1.
      m = (yday - 1) / 31 + 1;
      if (kDaysBefore[m] < yday) ++m;
      d = yday - kDaysBefore[m - 1];
    }
    // A month or day that was also given must agree with the day of the year.
    if (month_ >= 0 && month_ != m) return Failed(": day-of-year does not match month");
    if (day_ >= 0 && day_ != d) return Failed(": day-of-year does not match day");
    month_ = m;
    day_ = d;
  } else {
    if (month_ < 0) month_ = 1;
    if (day_ < 0) day_ = 1;
  }
  // This has to come before CivilSecond is built, which would silently carry 30 February over into
  // March.
  if (day_ < 1 || day_ > DaysIn(month_, year_)) return Failed(": day out of range");

  const absl::CivilSecond cs(year_, month_, day_, hour_, minute_, second_);
  const absl::Duration frac = absl::Nanoseconds(nsec_);
  const absl::Time as_utc = absl::FromCivil(cs, absl::UTCTimeZone()) + frac;
  if (utc_) return as_utc;
  // Offsets count east of UTC, so they are subtracted: 07:00 at -04:00 is 11:00 UTC.
  if (zone_offset_) return as_utc - absl::Seconds(*zone_offset_);
  if (!zone_name_.empty()) {
    // A name that tz uses at that wall time takes tz's offset (in an overlap,
    // the offset that goes with the name); for any other the wall time is
    // read as UTC (even for GMT+3), as Go does.
    const absl::TimeZone::TimeInfo ti = tz.At(cs);
    // In New York 01:30 on 5 November 2023 occurs twice; EDT matches pre and EST matches post.
    for (const absl::Time candidate : {ti.pre, ti.post}) {
      if (zone_name_ == tz.At(candidate).zone_abbr) return candidate + frac;
    }
    return as_utc;
  }
  return FromCivilLikeGo(cs, tz) + frac;
}

}  // namespace

absl::Time FromCivilLikeGo(absl::CivilSecond cs, absl::TimeZone tz) {
  // The offset in effect at the wall time read as UTC, corrected once when
  // the instant it gives lies in another period.
  const absl::Time wall = absl::FromCivil(cs, absl::UTCTimeZone());
  // For 03:30 in New York on 12 March 2023 the guess is -5 hours, because 03:30 UTC is before the
  // change. That leads to 08:30 UTC, where -4 hours applies, so the result is 07:30 UTC.
  const int guess = tz.At(wall).offset;
  return wall - absl::Seconds(tz.At(wall - absl::Seconds(guess)).offset);
}

absl::StatusOr<absl::Time> ParseTimeLayout(std::string_view layout, std::string_view value,
                                           absl::TimeZone tz) {
  return Parser(layout, value, false).Run(tz);
}

std::optional<absl::Time> TryParseTimeLayout(std::string_view layout, std::string_view value,
                                             absl::TimeZone tz) {
  // The quiet parser leaves the message empty, which is enough here because the status is dropped.
  auto t = Parser(layout, value, true).Run(tz);
  if (!t.ok()) return std::nullopt;
  return *t;
}

}  // namespace qv::gotime

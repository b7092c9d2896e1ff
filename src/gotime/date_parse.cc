/*
 * Turns a text into an instant by recognising the shape of its date. ParseAnyDate trims blanks,
 * limits the length and hands the rest to a one-use DateScanner, whose Run picks a reader from the
 * first digits or letters and the character after them. The readers move one shared cursor and
 * fill shared date fields without checking most ranges; Run does that once at the end, when year,
 * AM/PM and zone are all known. A numeric offset is applied first, then a UTC name, then an
 * abbreviation, then the caller's zone. Failure at any stage ends in the same error, which quotes
 * the start of the text.
 */
#include "gotime/date_parse.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/civil_time.h"
#include "base/go_quote.h"
#include "gotime/go_time_layout.h"
#include "gotime/go_time_names.h"
#include "base/strview.h"

namespace qv::gotime {
namespace date_parse_internal {
namespace {

// Counted in bytes, after the outer blanks are trimmed.
constexpr size_t kMaxText = 256;
constexpr size_t kQuotedText = 64;

// Spelled as UTF-8 bytes so that matching does not depend on the compiler's character set. None of
// these bytes is an ASCII digit, so a digit run ends right before them.
constexpr std::string_view kYearChar = "\xE5\xB9\xB4";    // 年
constexpr std::string_view kMonthChar = "\xE6\x9C\x88";   // 月
constexpr std::string_view kDayChar = "\xE6\x97\xA5";     // 日
constexpr std::string_view kHourChar = "\xE6\x97\xB6";    // 时
constexpr std::string_view kMinuteChar = "\xE5\x88\x86";  // 分
constexpr std::string_view kSecondChar = "\xE7\xA7\x92";  // 秒

bool SameLetters(std::string_view a, std::string_view b) {
  return absl::EqualsIgnoreCase(base::ToAbsl(a), base::ToAbsl(b));
}

// Plain range tests, since std::isdigit is undefined for negative char values, which the UTF-8
// bytes above can be.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int64_t TwoDigitYear(int64_t y) { return y >= 69 ? 1900 + y : 2000 + y; }

bool IsLeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must be 1 to 12, as it indexes the table unchecked; Run tests it first in the same
// condition.
int MonthDays(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// 1-12 for an English month name, full or of three or four letters ("Sept").
int MonthByName(std::string_view word) {
  // Returns 0 for no match, which the callers take as failure.
  if (word.size() < 3) return 0;
  for (int m = 0; m < 12; ++m) {
    const std::string_view full = kLongMonthNames[m];
    if (word.size() > full.size()) continue;
    // Index 8 is September, the one month that also has a four-letter short form. Other lengths
    // are skipped, so "Janu" is no month.
    if (word.size() != full.size() && word.size() != 3 && !(m == 8 && word.size() == 4)) continue;
    if (SameLetters(word, full.substr(0, word.size()))) return m + 1;
  }
  return 0;
}

bool IsWeekdayName(std::string_view word) {
  if (word.size() < 3) return false;
  for (std::string_view full : kLongDayNames) {
    if (word.size() != 3 && word.size() != full.size()) continue;
    if (SameLetters(word, full.substr(0, word.size()))) return true;
  }
  return false;
}

// A cursor over borrowed text plus the fields read so far. Fields start at 1 January, midnight, so
// parts the text leaves out need no handling, while year_ starts at -1 to mean "not seen yet". A
// reader that returns false may leave the cursor and fields half changed, so Run gives up then and
// does not try another shape. Use one scanner per text.
class DateScanner {
 public:
  DateScanner(std::string_view s, int64_t default_year) : s_(s), default_year_(default_year) {}

  std::optional<absl::Time> Run(absl::TimeZone zone);

 private:
  // Gives NUL past the end, which is neither digit, letter nor separator, so callers can look
  // ahead without testing the length.
  char At(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  bool Done() const { return i_ >= s_.size(); }
  // Moves the cursor only on a full match, so optional parts can be tried and the result ignored.
  bool Eat(std::string_view lit) {
    if (s_.substr(i_).substr(0, lit.size()) != lit) return false;
    i_ += lit.size();
    return true;
  }
  void SkipBlanks() {
    while (At() == ' ' || At() == '\t') ++i_;
  }
  size_t DigitCount() const {
    size_t n = 0;
    while (IsDigit(At(n))) ++n;
    return n;
  }
  size_t AlphaCount() const {
    size_t n = 0;
    while (IsAlpha(At(n))) ++n;
    return n;
  }
  // Reads n digits (n <= 18).
  int64_t Number(size_t n) {
    // Does not test the characters; callers have counted the digits first. Eighteen digits stay
    // below 10^18, which fits int64_t.
    int64_t v = 0;
    for (size_t k = 0; k < n; ++k) v = v * 10 + (s_[i_ + k] - '0');
    i_ += n;
    return v;
  }
  // One or two digits.
  std::optional<int> SmallNumber() {
    // Counts the whole run of digits, so "123" is refused and not read as 12 with a 3 left over.
    const size_t n = DigitCount();
    if (n < 1 || n > 2) return std::nullopt;
    return static_cast<int>(Number(n));
  }
  std::string_view Word() {
    const size_t n = AlphaCount();
    const std::string_view w = s_.substr(i_, n);
    i_ += n;
    return w;
  }
  bool Year();  // two or four digits

  bool AllDigits(absl::Time* out);
  bool YearFirst();
  bool NumericMonthFirst(char sep);
  bool DayFirstName(char sep);
  bool MonthNameFirst();
  bool Chinese();
  bool Time();
  bool Fraction();
  bool Rest();
  bool Offset();

  std::string_view s_;
  const int64_t default_year_;
  size_t i_ = 0;
  int64_t year_ = -1;
  int month_ = 1;
  int day_ = 1;
  int hour_ = 0;
  int minute_ = 0;
  int second_ = 0;
  int64_t nanos_ = 0;
  int half_ = 0;  // 1 AM, 2 PM
  bool utc_ = false;
  std::optional<int> offset_;  // seconds east of UTC
  std::string_view abbr_;
};

bool DateScanner::Year() {
  const size_t n = DigitCount();
  if (n == 4) {
    year_ = Number(4);
    return true;
  }
  if (n == 2) {
    year_ = TwoDigitYear(Number(2));
    return true;
  }
  return false;
}

// Has three outcomes for Run to tell apart: true with *out set for Unix times, false with year_
// filled in for calendar digits, and false with year_ still negative for a text to refuse.
bool DateScanner::AllDigits(absl::Time* out) {
  const size_t n = s_.size();
  switch (n) {
    case 10:
      *out = absl::FromUnixSeconds(Number(10));
      return true;
    case 13:
      *out = absl::FromUnixMillis(Number(13));
      return true;
    case 16:
      *out = absl::FromUnixMicros(Number(16));
      return true;
    case 19: {
      const int64_t high = Number(18);
      const int last = s_[18] - '0';
      // Tests for overflow before multiplying. The largest int64_t is 9223372036854775807: with
      // last digit 7 the limit for high is 922337203685477580, which passes, and with last digit 8
      // it is one less, so that number is refused.
      if (high > (INT64_MAX - last) / 10) return false;
      *out = absl::FromUnixNanos(high * 10 + last);
      return true;
    }
    case 4:
    case 8:
    case 12:
    case 14:
      year_ = Number(4);
      // Longer forms extend shorter ones: "201407221052" gives 2014, 07, 22 and then 10:52. The
      // fields still go through the range checks in Run.
      if (n >= 8) {
        month_ = static_cast<int>(Number(2));
        day_ = static_cast<int>(Number(2));
      }
      if (n >= 12) {
        hour_ = static_cast<int>(Number(2));
        minute_ = static_cast<int>(Number(2));
      }
      if (n == 14) second_ = static_cast<int>(Number(2));
      return false;
    default:
      year_ = -1;
      return false;
  }
}

// yyyy-mm[-dd], with one separator throughout; the month may be a name.
bool DateScanner::YearFirst() {
  // Run has already seen four digits and a separator here, so both are taken unchecked.
  year_ = Number(4);
  const char sep = At();
  ++i_;
  if (IsAlpha(At())) {
    month_ = MonthByName(Word());
    if (month_ == 0) return false;
  } else if (auto m = SmallNumber()) {
    month_ = *m;
  } else {
    return false;
  }
  // The day is optional: "2014-04" keeps day 1. With a different separator the cursor stays where
  // it is, so "2014-04/05" is refused later, in Rest.
  if (At() != sep || !IsDigit(At(1))) return true;
  ++i_;
  const auto d = SmallNumber();
  if (!d) return false;
  day_ = *d;
  return true;
}

// mm sep dd sep yy[yy]
bool DateScanner::NumericMonthFirst(char sep) {
  // Month and day are not swapped when the first number is too large: "31.3.2014" gives month 31,
  // which Run refuses.
  month_ = static_cast<int>(Number(DigitCount()));
  if (!Eat(std::string_view(&sep, 1))) return false;
  const auto d = SmallNumber();
  if (!d || !Eat(std::string_view(&sep, 1))) return false;
  day_ = *d;
  return Year();
}

// dd sep Mon sep yyyy: "02-Jan-2006", "27/Feb/2021", "4 Jan 2018".
bool DateScanner::DayFirstName(char sep) {
  day_ = static_cast<int>(Number(DigitCount()));
  // Blanks may repeat between the parts, but any other separator must appear exactly once.
  if (sep == ' ') {
    SkipBlanks();
  } else if (!Eat(std::string_view(&sep, 1))) {
    return false;
  }
  month_ = MonthByName(Word());
  if (month_ == 0) return false;
  Eat(".");
  if (sep == ' ') {
    SkipBlanks();
  } else if (!Eat(std::string_view(&sep, 1))) {
    return false;
  }
  return Year();
}

// Mon[.] d[st|nd|rd|th][,] [yyyy | time ... yyyy]
bool DateScanner::MonthNameFirst() {
  month_ = MonthByName(Word());
  if (month_ == 0) return false;
  Eat(".");
  if (!Eat("-")) SkipBlanks();
  const auto d = SmallNumber();
  if (!d) return false;
  day_ = *d;
  for (std::string_view suffix : {"st", "nd", "rd", "th"}) {
    if (Eat(suffix)) break;
  }
  Eat(",");
  if (!Eat("-")) SkipBlanks();
  // A year unless a time follows at once (the year then comes after it).
  const size_t n = DigitCount();
  // In "Jan 2 15:04:05 MST 2006" the digits after the day are 15 with a colon behind them, so
  // year_ stays -1 and Rest picks up 2006. In "oct. 7, 70" no colon follows, so 70 becomes 1970.
  if ((n == 4 || n == 2) && At(n) != ':') return Year();
  return true;
}

// yyyy年m月d日, then an optional h时m分s秒.
bool DateScanner::Chinese() {
  year_ = Number(4);
  if (!Eat(kYearChar)) return false;
  const auto m = SmallNumber();
  if (!m || !Eat(kMonthChar)) return false;
  month_ = *m;
  const auto d = SmallNumber();
  if (!d) return true;
  day_ = *d;
  if (!Eat(kDayChar)) return false;
  SkipBlanks();
  // A number not followed by the hour sign belongs to a plain time such as "19:17:22". The cursor
  // goes back to it so that Run can read it with Time.
  const size_t start = i_;
  const auto h = SmallNumber();
  if (!h || !Eat(kHourChar)) {
    i_ = start;
    return true;
  }
  hour_ = *h;
  // Minutes and seconds may be missing, but a number that is there must have its sign after it.
  if (const auto mi = SmallNumber()) {
    minute_ = *mi;
    if (!Eat(kMinuteChar)) return false;
    if (const auto sec = SmallNumber()) {
      second_ = *sec;
      if (!Eat(kSecondChar)) return false;
    }
  }
  return true;
}

bool DateScanner::Fraction() {
  const size_t n = DigitCount();
  if (n == 0) return false;
  int64_t v = 0;
  // Pads or cuts to nine digits: "5" becomes 500000000 and "1234567891" becomes 123456789. The
  // cursor then skips the whole run, dropped digits included.
  for (size_t k = 0; k < 9; ++k) v = v * 10 + (k < n ? s_[i_ + k] - '0' : 0);
  nanos_ = v;
  i_ += n;
  return true;
}

// h:mm[:ss][.frac]
bool DateScanner::Time() {
  const auto h = SmallNumber();
  if (!h || !Eat(":")) return false;
  hour_ = *h;
  const auto m = SmallNumber();
  if (!m) return false;
  minute_ = *m;
  // The colon is taken only when a digit follows; otherwise it is left for Rest, which refuses it.
  if (At() == ':' && IsDigit(At(1))) {
    ++i_;
    const auto sec = SmallNumber();
    if (!sec) return false;
    second_ = *sec;
    if ((At() == '.' || At() == ',') && IsDigit(At(1))) {
      ++i_;
      return Fraction();
    }
  }
  return true;
}

// +hh, +h, +hhmm, +hh:mm
bool DateScanner::Offset() {
  const bool negative = At() == '-';
  ++i_;
  const size_t n = DigitCount();
  int hours = 0;
  int minutes = 0;
  if (n == 4) {
    hours = static_cast<int>(Number(2));
    minutes = static_cast<int>(Number(2));
  } else if (n == 1 || n == 2) {
    hours = static_cast<int>(Number(n));
    if (At() == ':' && DigitCount() == 0 && IsDigit(At(1)) && IsDigit(At(2))) {
      ++i_;
      minutes = static_cast<int>(Number(2));
    }
  } else {
    return false;
  }
  // Checked here because Run sees only the total in seconds. "+0530" gives (5 * 60 + 30) * 60 =
  // 19800.
  if (hours > 23 || minutes > 59) return false;
  const int seconds = (hours * 60 + minutes) * 60;
  offset_ = negative ? -seconds : seconds;
  return true;
}

// What may follow the date and time: AM/PM, zones, a comment, the year.
bool DateScanner::Rest() {
  // Each turn consumes at least one character or returns, so the loop ends. The parts may come in
  // any order, which lets the year stand after the zone.
  while (true) {
    SkipBlanks();
    if (Done()) return true;
    const char c = At();
    if (c == '+' || c == '-') {
      if (!IsDigit(At(1)) || !Offset()) return false;
      continue;
    }
    // A comment is skipped unread, up to the first closing parenthesis, so "(CEST)" has no effect
    // on the instant.
    if (c == '(') {
      const size_t close = s_.find(')', i_);
      if (close == std::string_view::npos) return false;
      i_ = close + 1;
      continue;
    }
    if (IsDigit(c)) {
      // Only a text still without a year may have one here, and only with four digits.
      if (year_ >= 0 || DigitCount() != 4) return false;
      year_ = Number(4);
      continue;
    }
    if (!IsAlpha(c)) return false;
    const std::string_view w = Word();
    // Must come before the abbreviation test, which would otherwise take "PM" for a zone of two
    // capitals. The UTC names come before it for a like reason: they must not depend on the
    // caller's zone.
    if (SameLetters(w, "am") || SameLetters(w, "pm")) {
      if (half_ != 0) return false;
      half_ = SameLetters(w, "am") ? 1 : 2;
    } else if (w == "Z" || w == "UTC" || w == "GMT" || w == "UT") {
      utc_ = true;
    } else if (w.size() >= 2 && w.size() <= 5 &&
               std::all_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) &&
               abbr_.empty()) {
      abbr_ = w;
    } else {
      return false;
    }
  }
}

std::optional<absl::Time> DateScanner::Run(absl::TimeZone zone) {
  if (DigitCount() == s_.size()) {
    absl::Time t;
    if (AllDigits(&t)) return t;
    if (year_ < 0) return std::nullopt;
  } else {
    if (IsAlpha(At())) {
      const size_t save = i_;
      if (IsWeekdayName(Word())) {
        Eat(",");
        SkipBlanks();
      } else {
        // The word was not a weekday, so it goes back to be read as a month name.
        i_ = save;
      }
    }
    bool date_ok = false;
    const size_t n = DigitCount();
    const char after = At(n);
    if (IsAlpha(At())) {
      date_ok = MonthNameFirst();
    } else if (n == 4 && s_.substr(i_ + n).starts_with(kYearChar)) {
      date_ok = Chinese();
    } else if (n == 4 && (after == '-' || after == '/' || after == '.' || after == ':')) {
      date_ok = YearFirst();
    } else if (n == 4 || n == 8) {
      // A bare year or yyyymmdd before a time.
      date_ok = true;
      year_ = Number(4);
      if (n == 8) {
        month_ = static_cast<int>(Number(2));
        day_ = static_cast<int>(Number(2));
      }
    } else if ((n == 1 || n == 2) &&
               (after == '/' || after == '.' || after == '-' || after == ' ')) {
      // Finds the first character after the separator. A letter there means a month name, as in "4
      // Jan 2018"; otherwise the text is month first, which a blank cannot separate.
      size_t k = n + 1;
      while (after == ' ' && At(k) == ' ') ++k;
      date_ok = IsAlpha(At(k)) ? DayFirstName(after) : after != ' ' && NumericMonthFirst(after);
    }
    if (!date_ok) return std::nullopt;
    // The time: after "T", blanks, "," or the ":" of access logs.
    const size_t before_time = i_;
    if (!Eat("T") && !Eat(":")) {
      Eat(",");
      SkipBlanks();
    }
    const size_t digits = DigitCount();
    if ((digits == 1 || digits == 2) && At(digits) == ':') {
      if (!Time()) return std::nullopt;
    } else {
      // No time follows, so the separators are given back and Rest judges them. "2014-04-26," is
      // refused this way, since Rest accepts no comma.
      i_ = before_time;
    }
    if (!Rest()) return std::nullopt;
    if (year_ < 0) year_ = default_year_;  // "Feb 27 14:14:20" of syslog
    if (year_ < 0) return std::nullopt;
  }
  if (half_ != 0) {
    // AM and PM need an hour from 1 to 12, which also refuses them when no time was read, as hour_
    // is then 0. 12 AM becomes 0, 12 PM stays 12 and 5 PM becomes 17.
    if (hour_ < 1 || hour_ > 12) return std::nullopt;
    if (half_ == 2 && hour_ < 12) hour_ += 12;
    if (half_ == 1 && hour_ == 12) hour_ = 0;
  }
  // Has to come before CivilSecond, which would quietly turn 30 February into a day in March. The
  // month is tested before MonthDays uses it as an index.
  if (month_ < 1 || month_ > 12 || day_ < 1 || day_ > MonthDays(month_, year_) || hour_ > 23 ||
      minute_ > 59 || second_ > 59) {
    return std::nullopt;
  }
  const absl::CivilSecond cs(year_, month_, day_, hour_, minute_, second_);
  const absl::Duration frac = absl::Nanoseconds(nanos_);
  // The fields read as if they were UTC. An offset is then subtracted: 13:13:43 +0800 is 05:13:43
  // UTC.
  const absl::Time as_utc = absl::FromCivil(cs, absl::UTCTimeZone()) + frac;
  if (offset_) return as_utc - absl::Seconds(*offset_);
  if (utc_) return as_utc;
  if (abbr_.empty()) return FromCivilLikeGo(cs, zone) + frac;
  const absl::TimeZone::TimeInfo ti = zone.At(cs);
  // pre and post differ only when the local time is repeated or skipped by a clock change. In the
  // repeated autumn hour in New York, "EDT" selects the first pass and "EST" the second.
  for (const absl::Time candidate : {ti.pre, ti.post}) {
    if (abbr_ == zone.At(candidate).zone_abbr) return candidate + frac;
  }
  return as_utc;
}

}  // namespace
}  // namespace date_parse_internal

absl::StatusOr<absl::Time> ParseAnyDate(std::string_view text, absl::TimeZone zone,
                                        int64_t default_year) {
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (!s.empty() && s.size() <= date_parse_internal::kMaxText) {
    if (auto t = date_parse_internal::DateScanner(s, default_year).Run(zone)) return *t;
  }
  // Quotes the text as it was given, outer blanks included, not the trimmed copy.
  std::string shown(text.substr(0, date_parse_internal::kQuotedText));
  const bool cut = text.size() > shown.size();
  return absl::InvalidArgumentError(
      absl::StrCat("cannot parse ", base::QuoteHexBytes(shown), cut ? "..." : "", " as a date"));
}

}  // namespace qv::gotime

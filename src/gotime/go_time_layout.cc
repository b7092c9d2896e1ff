/*
 * Writes an instant as text under a Go layout. AppendTimeLayout resolves the instant in the zone
 * once, then takes one token at a time from layout::NextChunk, copies the literal text before it
 * and appends the value the token calls for. Offsets and fractions go through helpers, because
 * their output depends on the shape details carried in the chunk. Text is added to the caller's
 * string, and no state is kept between calls.
 */
#include "gotime/go_time_layout.h"

#include <cstdint>
#include <cstdlib>

#include "absl/time/civil_time.h"
#include "gotime/go_layout_token.h"
#include "gotext/go_strconv.h"
#include "gotime/go_time_names.h"

namespace qv::gotime {
namespace {

using layout::Std;

// offset is in seconds east of UTC. For -12600 with a colon, zone is -210 minutes: the minus sign
// is written, then 210 splits into 03 and 30, giving -03:30.
void AppendOffset(std::string* out, const layout::OffsetShape& shape, int offset) {
  if (shape.iso && offset == 0) {
    out->push_back('Z');
    return;
  }
  int zone = offset / 60;  // minutes
  int abs_offset = offset;
  if (zone < 0) {
    out->push_back('-');
    zone = -zone;
    abs_offset = -abs_offset;
  } else {
    out->push_back('+');
  }
  gotext::AppendPaddedInt(*out, zone / 60, 2);
  if (shape.colon) out->push_back(':');
  if (!shape.short_form) gotext::AppendPaddedInt(*out, zone % 60, 2);
  if (shape.seconds) {
    if (shape.colon) out->push_back(':');
    gotext::AppendPaddedInt(*out, abs_offset % 60, 2);
  }
}

// All nine digits are written zero-padded and then cut to frac_digits, so the value is truncated,
// not rounded. For 120000000 ns, .000 gives .120 and .999 gives .12.
void AppendFraction(std::string* out, const layout::Chunk& c, int64_t nanos) {
  const bool trim = c.std == Std::kFracSecond9;
  if (trim && (c.frac_digits == 0 || nanos == 0)) return;
  const size_t dot = out->size();
  out->push_back(c.frac_separator);
  gotext::AppendPaddedInt(*out, nanos, 9);
  if (c.frac_digits < 9) out->resize(dot + 1 + static_cast<size_t>(c.frac_digits));
  // The loop stops at the separator at the latest. If every kept digit was zero, as for 400 ns
  // under .999, the separator is removed as well.
  if (trim) {
    while (out->back() == '0') out->pop_back();
    if (out->size() == dot + 1) out->pop_back();
  }
}

}  // namespace

void AppendTimeLayout(std::string* out, absl::Time t, std::string_view layout_text,
                      absl::TimeZone tz) {
  const absl::TimeZone::CivilInfo ci = tz.At(t);
  const absl::CivilSecond& cs = ci.cs;
  const absl::CivilDay day(cs);
  const int64_t nanos = absl::ToInt64Nanoseconds(ci.subsecond);
  // On the 12-hour clock both midnight and noon are 12; hour 13 becomes 1.
  const int hour12 = cs.hour() % 12 == 0 ? 12 : cs.hour() % 12;
  while (true) {
    const layout::Chunk c = layout::NextChunk(layout_text);
    out->append(c.prefix);
    // The prefix is already copied here, so literal text after the last token is not lost.
    if (c.std == Std::kNone) return;
    layout_text = c.suffix;
    switch (c.std) {
      case Std::kNone:
        break;
      case Std::kYear:
        gotext::AppendPaddedInt(*out, cs.year() % 100, 2);
        break;
      case Std::kLongYear:
        gotext::AppendPaddedInt(*out, cs.year(), 4);
        break;
      case Std::kMonth:
        out->append(kLongMonthNames[cs.month() - 1].substr(0, 3));
        break;
      case Std::kLongMonth:
        out->append(kLongMonthNames[cs.month() - 1]);
        break;
      case Std::kNumMonth:
        gotext::AppendPaddedInt(*out, cs.month(), 0);
        break;
      case Std::kZeroMonth:
        gotext::AppendPaddedInt(*out, cs.month(), 2);
        break;
      case Std::kWeekDay:
        // The name table starts at Sunday, so absl's weekday has to go through GoWeekday before it
        // can index it.
        out->append(kLongDayNames[GoWeekday(absl::GetWeekday(day))].substr(0, 3));
        break;
      case Std::kLongWeekDay:
        out->append(kLongDayNames[GoWeekday(absl::GetWeekday(day))]);
        break;
      case Std::kDay:
        gotext::AppendPaddedInt(*out, cs.day(), 0);
        break;
      case Std::kUnderDay:
        if (cs.day() < 10) out->push_back(' ');
        gotext::AppendPaddedInt(*out, cs.day(), 0);
        break;
      case Std::kZeroDay:
        gotext::AppendPaddedInt(*out, cs.day(), 2);
        break;
      case Std::kUnderYearDay: {
        const int yday = absl::GetYearDay(day);
        // Blanks fill the number to three columns: day 7 gets two, day 45 gets one.
        if (yday < 100) out->push_back(' ');
        if (yday < 10) out->push_back(' ');
        gotext::AppendPaddedInt(*out, yday, 0);
        break;
      }
      case Std::kZeroYearDay:
        gotext::AppendPaddedInt(*out, absl::GetYearDay(day), 3);
        break;
      case Std::kHour:
        gotext::AppendPaddedInt(*out, cs.hour(), 2);
        break;
      case Std::kHour12:
        gotext::AppendPaddedInt(*out, hour12, 0);
        break;
      case Std::kZeroHour12:
        gotext::AppendPaddedInt(*out, hour12, 2);
        break;
      case Std::kMinute:
        gotext::AppendPaddedInt(*out, cs.minute(), 0);
        break;
      case Std::kZeroMinute:
        gotext::AppendPaddedInt(*out, cs.minute(), 2);
        break;
      case Std::kSecond:
        gotext::AppendPaddedInt(*out, cs.second(), 0);
        break;
      case Std::kZeroSecond:
        gotext::AppendPaddedInt(*out, cs.second(), 2);
        break;
      case Std::kPM:
        out->append(cs.hour() >= 12 ? "PM" : "AM");
        break;
      case Std::kpm:
        out->append(cs.hour() >= 12 ? "pm" : "am");
        break;
      case Std::kOffset:
        AppendOffset(out, c.offset, ci.offset);
        break;
      case Std::kTZ:
        // A zone without an abbreviation falls back to the -0700 shape. With iso off, a zero
        // offset prints as +0000, not Z.
        if (ci.zone_abbr != nullptr && *ci.zone_abbr != '\0') {
          out->append(ci.zone_abbr);
        } else {
          AppendOffset(out, {}, ci.offset);
        }
        break;
      case Std::kFracSecond0:
      case Std::kFracSecond9:
        AppendFraction(out, c, nanos);
        break;
    }
  }
}

std::string FormatTimeLayout(absl::Time t, std::string_view layout, absl::TimeZone tz) {
  std::string out;
  AppendTimeLayout(&out, t, layout, tz);
  return out;
}

}  // namespace qv::gotime

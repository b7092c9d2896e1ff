/*
 * Splits a Go time layout at its first reference-time token, such as "2006", "Jan" or "-0700".
 * NextChunk scans from the left, and at each character that can start a token it tries the longer
 * spellings before the shorter ones; Make then cuts the layout into the text before, the token and
 * the text after. A caller walks a whole layout by passing each suffix back in. Characters that
 * start no token stay literal and end up in a prefix.
 */
#include "gotime/go_layout_token.h"

namespace qv::gotime::layout {
namespace {

// Keeps ordinary words literal: "Month" begins with "Mon", but the "t" after it shows that it is
// not the weekday token.
bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }

Chunk Make(std::string_view layout, size_t at, size_t len, Std std) {
  Chunk c;
  c.prefix = layout.substr(0, at);
  c.std = std;
  c.token = layout.substr(at, len);
  c.suffix = layout.substr(at + len);
  return c;
}

// Offsets after a '-' or 'Z', longest first so that -0700 wins over -07.
struct OffsetPattern {
  std::string_view rest;  // the text after the sign letter
  OffsetShape shape;
};
// An empty shape stands for plain hhmm. Were "07" tried first, "-0700" would match as "-07" and
// leave "00" behind as literal text.
constexpr OffsetPattern kOffsets[] = {
    {"070000", {.seconds = true}},
    {"07:00:00", {.colon = true, .seconds = true}},
    {"0700", {}},
    {"07:00", {.colon = true}},
    {"07", {.short_form = true}},
};

}  // namespace

Chunk NextChunk(std::string_view layout) {
  for (size_t i = 0; i < layout.size(); ++i) {
    const std::string_view at = layout.substr(i);
    switch (layout[i]) {
      case 'J':  // January, Jan
        if (at.starts_with("Jan")) {
          if (at.starts_with("January")) return Make(layout, i, 7, Std::kLongMonth);
          if (!StartsWithLower(at.substr(3))) return Make(layout, i, 3, Std::kMonth);
        }
        break;
      case 'M':  // Monday, Mon, MST
        if (at.starts_with("Mon")) {
          if (at.starts_with("Monday")) return Make(layout, i, 6, Std::kLongWeekDay);
          if (!StartsWithLower(at.substr(3))) return Make(layout, i, 3, Std::kWeekDay);
        }
        if (at.starts_with("MST")) return Make(layout, i, 3, Std::kTZ);
        break;
      case '0':  // 01, 02, 03, 04, 05, 06, 002
        // The second digit selects the entry: "05" gives index 4, the seconds. "002" has a zero
        // there, so it fails this test and reaches the one below.
        if (at.size() >= 2 && at[1] >= '1' && at[1] <= '6') {
          static constexpr Std kZeroTokens[] = {Std::kZeroMonth,  Std::kZeroDay,
                                                Std::kZeroHour12, Std::kZeroMinute,
                                                Std::kZeroSecond, Std::kYear};
          return Make(layout, i, 2, kZeroTokens[at[1] - '1']);
        }
        if (at.starts_with("002")) return Make(layout, i, 3, Std::kZeroYearDay);
        break;
      case '1':  // 15, 1
        // Tested before the single "1", or "15" would be read as a month followed by a second.
        if (at.starts_with("15")) return Make(layout, i, 2, Std::kHour);
        return Make(layout, i, 1, Std::kNumMonth);
      case '2':  // 2006, 2
        if (at.starts_with("2006")) return Make(layout, i, 4, Std::kLongYear);
        return Make(layout, i, 1, Std::kDay);
      case '_':  // _2, _2006 (a literal _ and the year), __2
        if (at.size() >= 2 && at[1] == '2') {
          // Starts the token one character later, so the underscore falls into the prefix. Without
          // this test "_2" would match and leave "006" behind.
          if (at.substr(1).starts_with("2006")) return Make(layout, i + 1, 4, Std::kLongYear);
          return Make(layout, i, 2, Std::kUnderDay);
        }
        if (at.starts_with("__2")) return Make(layout, i, 3, Std::kUnderYearDay);
        break;
      case '3':
        return Make(layout, i, 1, Std::kHour12);
      case '4':
        return Make(layout, i, 1, Std::kMinute);
      case '5':
        return Make(layout, i, 1, Std::kSecond);
      case 'P':
        if (at.starts_with("PM")) return Make(layout, i, 2, Std::kPM);
        break;
      case 'p':
        if (at.starts_with("pm")) return Make(layout, i, 2, Std::kpm);
        break;
      case '-':
      case 'Z':
        for (const OffsetPattern& p : kOffsets) {
          if (at.substr(1).starts_with(p.rest)) {
            Chunk c = Make(layout, i, 1 + p.rest.size(), Std::kOffset);
            // Make knows nothing of offsets, so the shape is added afterwards. The leading letter
            // is not in the table, and "Z" is recorded here as iso.
            c.offset = p.shape;
            c.offset.iso = layout[i] == 'Z';
            return c;
          }
        }
        break;
      case '.':
      case ',':  // .000 .999 ,000 ,999: repeated digits, and no digit after them
        if (at.size() >= 2 && (at[1] == '0' || at[1] == '9')) {
          size_t j = 1;
          while (j < at.size() && at[j] == at[1]) ++j;
          // A digit after the run means this is no fraction. In "15.04.05" the ".0" is followed by
          // 4, so the point stays literal and "04" is found as the minute on the next step. ".000"
          // at the end of a layout gives j = 4 and so three digits.
          if (!IsDigitAt(at, j)) {
            Chunk c = Make(layout, i, j, at[1] == '0' ? Std::kFracSecond0 : Std::kFracSecond9);
            c.frac_digits = static_cast<int>(j - 1);
            c.frac_separator = layout[i];
            return c;
          }
        }
        break;
    }
  }
  // No token was found: the whole layout becomes the prefix and the suffix is left unset, so
  // nothing remains to be scanned.
  Chunk c;
  c.prefix = layout;
  return c;
}

}  // namespace qv::gotime::layout

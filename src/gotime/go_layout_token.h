#pragma once
// The tokenizer of Go time layouts, shared by formatting and parsing
// (go_time_layout.h lists the tokens).

#include <string_view>

namespace qv::gotime::layout {

enum class Std {
  kNone,  // no token left: the whole layout is literal text
  kLongMonth,
  kMonth,
  kNumMonth,
  kZeroMonth,
  kLongWeekDay,
  kWeekDay,
  kDay,
  kUnderDay,
  kZeroDay,
  kUnderYearDay,
  kZeroYearDay,
  kHour,
  kHour12,
  kZeroHour12,
  kMinute,
  kZeroMinute,
  kSecond,
  kZeroSecond,
  kLongYear,
  kYear,
  kPM,
  kpm,
  kTZ,      // zone abbreviation, MST
  kOffset,  // a numeric offset; its shape is in Chunk::offset
  kFracSecond0,
  kFracSecond9,
};

// The shape of an offset token: -0700 is {}, -07:00 colon, -07 short,
// -070000 seconds, -07:00:00 colon and seconds; the Z forms add iso.
struct OffsetShape {
  bool iso = false;
  bool colon = false;
  bool seconds = false;
  bool short_form = false;
};

struct Chunk {
  std::string_view prefix;  // literal text before the token
  Std std = Std::kNone;
  std::string_view token;   // the token's own text in the layout
  std::string_view suffix;  // the rest of the layout
  OffsetShape offset;
  int frac_digits = 0;  // for the fraction tokens
  char frac_separator = '.';
};

inline bool IsDigitAt(std::string_view s, size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// Splits off the first token of the layout.
Chunk NextChunk(std::string_view layout);

}  // namespace qv::gotime::layout

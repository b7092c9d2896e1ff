/*
 * Converts integer text with an optional sign and base prefix to int64_t. ParseIntBase0 gathers
 * the magnitude in a uint64_t, skipping underscores, then has UnderscoreOK check their placement
 * and applies the sign and range last.
 */
#include "cmds/go_parse_int.h"

#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
#include "base/strview.h"

namespace qv::cmds {
namespace {

// Callers pass the full input, sign and prefix included, so the message quotes what was typed.
absl::Status NumError(std::string_view s, std::string_view what) {
  return absl::InvalidArgumentError(
      absl::StrCat("strconv.ParseInt: parsing ", base::Quote(s), ": ", base::ToAbsl(what)));
}

// Sets the one bit by which ASCII upper and lower case differ. Other characters may change too, so
// the result is only good for comparing with letters.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores may only separate digits (the base prefix counts as a digit).
bool UnderscoreOK(std::string_view s) {
  // Holds the class of the last character: '^' at the start, '0' for a digit or prefix, '_' for an
  // underscore, '!' for anything else. "1__0" fails at its second underscore and "1_" at the final
  // return.
  char saw = '^';
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

}  // namespace

absl::StatusOr<int64_t> ParseIntBase0(std::string_view s0) {
  std::string_view s = s0;
  if (s.empty()) return NumError(s0, "invalid syntax");
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Keeps the base prefix, which UnderscoreOK needs in order to accept "0x_1".
  std::string_view unsigned_text = s;
  if (s.empty()) return NumError(s0, "invalid syntax");
  uint64_t base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      // A plain "0" leaves no digits and yields 0. "0x" is too short for the hex branch, so its x
      // is read as an octal digit and rejected.
      base = 8, s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    uint64_t d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<uint64_t>(Lower(c) - 'a' + 10);
    } else {
      return NumError(s0, "invalid syntax");
    }
    if (d >= base) return NumError(s0, "invalid syntax");
    if (__builtin_mul_overflow(n, base, &n) || __builtin_add_overflow(n, d, &n)) {
      return NumError(s0, "value out of range");
    }
  }
  if (underscores && !UnderscoreOK(unsigned_text)) return NumError(s0, "invalid syntax");
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  // The negative side reaches one further: a magnitude of 2^63 is valid only with a minus sign,
  // where 0 - n wraps to the bit pattern of INT64_MIN.
  if ((!neg && n >= kLimit) || (neg && n > kLimit)) return NumError(s0, "value out of range");
  return neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

}  // namespace qv::cmds

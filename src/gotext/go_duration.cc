/*
 * Converts durations to and from text such as "1h1m1.5s", working in unsigned nanoseconds so that
 * the magnitude 2^63 of the most negative value can be held. Formatting fills a small buffer from
 * its end towards its start, smallest unit first, because digits come out lowest first. Parsing
 * runs left to right, adding up number and unit pairs and applying the sign at the end.
 */
#include "base/ascii.h"
#include "gotext/go_duration.h"

#include <cstdint>
#include <optional>

#include "base/go_quote.h"

namespace qv::gotext {
namespace {

constexpr uint64_t kSecond = 1'000'000'000;
constexpr uint64_t kTwo63 = uint64_t{1} << 63;

// Writes the fraction of v / 10^prec backwards ending at *w, without trailing
// zeros (and without the point when the fraction is zero); returns the whole
// part.
uint64_t WriteFraction(char** w, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const char digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--*w = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--*w = '.';
  return v;
}

void WriteInt(char** w, uint64_t v) {
  // The body runs at least once so that zero gives "0", as the minutes and seconds of "1h0m0s"
  // need.
  do {
    *--*w = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
}

absl::Status InvalidDuration(std::string_view orig) {
  return absl::InvalidArgumentError("time: invalid duration " + base::QuoteHexBytes(orig));
}


std::optional<uint64_t> UnitOf(std::string_view u) {
  if (u == "ns") return 1;
  // The micro sign has two look-alike code points, U+00B5 and U+03BC, and both are accepted beside
  // plain "us".
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1'000;
  if (u == "ms") return 1'000'000;
  if (u == "s") return kSecond;
  if (u == "m") return 60 * kSecond;
  if (u == "h") return 3600 * kSecond;
  return std::nullopt;
}

// Consumes leading digits; nullopt when the value exceeds 2^63.
std::optional<uint64_t> LeadingInt(std::string_view* s) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s->size() && base::IsAsciiDigit((*s)[i]); ++i) {
    // Checked before multiplying so that the product cannot wrap. 2^63 itself passes, since it is
    // valid behind a minus sign.
    if (x > kTwo63 / 10) return std::nullopt;
    x = x * 10 + static_cast<uint64_t>((*s)[i] - '0');
    if (x > kTwo63) return std::nullopt;
  }
  s->remove_prefix(i);
  return x;
}

// Consumes leading fraction digits, keeping as many as fit in 63 bits.
void LeadingFraction(std::string_view* s, uint64_t* x, double* scale) {
  bool overflow = false;
  size_t i = 0;
  for (; i < s->size() && base::IsAsciiDigit((*s)[i]); ++i) {
    if (overflow) continue;
    if (*x > (kTwo63 - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = *x * 10 + static_cast<uint64_t>((*s)[i] - '0');
    if (y > kTwo63) {
      overflow = true;
      continue;
    }
    *x = y;
    *scale *= 10;
  }
  s->remove_prefix(i);
}

}  // namespace

void AppendDurationString(std::string* out, absl::Duration d) {
  const int64_t ns = absl::ToInt64Nanoseconds(d);
  // The longest text, "-2562047h47m16.854775808s", takes 25 bytes.
  char buf[32];
  char* const end = buf + sizeof buf;
  char* w = end;
  const bool neg = ns < 0;
  // Negating after the cast to unsigned avoids the signed overflow that the smallest int64 would
  // cause.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  if (u == 0) {
    out->append("0s");
    return;
  }
  *--w = 's';
  if (u < kSecond) {
    int prec;
    if (u < 1'000) {
      prec = 0;
      *--w = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      *--w = '\xB5';  // U+00B5 MICRO SIGN
      *--w = '\xC2';
    } else {
      prec = 6;
      *--w = 'm';
    }
    WriteInt(&w, WriteFraction(&w, u, prec));
  } else {
    // 3661.5 seconds writes ".5" and leaves 3661, which is 1 second and 61 minutes, and those
    // become 1 minute and 1 hour: "1h1m1.5s".
    u = WriteFraction(&w, u, 9);
    WriteInt(&w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      WriteInt(&w, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        *--w = 'h';
        WriteInt(&w, u);
      }
    }
  }
  if (neg) *--w = '-';
  out->append(w, end);
}

std::string DurationString(absl::Duration d) {
  std::string out;
  AppendDurationString(&out, d);
  return out;
}

absl::StatusOr<absl::Duration> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit; as the sign is already gone, "-0" and "+0" pass
  // too.
  if (s == "0") return absl::ZeroDuration();
  if (s.empty()) return InvalidDuration(orig);
  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || base::IsAsciiDigit(s[0]))) return InvalidDuration(orig);
    const size_t before = s.size();
    const std::optional<uint64_t> whole = LeadingInt(&s);
    if (!whole) return InvalidDuration(orig);
    uint64_t v = *whole;
    const bool pre = before != s.size();
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t at = s.size();
      LeadingFraction(&s, &f, &scale);
      post = at != s.size();
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" are accepted, ".s" is not.
    if (!pre && !post) return InvalidDuration(orig);
    // The unit runs up to the next digit or point, so a sign or blank inside the text becomes part
    // of it: "1h-5m" fails on the unknown unit "h-".
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !base::IsAsciiDigit(s[i])) ++i;
    if (i == 0) {
      return absl::InvalidArgumentError("time: missing unit in duration " + base::QuoteHexBytes(orig));
    }
    const std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    const std::optional<uint64_t> unit = UnitOf(u);
    if (!unit) {
      return absl::InvalidArgumentError("time: unknown unit " + base::QuoteHexBytes(u) + " in duration " +
                                        base::QuoteHexBytes(orig));
    }
    // Dividing the limit instead of multiplying v finds the overflow before it happens.
    if (v > kTwo63 / *unit) return InvalidDuration(orig);
    v *= *unit;
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(*unit) / scale));
      if (v > kTwo63) return InvalidDuration(orig);
    }
    d += v;
    if (d > kTwo63) return InvalidDuration(orig);
  }
  if (neg) return absl::Nanoseconds(static_cast<int64_t>(0 - d));
  // A magnitude of exactly 2^63 fits only as a negative value, which has already returned above.
  if (d > kTwo63 - 1) return InvalidDuration(orig);
  return absl::Nanoseconds(static_cast<int64_t>(d));
}

}  // namespace qv::gotext

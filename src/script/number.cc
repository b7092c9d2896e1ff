#include "script/number.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "base/go_utf8.h"

namespace qv::script {
namespace {

std::optional<int64_t> ParseInt(std::string_view s) {
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  for (char c : s) {
    int d = 99;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d >= base) return std::nullopt;
    if (v > (kMax - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return static_cast<int64_t>(v);
}

// Whether a decimal text that the float reader called out of range is too
// large rather than too small (which reads as zero, as the language wants).
// The value is about 10^(magnitude - 1 + exponent), where magnitude counts the
// digits from the first significant one to the point; the two limits lie so
// far apart that the sign of magnitude + exponent tells them apart.
bool Overflows(std::string_view s) {
  const size_t e = std::min(s.find_first_of("eE"), s.size());
  const std::string_view mant = s.substr(0, e);
  const size_t point = std::min(mant.find('.'), mant.size());
  const size_t first = mant.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  const int64_t magnitude = first < point ? static_cast<int64_t>(point - first)
                                          : -static_cast<int64_t>(first - point - 1);
  int64_t exp = 0;
  bool neg = false;
  size_t j = e + 1;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) neg = s[j++] == '-';
  for (; j < s.size(); ++j) {
    if (exp < 1'000'000'000) exp = exp * 10 + (s[j] - '0');
  }
  return magnitude + (neg ? -exp : exp) > 0;
}

NumberError FloatError(std::string_view text, std::string_view why) {
  return {absl::StrFormat("strconv.ParseFloat: parsing %s: %s", base::Quote(text), why)};
}

}  // namespace

std::variant<int64_t, double, NumberError> ParseNumberLiteral(std::string_view text) {
  if (auto i = ParseInt(text)) return *i;
  // A hexadecimal float needs a binary exponent, which a number item never
  // holds.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return FloatError(text, "invalid syntax");
  }
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range && ptr == end) {
    if (Overflows(text)) return FloatError(text, "value out of range");
    return 0.0;
  }
  if (ec != std::errc() || ptr != end) return FloatError(text, "invalid syntax");
  return v;
}

}  // namespace qv::script

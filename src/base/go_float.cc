#include "base/go_float.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace qv::base {
namespace {

// Decimal digits d[0..nd) of the value 0.d * 10^dp, no trailing zeros; zero
// has nd == 0. This is the shape Go's layout code works on.
struct Decimal {
  std::string_view d;
  int dp = 0;
};

// Reads the digits and exponent of to_chars' scientific text ("-1.2345e+06")
// in place: the digits are moved over the point, so the result views `first`.
Decimal FromScientific(char* first, const char* last) {
  if (*first == '-') ++first;
  char* p = first;
  char* w = first;
  for (; p < last && *p != 'e'; ++p) {
    if (*p != '.') *w++ = *p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+'), last, exp);
  while (w > first && w[-1] == '0') --w;
  if (w == first) return {};
  return {std::string_view(first, static_cast<size_t>(w - first)), exp + 1};
}

void AppendExponentForm(std::string* out, bool neg, Decimal d, int prec) {
  if (neg) out->push_back('-');
  const int nd = static_cast<int>(d.d.size());
  out->push_back(nd != 0 ? d.d[0] : '0');
  if (prec > 0) {
    out->push_back('.');
    const int m = std::min(nd, prec + 1);
    if (m > 1) out->append(d.d.substr(1, m - 1));
    out->append(static_cast<size_t>(prec + 1 - std::max(m, 1)), '0');
  }
  out->push_back('e');
  int exp = nd == 0 ? 0 : d.dp - 1;
  out->push_back(exp < 0 ? '-' : '+');
  exp = std::abs(exp);
  if (exp >= 100) out->push_back(static_cast<char>('0' + exp / 100));
  out->push_back(static_cast<char>('0' + exp / 10 % 10));
  out->push_back(static_cast<char>('0' + exp % 10));
}

void AppendPlainForm(std::string* out, bool neg, Decimal d, int prec) {
  if (neg) out->push_back('-');
  const int nd = static_cast<int>(d.d.size());
  if (d.dp > 0) {
    const int m = std::min(nd, d.dp);
    out->append(d.d.substr(0, m));
    out->append(static_cast<size_t>(d.dp - m), '0');
  } else {
    out->push_back('0');
  }
  if (prec > 0) {
    out->push_back('.');
    for (int i = 0; i < prec; ++i) {
      const int j = d.dp + i;
      out->push_back(j >= 0 && j < nd ? d.d[j] : '0');
    }
  }
}

// Go's choice between the two layouts for 'g'.
void AppendGeneralForm(std::string* out, bool neg, Decimal d, int prec, bool shortest) {
  const int nd = static_cast<int>(d.d.size());
  int eprec = prec;
  if (eprec > nd && nd >= d.dp) eprec = nd;
  if (shortest) eprec = 6;
  const int exp = d.dp - 1;
  if (exp < -4 || exp >= eprec) {
    AppendExponentForm(out, neg, d, std::min(prec, nd) - 1);
    return;
  }
  if (prec > d.dp) prec = nd;
  AppendPlainForm(out, neg, d, std::max(prec - d.dp, 0));
}

// Runs to_chars into the end of *out, given an upper bound of its length.
template <typename... Args>
void AppendToChars(std::string* out, size_t bound, Args... args) {
  const size_t old = out->size();
  out->resize(old + bound);
  char* first = out->data() + old;
  const auto res = std::to_chars(first, out->data() + out->size(), args...);
  out->resize(static_cast<size_t>(res.ptr - out->data()));
}

// Shortest round-trip digits of v as a float64 or float32, viewing buf.
Decimal ShortestDigits(double v, int bit_size, char (&buf)[32]) {
  const auto res = bit_size == 32
                       ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                       std::chars_format::scientific)
                       : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return FromScientific(buf, res.ptr);
}

// Correctly rounded `count` significant digits of v (count >= 1), viewing text.
Decimal PrecisionDigits(double v, int count, std::string* text) {
  AppendToChars(text, static_cast<size_t>(count) + 16, v, std::chars_format::scientific, count - 1);
  return FromScientific(text->data(), text->data() + text->size());
}

}  // namespace

void AppendFloat(std::string* out, double v, char fmt, int prec, int bit_size) {
  if (std::isnan(v)) {
    out->append("NaN");
    return;
  }
  if (std::isinf(v)) {
    out->append(v > 0 ? "+Inf" : "-Inf");
    return;
  }
  if (fmt != 'e' && fmt != 'f' && fmt != 'g') {
    out->push_back('%');
    out->push_back(fmt);
    return;
  }
  const bool neg = std::signbit(v);
  // At most 309 integer digits, a sign and a point come before the decimals.
  if (prec >= 0 && fmt == 'f') {
    AppendToChars(out, 330 + static_cast<size_t>(prec), v, std::chars_format::fixed, prec);
    return;
  }
  if (prec >= 0 && fmt == 'e') {
    AppendToChars(out, 16 + static_cast<size_t>(prec), v, std::chars_format::scientific, prec);
    return;
  }
  if (const double abs = std::fabs(v);
      prec < 0 && fmt == 'f' && bit_size == 64 && (abs == 0 || (abs >= 1e-5 && abs < 1e15))) {
    // Below 2^53 every integer is exact, so to_chars' shortest plain text has
    // the shortest digits laid out as Go does, in at most 25 bytes here. Above
    // it to_chars writes the exact integer (1e23 as 99999999999999991611392)
    // where Go pads the shortest digits with zeros: the general path does that.
    AppendToChars(out, 32, v, std::chars_format::fixed);
    return;
  }
  if (prec < 0) {
    char buf[32];
    const Decimal d = ShortestDigits(v, bit_size, buf);
    const int nd = static_cast<int>(d.d.size());
    switch (fmt) {
      case 'e':
        AppendExponentForm(out, neg, d, std::max(nd - 1, 0));
        break;
      case 'f':
        AppendPlainForm(out, neg, d, std::max(nd - d.dp, 0));
        break;
      default:
        AppendGeneralForm(out, neg, d, nd, /*shortest=*/true);
    }
    return;
  }
  if (prec == 0) prec = 1;
  std::string text;
  AppendGeneralForm(out, neg, PrecisionDigits(v, prec, &text), prec, /*shortest=*/false);
}

std::string FormatFloat(double v, char fmt, int prec, int bit_size) {
  std::string out;
  AppendFloat(&out, v, fmt, prec, bit_size);
  return out;
}

absl::Status AppendJsonFloat(std::string* out, double v, int bit_size) {
  if (!std::isfinite(v)) {
    return absl::InvalidArgumentError("json: unsupported value: " +
                                      FormatFloat(v, 'g', -1, bit_size));
  }
  const double abs = std::fabs(v);
  bool exponent = false;
  if (abs != 0) {
    if (bit_size == 32) {
      const float f = static_cast<float>(abs);
      exponent = f < 1e-6f || f >= 1e21f;
    } else {
      exponent = abs < 1e-6 || abs >= 1e21;
    }
  }
  const size_t start = out->size();
  AppendFloat(out, v, exponent ? 'e' : 'f', -1, bit_size);
  // "1e-07" becomes "1e-7"; positive and three-digit exponents stay.
  const size_t n = out->size() - start;
  if (exponent && n >= 4) {
    char* e = out->data() + out->size() - 4;
    if (e[0] == 'e' && e[1] == '-' && e[2] == '0') {
      e[2] = e[3];
      out->pop_back();
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> FormatJsonFloat(double v, int bit_size) {
  std::string out;
  if (absl::Status s = AppendJsonFloat(&out, v, bit_size); !s.ok()) return s;
  return out;
}

}  // namespace qv::base

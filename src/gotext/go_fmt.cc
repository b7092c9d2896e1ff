/*
 * Builds the text of a printf-style format over FmtValue arguments, following Go's fmt rules.
 * GoSprintf makes one Printer per call; its Run copies literal text, reads each directive's flags,
 * width and precision into f_, then hands the chosen argument to Arg, which picks a printing
 * method by kind and verb. Those methods append to out_ and read f_ for padding, so f_ must be
 * complete before Arg is called. Lists and maps come back to Arg for their elements under the same
 * flags. Mistakes in a format do not fail the call but are written into the output as markers.
 */
#include "gotext/go_fmt.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "base/go_float.h"
#include "base/go_quote.h"
#include "gotext/go_unicode.h"
#include "base/go_utf8.h"

namespace qv::gotext {

FmtValue FmtValue::Nil() { return {}; }

FmtValue FmtValue::Bool(bool v) {
  FmtValue out;
  out.kind = Kind::kBool;
  out.b = v;
  return out;
}
FmtValue FmtValue::Int(int64_t v) {
  FmtValue out;
  out.kind = Kind::kInt;
  out.i = v;
  return out;
}
FmtValue FmtValue::Float(double v) {
  FmtValue out;
  out.kind = Kind::kFloat;
  out.f = v;
  return out;
}
FmtValue FmtValue::String(std::string v) {
  FmtValue out;
  out.kind = Kind::kString;
  out.s = std::move(v);
  return out;
}

namespace gofmt {
namespace {

// Limit for widths, precisions and argument indexes. A '*' argument may not pass it in either
// direction; ParseNum tests only the digits read so far, so a written number can end somewhat
// above it.
constexpr int kTooLarge = 1000000;
// The entry after the sixteen digits is the letter of the "0x" or "0X" prefix, read as digits[16].
constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";

std::string_view TypeName(const FmtValue& v) {
  switch (v.kind) {
    case FmtValue::Kind::kNil:
      return "<nil>";
    case FmtValue::Kind::kBool:
      return "bool";
    case FmtValue::Kind::kInt:
      return "int64";
    case FmtValue::Kind::kFloat:
      return "float64";
    case FmtValue::Kind::kString:
      return "string";
    case FmtValue::Kind::kList:
      return "[]interface {}";
    case FmtValue::Kind::kMap:
      return "map[string]interface {}";
  }
  return "";
}

// The state of one directive, reset by Run at each '%'. While wid_present or prec_present is
// false, the number beside it is left at 0. minus and zero do not hold together: '-' clears zero,
// and a '0' after it has no effect.
struct Flags {
  bool sharp = false, zero = false, plus = false, minus = false, space = false;
  bool wid_present = false, prec_present = false;
  int wid = 0, prec = 0;
};

// Whether s can stand between backquotes unchanged, as in a Go raw string: valid UTF-8, no
// backquote, no byte order mark, no ASCII control character but tab.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune d = base::DecodeRune(s.substr(i));
    if (d.size == 1 && d.rune == base::kRuneError) return false;
    if (d.rune == '`' || d.rune == 0xFEFF || d.rune == 0x7F) return false;
    if (d.rune < ' ' && d.rune != '\t') return false;
    i += d.size;
  }
  return true;
}

// The printer of one Sprintf call: Go's pp and fmt in one.
class Printer {
 public:
  std::string Run(std::string_view format, const std::vector<FmtValue>& args);

 private:
  void Padding(int n) {
    if (n <= 0) return;
    out_.append(static_cast<size_t>(n), f_.zero ? '0' : ' ');
  }
  void Pad(std::string_view s) {
    if (!f_.wid_present || f_.wid == 0) {
      out_.append(s);
      return;
    }
    // Width counts code points, not bytes: one three-byte character under %5s gets four blanks. A
    // text wider than the width gives a negative count, which Padding ignores.
    int width = f_.wid - static_cast<int>(RuneCount(s));
    if (!f_.minus) {
      Padding(width);
      out_.append(s);
    } else {
      out_.append(s);
      Padding(width);
    }
  }
  // For texts that must not get zeros in front, such as "-42" or "+Inf". The flag is put back
  // because the remaining elements of a list are printed under the same f_.
  void PadNoZero(std::string_view s) {
    bool old = f_.zero;
    f_.zero = false;
    Pad(s);
    f_.zero = old;
  }
  // Precision on strings counts code points and does not split one: %.2s keeps three bytes of
  // "héllo".
  std::string_view Truncate(std::string_view s) const {
    if (!f_.prec_present) return s;
    size_t i = 0;
    for (int n = 0; i < s.size(); ++n) {
      if (n >= f_.prec) return s.substr(0, i);
      i += base::DecodeRune(s.substr(i)).size;
    }
    return s;
  }

  void Arg(const FmtValue& v, char32_t verb);
  void BadVerb(const FmtValue& v, char32_t verb);
  void Element(const FmtValue& e, char32_t verb);
  void Integer(int64_t v, int base, char32_t verb, std::string_view digits);
  void Char(int64_t v);
  void QuotedChar(int64_t v);
  void Unicode(int64_t v);
  void Float(double v, char verb, int prec);
  // A float's text with its sign ("+" or "-") in front, padded as Go pads
  // numbers: the sign stays ahead of zero padding.
  void SignedNumber(std::string num);
  void Str(std::string_view s) { Pad(Truncate(s)); }
  void HexStr(std::string_view s, std::string_view digits);
  void QuotedStr(std::string_view s);

  std::string out_;
  Flags f_;
};

// Writes a marker such as "%!d(string=abc)". The inner Arg uses 'v', which every kind accepts, so
// it cannot come back here for the same value; it still obeys the directive's width and precision.
void Printer::BadVerb(const FmtValue& v, char32_t verb) {
  out_.append("%!");
  base::AppendRune(&out_, verb);
  out_.push_back('(');
  if (v.kind == FmtValue::Kind::kNil) {
    out_.append("<nil>");
  } else {
    out_.append(TypeName(v));
    out_.push_back('=');
    Arg(v, 'v');
  }
  out_.push_back(')');
}

void Printer::Arg(const FmtValue& v, char32_t verb) {
  if (verb == 'T') {
    Str(TypeName(v));
    return;
  }
  switch (v.kind) {
    case FmtValue::Kind::kNil:
      if (verb == 'v') {
        Pad("<nil>");
      } else {
        BadVerb(v, verb);
      }
      return;
    case FmtValue::Kind::kBool:
      if (verb == 't' || verb == 'v') {
        Pad(v.b ? "true" : "false");
      } else {
        BadVerb(v, verb);
      }
      return;
    case FmtValue::Kind::kInt:
      switch (verb) {
        case 'v':
        case 'd':
          return Integer(v.i, 10, verb, kLowerDigits);
        case 'b':
          return Integer(v.i, 2, verb, kLowerDigits);
        case 'o':
        case 'O':
          return Integer(v.i, 8, verb, kLowerDigits);
        case 'x':
          return Integer(v.i, 16, verb, kLowerDigits);
        case 'X':
          return Integer(v.i, 16, verb, kUpperDigits);
        case 'c':
          return Char(v.i);
        case 'q':
          return QuotedChar(v.i);
        case 'U':
          return Unicode(v.i);
        default:
          return BadVerb(v, verb);
      }
    case FmtValue::Kind::kFloat:
      // The third argument is the precision used when the directive gives none: -1 asks for the
      // shortest form that keeps the value, while the %e and %f families take 6.
      switch (verb) {
        case 'v':
          return Float(v.f, 'g', -1);
        case 'g':
        case 'G':
        case 'x':
        case 'X':
        case 'b':
          return Float(v.f, static_cast<char>(verb), -1);
        case 'f':
        case 'e':
        case 'E':
          return Float(v.f, static_cast<char>(verb), 6);
        case 'F':
          return Float(v.f, 'f', 6);
        default:
          return BadVerb(v, verb);
      }
    case FmtValue::Kind::kString:
      switch (verb) {
        case 'v':
        case 's':
          return Str(v.s);
        case 'x':
          return HexStr(v.s, kLowerDigits);
        case 'X':
          return HexStr(v.s, kUpperDigits);
        case 'q':
          return QuotedStr(v.s);
        default:
          return BadVerb(v, verb);
      }
    // The verb is carried down, so a bad verb is marked at the element and not at the list: %d on
    // a list of 1 and "a" gives "[1 %!d(string=a)]".
    case FmtValue::Kind::kList:
      out_.push_back('[');
      for (size_t i = 0; i < v.list.size(); ++i) {
        if (i > 0) out_.push_back(' ');
        Element(v.list[i], verb);
      }
      out_.push_back(']');
      return;
    case FmtValue::Kind::kMap:
      out_.append("map[");
      for (size_t i = 0; i < v.map.size(); ++i) {
        if (i > 0) out_.push_back(' ');
        // Keys go through the same verb as strings, so %d on a map marks them:
        // "map[%!d(string=a):1]". Entries appear in stored order; nothing here sorts them.
        Arg(FmtValue::String(v.map[i].key), verb);
        out_.push_back(':');
        Element(v.map[i].value, verb);
      }
      out_.push_back(']');
      return;
  }
}

void Printer::Element(const FmtValue& e, char32_t verb) {
  if (e.kind == FmtValue::Kind::kNil) {
    out_.append("<nil>");  // a nil element is never a bad verb, nor padded
  } else {
    Arg(e, verb);
  }
}

void Printer::Integer(int64_t v, int base, char32_t verb, std::string_view digits) {
  const bool negative = v < 0;
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude 2^63 does
  // not fit in an int64.
  uint64_t u = negative ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  int prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    // Precision 0 with value 0 prints no digits, only the width in blanks. f_.wid is 0 when no
    // width was given, so nothing is written then.
    if (prec == 0 && u == 0) {
      bool old = f_.zero;
      f_.zero = false;
      Padding(f_.wid);
      f_.zero = old;
      return;
    }
  } else if (f_.zero && f_.wid_present) {
    // Zero padding is done as extra digits so that it falls between sign and number: %05d of -42
    // leaves four digits beside the sign and gives "-0042". Only the sign is allowed for here, not
    // a "0x" prefix. An explicit precision takes the branch above, and the width is then filled
    // with blanks.
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;
  }
  std::string buf;  // built backwards
  do {
    buf.push_back(digits[u % static_cast<unsigned>(base)]);
    u /= static_cast<unsigned>(base);
  } while (u != 0);
  while (static_cast<int>(buf.size()) < prec) buf.push_back('0');
  if (f_.sharp) {
    if (base == 2) {
      buf.append("b0");
    } else if (base == 8 && buf.back() != '0') {
      buf.push_back('0');
    } else if (base == 16) {
      buf.push_back(digits[16]);
      buf.push_back('0');
    }
  }
  if (verb == 'O') buf.append("o0");
  if (negative) {
    buf.push_back('-');
  } else if (f_.plus) {
    buf.push_back('+');
  } else if (f_.space) {
    buf.push_back(' ');
  }
  std::string text(buf.rbegin(), buf.rend());
  PadNoZero(text);
}

// Values outside the Unicode range become U+FFFD before the cast, which would otherwise cut a
// large int64 down to some other character.
char32_t RuneOf(int64_t v) {
  return v < 0 || v > static_cast<int64_t>(base::kMaxRune) ? base::kRuneError : static_cast<char32_t>(v);
}

void Printer::Char(int64_t v) {
  std::string s;
  base::AppendRune(&s, RuneOf(v));
  Pad(s);
}

void Printer::QuotedChar(int64_t v) {
  char32_t r = RuneOf(v);
  if (f_.sharp && r != '`' && base::IsPrint(r) && r != 0xFEFF) {
    std::string s = "'";
    base::AppendRune(&s, r);
    s.push_back('\'');
    Pad(s);
    return;
  }
  Pad(base::QuoteRune(r));
}

void Printer::Unicode(int64_t v) {
  auto u = static_cast<uint64_t>(v);
  std::string hex;
  do {
    hex.insert(hex.begin(), kUpperDigits[u % 16]);
    u /= 16;
  } while (u != 0);
  // At least four digits, more when the precision asks for them: 0x41 gives "U+0041", and under
  // %#U "U+0041 'A'".
  size_t digits = f_.prec_present && f_.prec > 4 ? static_cast<size_t>(f_.prec) : 4;
  if (hex.size() < digits) hex.insert(0, digits - hex.size(), '0');
  std::string s = "U+" + hex;
  if (f_.sharp && v >= 0 && v <= static_cast<int64_t>(base::kMaxRune) &&
      base::IsPrint(static_cast<char32_t>(v))) {
    s.append(" '");
    base::AppendRune(&s, static_cast<char32_t>(v));
    s.push_back('\'');
  }
  PadNoZero(s);
}

std::string HexFloatText(double v, bool upper) {
  // Shortest hexadecimal mantissa, as strconv writes it for precision -1.
  uint64_t bits = std::bit_cast<uint64_t>(v);
  std::string s = (bits >> 63) ? "-" : "+";
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  // A subnormal has no implied leading 1. Shifting the mantissa until bit 52 is set, and lowering
  // the exponent once per shift, brings it to the same 1.x form as other values. The bit is then
  // masked off because the '1' is written separately.
  if (exp == 0 && mant != 0) {
    exp = -1022;
    while (mant < (uint64_t{1} << 52)) {
      mant <<= 1;
      --exp;
    }
    mant &= (uint64_t{1} << 52) - 1;
  } else if (exp != 0) {
    exp -= 1023;
  }
  const std::string_view digits = upper ? kUpperDigits : kLowerDigits;
  s.append(upper ? "0X" : "0x");
  // Only zero, of either sign, has a leading 0. For 1.5 the top nibble of the mantissa is 8, and
  // the result is "+0x1.8p+00".
  s.push_back((bits & ~(uint64_t{1} << 63)) == 0 ? '0' : '1');
  std::string frac;
  for (int shift = 48; shift >= 0; shift -= 4) frac.push_back(digits[(mant >> shift) & 0xF]);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) s.append(".").append(frac);
  s.push_back(upper ? 'P' : 'p');
  s.push_back(exp < 0 ? '-' : '+');
  int e = exp < 0 ? -exp : exp;
  if (e < 10) s.push_back('0');
  s.append(std::to_string(e));
  return s;
}

std::string BinaryFloatText(double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  if (exp == 0) {
    exp = 1;
  } else {
    mant |= uint64_t{1} << 52;
  }
  // The mantissa is printed as a whole number, so the exponent drops by the 52 fraction bits as
  // well as by the bias: 1.0 becomes "+4503599627370496p-52".
  exp -= 1023 + 52;
  std::string s = (bits >> 63) ? "-" : "+";
  s.append(std::to_string(mant)).push_back('p');
  if (exp >= 0) s.push_back('+');
  s.append(std::to_string(exp));
  return s;
}

// The '#' flag: a decimal point always, and for %g (and %v, %x) trailing zeros
// up to the precision's significant digits.
void SharpFloat(std::string& num, char verb, int prec) {
  // Counts the significant digits still owed. For %#g of 1.0, "+1" uses one of six, so a point and
  // five zeros follow: "+1.00000". The scan starts after the sign, does not count leading zeros,
  // and cuts off an exponent so that it can go back on at the end.
  int digits = 0;
  if (verb == 'g' || verb == 'G' || verb == 'x' || verb == 'X') digits = prec == -1 ? 6 : prec;
  std::string tail;
  bool point = false, nonzero = false;
  for (size_t i = 1; i < num.size(); ++i) {
    char c = num[i];
    if (c == '.') {
      point = true;
      continue;
    }
    // Under %x an 'e' is a hex digit, so only 'p' starts the exponent there.
    if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
      tail = num.substr(i);
      num.resize(i);
      break;
    }
    if (c != '0') nonzero = true;
    if (nonzero) --digits;
  }
  if (!point) {
    if (num.size() == 2 && num[1] == '0') --digits;
    num.push_back('.');
  }
  if (digits > 0) num.append(static_cast<size_t>(digits), '0');
  num.append(tail);
}

void Printer::SignedNumber(std::string num) {
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // A sign is to be shown. With zero padding it goes out first and the zeros follow it: %+08.2f of
  // 3.14159 gives "+0003.14".
  if (f_.plus || num[0] != '+') {
    if (f_.zero && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
      out_.push_back(num[0]);
      Padding(f_.wid - static_cast<int>(num.size()));
      out_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

void Printer::Float(double v, char verb, int prec) {
  if (f_.prec_present) prec = f_.prec;
  std::string num;
  if ((verb == 'x' || verb == 'X') && prec == -1 && std::isfinite(v)) {
    num = HexFloatText(v, verb == 'X');
  } else if (verb == 'b' && std::isfinite(v)) {
    num = BinaryFloatText(v);
  } else {
    num = base::FormatFloat(v, verb == 'G' ? 'g' : verb == 'E' ? 'e' : verb, prec);
    if (verb == 'G' || verb == 'E') {
      for (char& c : num) {
        if (c == 'e') c = 'E';
      }
    }
  }
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  // Infinity or NaN, which get blanks even under the zero flag. Infinity keeps its '+' without
  // being asked, while NaN shows a sign position only under the '+' or ' ' flag.
  if (num[1] == 'I' || num[1] == 'N') {
    if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
    std::string_view text = num;
    if (num[1] == 'N' && !f_.space && !f_.plus) text.remove_prefix(1);
    PadNoZero(text);
    return;
  }
  if (f_.sharp && verb != 'b') SharpFloat(num, verb, prec);
  SignedNumber(std::move(num));
}

void Printer::HexStr(std::string_view s, std::string_view digits) {
  int length = static_cast<int>(s.size());
  if (f_.prec_present && f_.prec < length) length = f_.prec;
  // The printed width is worked out ahead because padding may have to come first. For two bytes,
  // %x takes 4, "% x" 5, %#x 6 and "% #x" 9, as in "0x61 0x62". Precision, applied above, counts
  // input bytes.
  int width = 2 * length;
  if (width > 0) {
    if (f_.space) {
      if (f_.sharp) width *= 2;
      width += length - 1;
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    if (f_.wid_present) Padding(f_.wid);
    return;
  }
  if (f_.wid_present && f_.wid > width && !f_.minus) Padding(f_.wid - width);
  if (f_.sharp) out_.append({'0', digits[16]});
  for (int i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      out_.push_back(' ');
      if (f_.sharp) out_.append({'0', digits[16]});
    }
    auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    out_.push_back(digits[c >> 4]);
    out_.push_back(digits[c & 0xF]);
  }
  if (f_.wid_present && f_.wid > width && f_.minus) Padding(f_.wid - width);
}

void Printer::QuotedStr(std::string_view s) {
  // Cut before quoting, so the precision limits the text itself and the closing quote is not lost.
  s = Truncate(s);
  if (f_.sharp && CanBackquote(s)) {
    Pad("`" + std::string(s) + "`");
    return;
  }
  Pad(base::Quote(s));
}

// A decimal number at s[i, end): its value and where it stops; not a number
// when there are no digits or it grows too large.
bool ParseNum(std::string_view s, size_t& i, size_t end, int* num) {
  *num = 0;
  bool is_num = false;
  while (i < end && s[i] >= '0' && s[i] <= '9') {
    // Tested before the next digit is added, so the number stays far below int's limit. Moving i
    // to end means that after a refused width or precision Run finds no verb and writes
    // "%!(NOVERB)".
    if (*num > kTooLarge) {
      i = end;
      *num = 0;
      return false;
    }
    *num = *num * 10 + (s[i] - '0');
    is_num = true;
    ++i;
  }
  return is_num;
}

// The int argument a '*' takes; not an int when absent, of another kind or
// too large. Consumes the argument when there is one.
bool IntArg(const std::vector<FmtValue>& args, size_t& arg, int* out) {
  *out = 0;
  if (arg >= args.size()) return false;
  const FmtValue& v = args[arg++];
  if (v.kind != FmtValue::Kind::kInt || v.i > kTooLarge || v.i < -kTooLarge) return false;
  *out = static_cast<int>(v.i);
  return true;
}

std::string Printer::Run(std::string_view format, const std::vector<FmtValue>& args) {
  const size_t end = format.size();
  size_t arg = 0;
  // Holds for the whole call: one index anywhere turns off the EXTRA report at the end, as
  // arguments may then be skipped on purpose.
  bool reordered = false;
  // An argument index "[n]" at format[i]: found when written, good when valid.
  auto arg_number = [&](size_t& i, bool& good) -> bool {
    if (i >= end || format[i] != '[') return false;
    reordered = true;
    size_t close = format.find(']', i + 1);
    if (end - i < 3 || close == std::string_view::npos) {
      ++i;
      good = false;
      return false;
    }
    size_t j = i + 1;
    int n = 0;
    bool ok = ParseNum(format, j, close, &n) && j == close;
    i = close + 1;
    // Indexes count from 1, so [2] sets arg to 1. A well-formed index out of range leaves arg
    // alone and still counts as found, but clears good.
    if (ok && n >= 1 && static_cast<size_t>(n) <= args.size()) {
      arg = static_cast<size_t>(n - 1);
      return true;
    }
    good = false;
    return ok;
  };
  for (size_t i = 0; i < end;) {
    bool good = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    out_.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;
    f_ = Flags();
    bool done = false;
    for (; i < end && !done; ++i) {
      char c = format[i];
      switch (c) {
        case '#':
          f_.sharp = true;
          continue;
        case '0':
          f_.zero = !f_.minus;
          continue;
        case '+':
          f_.plus = true;
          continue;
        case '-':
          f_.minus = true;
          f_.zero = false;
          continue;
        case ' ':
          f_.space = true;
          continue;
        default:
          break;
      }
      done = true;
      // Leaves the loop without its ++i, so i stays on the first character that is not a flag.
      break;
    }
    bool after_index = arg_number(i, good);
    if (i < end && format[i] == '*') {
      ++i;
      f_.wid_present = IntArg(args, arg, &f_.wid);
      if (!f_.wid_present) out_.append("%!(BADWIDTH)");
      // A negative '*' width means left alignment: -3 acts as the '-' flag with width 3, and
      // clears zero as that flag does.
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      // The index belonged to the '*', so another may follow for the next part, as in "%[2]*[1]d".
      after_index = false;
    } else {
      f_.wid_present = ParseNum(format, i, end, &f_.wid);
      // An index must stand directly before a '*' or the verb, so "%[1]5d" is a bad index.
      if (after_index && f_.wid_present) good = false;
    }
    // A '.' that ends the format is taken as the verb, not as a precision: "%." with 3 gives
    // "%!.(int64=3)".
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good = false;
      after_index = arg_number(i, good);
      if (i < end && format[i] == '*') {
        ++i;
        f_.prec_present = IntArg(args, arg, &f_.prec);
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) out_.append("%!(BADPREC)");
        after_index = false;
      } else {
        f_.prec_present = ParseNum(format, i, end, &f_.prec);
        if (!f_.prec_present) {
          // A point without digits means precision 0, so %.f prints no decimals.
          f_.prec = 0;
          f_.prec_present = true;
        }
      }
    }
    if (!after_index) after_index = arg_number(i, good);
    if (i >= end) {
      out_.append("%!(NOVERB)");
      break;
    }
    base::DecodedRune d = base::DecodeRune(format.substr(i));
    char32_t verb = d.rune;
    i += static_cast<size_t>(d.size);
    // Tested first, so "%%" takes no argument and ignores flags, width and a bad index.
    if (verb == '%') {
      out_.push_back('%');
    } else if (!good) {
      out_.append("%!");
      base::AppendRune(&out_, verb);
      out_.append("(BADINDEX)");
    } else if (arg >= args.size()) {
      out_.append("%!");
      base::AppendRune(&out_, verb);
      out_.append("(MISSING)");
    } else {
      if (verb == 'v') {
        // Go-syntax (%#v) and field names (%+v) mean nothing for these values.
        f_.sharp = false;
        f_.plus = false;
      }
      Arg(args[arg++], verb);
    }
  }
  if (!reordered && arg < args.size()) {
    // Leftover arguments are printed plainly, free of the last directive's flags and width.
    f_ = Flags();
    out_.append("%!(EXTRA ");
    for (size_t k = arg; k < args.size(); ++k) {
      if (k > arg) out_.append(", ");
      if (args[k].kind == FmtValue::Kind::kNil) {
        out_.append("<nil>");
        continue;
      }
      out_.append(TypeName(args[k]));
      out_.push_back('=');
      Arg(args[k], 'v');
    }
    out_.push_back(')');
  }
  return std::move(out_);
}

}  // namespace
}  // namespace gofmt

std::string GoSprintf(std::string_view format, const std::vector<FmtValue>& args) {
  return gofmt::Printer().Run(format, args);
}

}  // namespace qv::gotext

/*
 * Parses JSON by recursive descent and writes the protobuf encoding as it goes, with no tree of
 * values in between. JsonToBinary checks the UTF-8, then Reader::Top starts at the outer brace,
 * and Members, MemberValue, Element and EncodeScalar hand each value on, guided by the schema
 * tables. The methods share one cursor, p_, which moves forward except where AnyObject returns to
 * the start of an Any to read it again. A nested message is built in a string of its own, because
 * its length has to be written in front of it. After an error the output may hold a part of the
 * members.
 */
#include "point/pbjson_read.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "absl/strings/ascii.h"
#include "base/strview.h"
#include "point/wire.h"

namespace qv::point::pbjson {

namespace {

// Encoding helpers: keys, varints, length-delimited members.
void PutVarint(uint64_t v, std::string* out) {
  // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
  // Negative numbers arrive here as large unsigned values and take ten bytes.
  while (v >= 0x80) {
    *out += static_cast<char>(v | 0x80);
    v >>= 7;
  }
  *out += static_cast<char>(v);
}
void PutKey(int number, int wire_type, std::string* out) {
  PutVarint(static_cast<uint64_t>(number) << 3 | static_cast<uint64_t>(wire_type), out);
}
void PutBytes(int number, std::string_view payload, std::string* out) {
  PutKey(number, 2, out);
  PutVarint(payload.size(), out);
  out->append(payload);
}

absl::Status Fail(std::string_view what) { return absl::InvalidArgumentError(base::ToAbsl(what)); }

// Texts of numbers and flags must not start or end with a blank.
bool Padded(std::string_view s) { return !s.empty() && (s.front() == ' ' || s.back() == ' '); }

// Just `a` is lowered, so `b` must already be in lower case, as the words in ParseFlag are.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (absl::ascii_tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// Decimal integers with an optional sign, as texts of 64-bit members give them.
bool ParseInt(std::string_view s, bool is_unsigned, uint64_t* magnitude, bool* negative) {
  *negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    *negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A sign alone fails, and an unsigned member refuses even "-0". The sign is reported apart from
  // the magnitude so that 2^63, the size of the lowest int64, can be held.
  if (s.empty() || (is_unsigned && *negative)) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + d <= max without overflowing. For 18446744073709551615 the last step has v =
    // 1844674407370955161 and d = 5, which just passes; with d = 6 the bound drops by one and the
    // text is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  *magnitude = v;
  return true;
}

// A whole text as strtod reads it (trailing blanks allowed).
bool ParseDouble(const std::string& s, double* d) {
  // strtod also reads words such as "inf" and "nan", so both callers test the result with
  // isfinite. It skips leading blanks too, which EncodeScalar rules out beforehand with Padded.
  if (s.empty()) return false;
  char* end = nullptr;
  *d = std::strtod(s.c_str(), &end);
  if (end == s.c_str()) return false;
  while (absl::ascii_isspace(static_cast<unsigned char>(*end))) ++end;
  return *end == '\0';
}

// Base64 in either alphabet (web-safe tried first), in its one canonical
// form: no blanks, no stray bits, padding "=" optional.
char Base64Char(uint32_t d, bool web_safe) {
  static constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (d == 62) return web_safe ? '-' : '+';
  if (d == 63) return web_safe ? '_' : '/';
  return kStd[d];
}

bool Base64Decode(std::string_view s, bool web_safe, std::string* out) {
  const size_t last = s.find_last_not_of('=');
  const std::string_view digits = s.substr(0, last == std::string_view::npos ? 0 : last + 1);
  const size_t pad = s.size() - digits.size();
  // One digit left over carries six bits, too few for a byte. Padding may be absent, but if
  // present it must fill the last group of four: "QQ" and "QQ==" pass, "QQ=" does not.
  if (digits.size() % 4 == 1 || (pad != 0 && (digits.size() + pad) % 4 != 0)) return false;
  // EncodeScalar calls this twice with the same string, so bytes from a failed first try have to
  // go.
  out->clear();
  uint32_t acc = 0;
  size_t n = 0;
  for (char c : digits) {
    uint32_t d = 64;
    for (uint32_t k = 0; k < 64; k++) {
      if (Base64Char(k, web_safe) == c) d = k;
    }
    if (d == 64) return false;
    acc = acc << 6 | d;
    if (++n % 4 == 0) {
      *out += static_cast<char>(acc >> 16);
      *out += static_cast<char>(acc >> 8);
      *out += static_cast<char>(acc);
      acc = 0;
    }
  }
  if (n % 4 == 2) {
    // Two digits hold 12 bits, of which the low four must be zero: "QQ" is 0x410 and gives 0x41,
    // while "QR" is 0x411 and is refused. Three digits hold 18 bits and leave two to check.
    if (acc & 0xf) return false;
    *out += static_cast<char>(acc >> 4);
  } else if (n % 4 == 3) {
    if (acc & 0x3) return false;
    *out += static_cast<char>(acc >> 10);
    *out += static_cast<char>(acc >> 2);
  }
  return true;
}

bool ParseFlag(std::string_view s, bool* v) {
  for (std::string_view t : {"true", "t", "yes", "y", "1"}) {
    if (EqualsIgnoreCase(s, t)) return *v = true;
  }
  for (std::string_view f : {"false", "f", "no", "n", "0"}) {
    if (EqualsIgnoreCase(s, f)) {
      *v = false;
      return true;
    }
  }
  return false;
}

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t n;
    uint32_t cp, min;
    if ((c & 0xe0) == 0xc0) {
      n = 1, cp = c & 0x1f, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2, cp = c & 0x0f, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i - 1 < n) return false;
    for (size_t k = 1; k <= n; k++) {
      const uint8_t b = static_cast<uint8_t>(s[i + k]);
      if ((b & 0xc0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3f);
    }
    // `min` is the lowest code point that needs this many bytes, which catches overlong forms: C0
    // 80 decodes to 0, below 0x80.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xc0 | cp >> 6);
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xe0 | cp >> 12);
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    *out += static_cast<char>(0xf0 | cp >> 18);
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// A JSON number as the text gives it: an integer when it has no fraction or
// exponent and fits, else a double.
struct Number {
  // Says which of i, u and d holds the value. NumberToken uses kInt for integers written with a
  // minus sign and kUint for the others, so a reader of the value must handle both.
  enum { kInt, kUint, kDouble } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

// One scalar value of the text, ready for a member of any kind.
struct Scalar {
  enum { kString, kNumber, kBool, kNull } kind;
  std::string text;
  Number number;
  bool flag = false;
};

// Objects and lists nested deeper fail, as in protobuf's own JSON reader.
constexpr int kMaxDepth = 100;

// Walks a text it does not own, which must outlive it. A method that reads a value or key leaves
// p_ just behind it when it succeeds; after an error p_ has no useful place and the Reader is to
// be dropped.
class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  absl::Status Top(const MessageType& type, std::string* out) {
    SkipBlanks();
    if (p_ == end_ || *p_ != '{') return Fail("expected an object");
    QV_RETURN_IF_ERROR(Object(type, out));
    SkipBlanks();
    if (p_ != end_) return Fail("Parsing terminated before end of input.");
    return absl::OkStatus();
  }

 private:
  void SkipBlanks() {
    while (p_ != end_ && absl::ascii_isspace(static_cast<unsigned char>(*p_))) ++p_;
  }
  // Blanks are passed over even when the character is not there, so after a failed Take p_ stands
  // on the next meaningful character or at the end.
  bool Take(char c) {
    SkipBlanks();
    if (p_ != end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  absl::Status String(std::string* s);
  absl::Status Key(std::string* key);
  absl::Status NumberToken(Number* n);
  absl::Status ScalarToken(Scalar* v);

  // The members of an object (at its '{') of the type, appended as encoded;
  // skip_type passes over the first "@type" member.
  absl::Status Object(const MessageType& type, std::string* out);
  absl::Status Members(const MessageType& type, bool skip_type, std::string* out);
  // Checks and passes over one value of any form.
  absl::Status SkipValue();

  // Counts an object or list for as long as it is open.
  class Nest {
   public:
    explicit Nest(Reader* r) : r_(r) { ++r_->depth_; }
    ~Nest() { Leave(); }
    // Clearing r_ makes a second call do nothing, so the destructor does not count the same object
    // down twice after an early Leave.
    void Leave() {
      if (r_ != nullptr) --r_->depth_;
      r_ = nullptr;
    }
    bool too_deep() const { return r_ != nullptr && r_->depth_ > kMaxDepth; }

   private:
    Reader* r_;
  };
  static absl::Status TooDeep() { return Fail("Message too deep."); }
  int depth_ = 0;
  absl::Status AnyObject(std::string* out);
  absl::Status MapObject(const Member& m, std::string* out);
  // The value of one member (repeated ones take a list or one element).
  absl::Status MemberValue(const Member& m, std::string* out);
  absl::Status Element(const Member& m, std::string* out);
  absl::Status EncodeScalar(const Member& m, const Scalar& v, std::string* out);

  const char* p_;
  const char* end_;
};

// Expects p_ on the opening quote, single or double. The text ends at the same kind of quote, so
// 'a"b' needs no escape.
absl::Status Reader::String(std::string* s) {
  const char quote = *p_++;
  s->clear();
  while (true) {
    if (p_ == end_) return Fail("Closing quote expected in string.");
    const char c = *p_;
    if (c == quote) {
      ++p_;
      return absl::OkStatus();
    }
    if (c != '\\') {
      *s += c;
      ++p_;
      continue;
    }
    if (end_ - p_ < 2) return Fail("Closing quote expected in string.");
    const char e = p_[1];
    if (e != 'u') {
      switch (e) {
        case 'b':
          *s += '\b';
          break;
        case 'f':
          *s += '\f';
          break;
        case 'n':
          *s += '\n';
          break;
        case 'r':
          *s += '\r';
          break;
        case 't':
          *s += '\t';
          break;
        case 'v':
          *s += '\v';
          break;
        // Any other escaped character stands for itself, which covers the quotes, the backslash
        // and the slash.
        default:
          *s += e;
      }
      p_ += 2;
      continue;
    }
    auto hex4 = [&](const char* q, uint32_t* v) {
      *v = 0;
      for (int k = 0; k < 4; k++) {
        const char h = q[k];
        if (!absl::ascii_isxdigit(static_cast<unsigned char>(h))) return false;
        *v = *v << 4 | static_cast<uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      return true;
    };
    if (end_ - p_ < 6) return Fail("Illegal hex string.");
    uint32_t cp;
    if (!hex4(p_ + 2, &cp)) return Fail("Invalid escape sequence.");
    p_ += 6;
    if (cp >= 0xd800 && cp <= 0xdbff) {
      if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return Fail("Missing low surrogate.");
      uint32_t low;
      if (!hex4(p_ + 2, &low)) return Fail("Invalid escape sequence.");
      if (low < 0xdc00 || low > 0xdfff) return Fail("Invalid low surrogate.");
      cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
      p_ += 6;
    } else if (cp >= 0xdc00 && cp <= 0xdfff) {
      return Fail("Invalid unicode code point.");
    }
    AppendUtf8(cp, s);
  }
}

absl::Status Reader::Key(std::string* key) {
  SkipBlanks();
  if (p_ == end_) return Fail("Expected an object key or }.");
  if (*p_ == '"' || *p_ == '\'') return String(key);
  // A name may stand without quotes if it starts with a letter, '_' or '$'. "@type" does not, so
  // it has to be quoted.
  if (!absl::ascii_isalpha(static_cast<unsigned char>(*p_)) && *p_ != '_' && *p_ != '$') {
    return Fail("Expected an object key or }.");
  }
  const char* start = p_;
  while (p_ != end_ &&
         (absl::ascii_isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_' || *p_ == '$')) {
    ++p_;
  }
  key->assign(start, p_);
  return absl::OkStatus();
}

// Takes the whole run of characters that can occur in a number and judges it afterwards, so "1-2"
// is one bad number and not two tokens. The caller has seen a digit or '-', so the text is never
// empty.
absl::Status Reader::NumberToken(Number* n) {
  const char* start = p_;
  bool floating = false;
  while (p_ != end_) {
    const char c = *p_;
    if (c == '.' || c == 'e' || c == 'E') {
      floating = true;
    } else if (!absl::ascii_isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-' &&
               c != 'x') {
      break;
    }
    ++p_;
  }
  const std::string text(start, p_);
  const bool negative = text[0] == '-';
  auto as_double = [&]() {
    n->kind = Number::kDouble;
    if (!ParseDouble(text, &n->d)) return Fail("Unable to parse number.");
    if (!std::isfinite(n->d)) return Fail("Number exceeds the range of double.");
    return absl::OkStatus();
  };
  if (floating) return as_double();
  // A leading zero is allowed only as the whole number: "0" and "-0" are too short for this test,
  // while "01", "-07" and "0x1f" fail. "0.5" has already left as a double.
  if (text.size() >= (negative ? 3u : 2u) && text[negative ? 1 : 0] == '0') {
    return Fail("Octal/hex numbers are not valid JSON values.");
  }
  uint64_t magnitude;
  bool neg;
  // Integers too large for 64 bits are tried as doubles, so 18446744073709551616 still serves a
  // double member. A malformed run fails there.
  if (!ParseInt(text, /*is_unsigned=*/!negative, &magnitude, &neg)) return as_double();
  if (!negative) {
    n->kind = Number::kUint;
    n->u = magnitude;
    return absl::OkStatus();
  }
  if (magnitude > uint64_t{1} << 63) return as_double();
  n->kind = Number::kInt;
  // Unsigned subtraction gives the two's complement pattern: 5 becomes -5, and 2^63 becomes the
  // lowest int64, which negating a signed value could not reach.
  n->i = static_cast<int64_t>(0 - magnitude);
  return absl::OkStatus();
}

absl::Status Reader::ScalarToken(Scalar* v) {
  SkipBlanks();
  if (p_ == end_) return Fail("Unexpected end of string.");
  const char c = *p_;
  if (c == '"' || c == '\'') {
    v->kind = Scalar::kString;
    return String(&v->text);
  }
  if (c == '-' || absl::ascii_isdigit(static_cast<unsigned char>(c))) {
    v->kind = Scalar::kNumber;
    return NumberToken(&v->number);
  }
  for (auto [word, kind, flag] : {std::tuple{std::string_view("true"), Scalar::kBool, true},
                                  std::tuple{std::string_view("false"), Scalar::kBool, false},
                                  std::tuple{std::string_view("null"), Scalar::kNull, false}}) {
    // The character behind the word is not looked at; in "truex" the x is left for the caller,
    // whose next Take then fails.
    if (static_cast<size_t>(end_ - p_) >= word.size() &&
        std::string_view(p_, word.size()) == word) {
      p_ += word.size();
      v->kind = kind;
      v->flag = flag;
      return absl::OkStatus();
    }
  }
  return Fail("Expected a value.");
}

absl::Status Reader::Object(const MessageType& type, std::string* out) {
  if (type.is_any) return AnyObject(out);
  return Members(type, /*skip_type=*/false, out);
}

absl::Status Reader::Members(const MessageType& type, bool skip_type, std::string* out) {
  Nest nest(this);
  if (nest.too_deep()) return TooDeep();
  ++p_;  // '{'
  std::vector<int> oneofs_taken;
  if (Take('}')) return absl::OkStatus();
  while (true) {
    std::string name;
    QV_RETURN_IF_ERROR(Key(&name));
    if (!Take(':')) return Fail("Expected : between key:value pair.");
    // Passes over the first "@type" and no other, just as AnyObject takes its type from the first.
    // A second one is treated as a member and must be known to the type.
    if (skip_type && name == "@type") {
      skip_type = false;
      QV_RETURN_IF_ERROR(SkipValue());
    } else if (type.is_any) {
      // An Any packed in an Any: the inner one is the member "value".
      if (name != "value") return Fail("Expect a \"value\" field for well-known types.");
      SkipBlanks();
      if (p_ == end_ || *p_ != '{') return Fail("Expected an object for the packed Any.");
      QV_RETURN_IF_ERROR(AnyObject(out));
    } else {
      const Member* m = type.ByName(name);
      if (m == nullptr) {
        return Fail("Cannot find field: " + name + " in message " + std::string(type.full_name));
      }
      SkipBlanks();
      // A null writes nothing, so it does not count as setting its oneof: one member may be null
      // and another of the same oneof carry the value.
      const bool is_null = end_ - p_ >= 4 && std::string_view(p_, 4) == "null";
      if (m->oneof >= 0 && !is_null) {
        for (int taken : oneofs_taken) {
          if (taken == m->oneof) return Fail("A oneof member is already set.");
        }
        oneofs_taken.push_back(m->oneof);
      }
      QV_RETURN_IF_ERROR(MemberValue(*m, out));
    }
    if (Take(',')) {
      if (Take('}')) return absl::OkStatus();  // a comma may end the members
      continue;
    }
    if (Take('}')) return absl::OkStatus();
    return Fail("Expected , or } after key:value pair.");
  }
}

// Checks the syntax but no names or types. AnyObject needs this in its first pass, when the type
// of the members may still lie ahead.
absl::Status Reader::SkipValue() {
  SkipBlanks();
  if (p_ == end_) return Fail("Unexpected end of string.");
  const char open = *p_;
  if (open != '{' && open != '[') {
    Scalar v;
    return ScalarToken(&v);
  }
  Nest nest(this);
  if (nest.too_deep()) return TooDeep();
  ++p_;
  const char close = open == '{' ? '}' : ']';
  if (Take(close)) return absl::OkStatus();
  while (true) {
    if (open == '{') {
      std::string key;
      QV_RETURN_IF_ERROR(Key(&key));
      if (!Take(':')) return Fail("Expected : between key:value pair.");
    }
    QV_RETURN_IF_ERROR(SkipValue());
    if (Take(',')) {
      if (Take(close)) return absl::OkStatus();
      continue;
    }
    if (Take(close)) return absl::OkStatus();
    return Fail("Expected , or a closing bracket.");
  }
}

absl::Status Reader::MemberValue(const Member& m, std::string* out) {
  SkipBlanks();
  if (p_ == end_) return Fail("Unexpected end of string.");
  if (*p_ == '[') {
    if (!m.repeated) return Fail("Proto field is not repeating, cannot start list.");
    if (m.type->is_map_entry) return Fail("Cannot bind a list to map.");
    // A list counts towards the depth as an object does, since Element and MemberValue call each
    // other for lists within lists.
    Nest nest(this);
    if (nest.too_deep()) return TooDeep();
    ++p_;
    if (Take(']')) return absl::OkStatus();
    while (true) {
      QV_RETURN_IF_ERROR(Element(m, out));
      if (Take(',')) {
        if (Take(']')) return absl::OkStatus();  // a comma may end the list
        continue;
      }
      if (Take(']')) return absl::OkStatus();
      return Fail("Expected , or ] after array value.");
    }
  }
  // This must come before Element, which would read the braces as one entry message instead of a
  // set of keys. Other values of a map go on to Element, where null writes nothing and the rest
  // fail.
  if (m.repeated && m.type->is_map_entry && *p_ == '{') return MapObject(m, out);
  return Element(m, out);
}

absl::Status Reader::Element(const Member& m, std::string* out) {
  SkipBlanks();
  // [[1,2],3] is thus encoded like [1,2,3]. For a member that is not repeated, MemberValue refuses
  // the list.
  if (p_ != end_ && *p_ == '[') return MemberValue(m, out);  // a list in a list adds to it
  if (p_ != end_ && *p_ == '{') {
    if (m.kind != Kind::kMessage)
      return Fail("Cannot start an object for a value that is not a message.");
    std::string body;
    QV_RETURN_IF_ERROR(Object(*m.type, &body));
    PutBytes(m.number, body, out);
    return absl::OkStatus();
  }
  Scalar v;
  QV_RETURN_IF_ERROR(ScalarToken(&v));
  // Null leaves the member out, drops an element from a list, and in a map leaves an entry that
  // has a key but no value.
  if (v.kind == Scalar::kNull) return absl::OkStatus();
  return EncodeScalar(m, v, out);
}

absl::Status Reader::EncodeScalar(const Member& m, const Scalar& v, std::string* out) {
  const absl::Status wrong = Fail("Invalid value for field " + std::string(m.json_name));
  const Number& n = v.number;
  switch (m.kind) {
    case Kind::kString:
      if (v.kind != Scalar::kString) return wrong;
      PutBytes(m.number, v.text, out);
      return absl::OkStatus();
    case Kind::kBytes: {
      if (v.kind != Scalar::kString) return wrong;
      std::string bytes;
      // The alphabets are tried one after the other on the whole text, so a text mixing '-' or '_'
      // with '+' or '/' fits neither and fails.
      if (!Base64Decode(v.text, true, &bytes) && !Base64Decode(v.text, false, &bytes)) return wrong;
      PutBytes(m.number, bytes, out);
      return absl::OkStatus();
    }
    case Kind::kBool: {
      bool b = v.flag;
      if (v.kind == Scalar::kString) {
        if (Padded(v.text) || !ParseFlag(v.text, &b)) {
          return wrong;
        }
      } else if (v.kind != Scalar::kBool) {
        return wrong;
      }
      PutKey(m.number, 0, out);
      PutVarint(b ? 1 : 0, out);
      return absl::OkStatus();
    }
    case Kind::kInt64:
    case Kind::kUint64:
    case Kind::kEnum: {
      uint64_t bits = 0;
      const bool is_unsigned = m.kind == Kind::kUint64;
      // A text is first looked up as an enum name, then read as a decimal number, which must be
      // one that has a name. A plain JSON number takes the branch further down and needs only to
      // fit in 32 bits.
      if (m.kind == Kind::kEnum && v.kind == Scalar::kString) {
        int32_t e;
        if (!MetricTypeNumber(v.text, &e)) {
          uint64_t mag;
          bool neg;
          std::string name;
          if (Padded(v.text) || !ParseInt(v.text, false, &mag, &neg) ||
              mag > (neg ? 0x80000000u : 0x7fffffffu) ||
              !MetricTypeName(static_cast<int32_t>(neg ? 0 - mag : mag), &name)) {
            return wrong;
          }
          e = static_cast<int32_t>(neg ? 0 - mag : mag);
        }
        // Widening through int64 extends the sign, so -1 becomes 64 one bits, the form in which
        // protobuf encodes negative enums.
        bits = static_cast<uint64_t>(static_cast<int64_t>(e));
      } else if (v.kind == Scalar::kString) {
        uint64_t mag;
        bool neg;
        if (Padded(v.text) || !ParseInt(v.text, is_unsigned, &mag, &neg) ||
            (!is_unsigned && mag > (neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1))) {
          return wrong;
        }
        bits = neg ? 0 - mag : mag;
      } else if (v.kind == Scalar::kNumber) {
        // The range of the member: 64 bits signed or unsigned, or the enum's 32.
        const double lo = is_unsigned             ? 0
                          : m.kind == Kind::kEnum ? -2147483648.0
                                                  : -9223372036854775808.0;
        // The upper bounds are exclusive because 2^31, 2^63 and 2^64 are exact as doubles, while
        // 2^64 - 1 would be rounded up to 2^64.
        const double hi = is_unsigned             ? 18446744073709551616.0
                          : m.kind == Kind::kEnum ? 2147483648.0
                                                  : 9223372036854775808.0;
        if (n.kind == Number::kDouble) {
          // Whole values in floating form pass, so 1e3 is stored as 1000 and 1.5 is refused. The
          // range has to be tested before the casts, which are undefined for values that do not
          // fit.
          if (std::isnan(n.d) || n.d != std::trunc(n.d) || n.d < lo || n.d >= hi) return wrong;
          bits = is_unsigned ? static_cast<uint64_t>(n.d)
                             : static_cast<uint64_t>(static_cast<int64_t>(n.d));
        } else if (n.kind == Number::kInt) {
          if ((is_unsigned && n.i < 0) || static_cast<double>(n.i) < lo) return wrong;
          bits = static_cast<uint64_t>(n.i);
        } else {
          // For unsigned members every kUint fits, and hi = 2^64 could not be cast to uint64
          // anyway, so is_unsigned is tested first.
          if (!is_unsigned && n.u >= static_cast<uint64_t>(hi)) return wrong;
          bits = n.u;
        }
      } else {
        return wrong;
      }
      PutKey(m.number, 0, out);
      PutVarint(bits, out);
      return absl::OkStatus();
    }
    case Kind::kDouble: {
      double d;
      if (v.kind == Scalar::kString) {
        if (v.text == "Infinity") {
          d = std::numeric_limits<double>::infinity();
        } else if (v.text == "-Infinity") {
          d = -std::numeric_limits<double>::infinity();
        } else if (v.text == "NaN") {
          d = std::numeric_limits<double>::quiet_NaN();
        } else if (Padded(v.text) || !ParseDouble(v.text, &d) || !std::isfinite(d)) {
          return wrong;
        }
      } else if (v.kind == Scalar::kNumber) {
        d = n.kind == Number::kDouble ? n.d
            : n.kind == Number::kInt  ? static_cast<double>(n.i)
                                      : static_cast<double>(n.u);
      } else {
        return wrong;
      }
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      PutKey(m.number, 1, out);
      // Lowest byte first, as the wire format wants it whatever the machine's own order: 1.0 gives
      // six zero bytes, then f0 3f.
      for (int k = 0; k < 8; k++) *out += static_cast<char>(bits >> (8 * k));
      return absl::OkStatus();
    }
    case Kind::kMessage:
      return wrong;
  }
  return wrong;
}

// A map is encoded as a repeated message, one entry per key, with the key as member 1 and the
// value as member 2. Each entry is built in its own string so that its length is known when it is
// appended.
absl::Status Reader::MapObject(const Member& m, std::string* out) {
  Nest nest(this);
  if (nest.too_deep()) return TooDeep();
  ++p_;  // '{'
  const Member& value = *m.type->ByNumber(2);
  std::set<std::string> keys;
  if (Take('}')) return absl::OkStatus();
  while (true) {
    std::string key;
    QV_RETURN_IF_ERROR(Key(&key));
    if (!Take(':')) return Fail("Expected : between key:value pair.");
    if (!keys.insert(key).second) return Fail("Repeated map key: '" + key + "' is already set.");
    std::string entry;
    PutBytes(1, key, &entry);
    QV_RETURN_IF_ERROR(Element(value, &entry));
    PutBytes(m.number, entry, out);
    if (Take(',')) {
      if (Take('}')) return absl::OkStatus();  // a comma may end the members
      continue;
    }
    if (Take('}')) return absl::OkStatus();
    return Fail("Expected , or } after key:value pair.");
  }
}

// An Any: "@type", anywhere among the members, names the type of the
// others, which make the packed value. The members are read twice: first to
// find "@type", then against its type.
absl::Status Reader::AnyObject(std::string* out) {
  const char* start = p_;
  std::string type_url;
  bool typed = false, has_other = false;
  Nest first_pass(this);
  if (first_pass.too_deep()) return TooDeep();
  ++p_;  // '{'
  if (!Take('}')) {
    while (true) {
      std::string name;
      QV_RETURN_IF_ERROR(Key(&name));
      if (!Take(':')) return Fail("Expected : between key:value pair.");
      if (name == "@type" && !typed) {
        Scalar v;
        QV_RETURN_IF_ERROR(ScalarToken(&v));
        if (v.kind != Scalar::kString) return Fail("The @type of an Any must be a text.");
        type_url = v.text;
        typed = true;
      } else {
        has_other = true;
        QV_RETURN_IF_ERROR(SkipValue());
      }
      if (Take(',')) {
        if (Take('}')) break;
        continue;
      }
      if (Take('}')) break;
      return Fail("Expected , or } after key:value pair.");
    }
  }
  // An empty object is accepted and writes nothing, which leaves an Any without type or payload.
  // With other members but no type there is no table to read them by.
  if (!typed) return has_other ? Fail("Missing @type for any field.") : absl::OkStatus();
  const MessageType* type = TypeOfUrl(type_url);
  if (type == nullptr) return Fail("Invalid type URL: " + type_url);
  const char* after = p_;
  // Members counts this same object again, so the first pass has to give up its level; otherwise
  // an Any would use two levels of the depth allowed.
  first_pass.Leave();
  p_ = start;
  std::string value;
  QV_RETURN_IF_ERROR(Members(*type, /*skip_type=*/true, &value));
  p_ = after;
  PutBytes(1, type_url, out);
  // With no payload bytes the member is left out, and the Any then prints as an object holding
  // just "@type".
  if (!value.empty()) PutBytes(2, value, out);
  return absl::OkStatus();
}

}  // namespace

absl::Status JsonToBinary(const MessageType& type, std::string_view json, std::string* binary) {
  // Once the whole text is known to be well formed, String can copy raw bytes one at a time
  // without looking at them again. The members are appended to *binary, which is not cleared
  // first.
  if (!ValidUtf8(json)) return Fail("Encountered non UTF-8 code points.");
  Reader r(json);
  return r.Top(type, binary);
}

}  // namespace qv::point::pbjson

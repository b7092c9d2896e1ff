#include "point/json_body_scanner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "absl/strings/str_format.h"
#include "base/go_utf8.h"
#include "point/lineproto/byte_scan.h"
#include "point/lineproto/key_order.h"
#include "point/lineproto/numbers.h"

namespace qv::point::jsonbody {
namespace {

// Where a string or a key is only checked, not kept.
constexpr std::string* kCheckOnly = nullptr;

// Fields nested deeper than this are left to the tree reading.
constexpr int kMaxDepth = 200;
// At most this many containers (the body's array, an element, one of its
// members) hold a value being read or skipped.
constexpr size_t kOuterLevels = 3;

const char* KindAt(char c) {
  switch (c) {
    case '"':
      return "string";
    case '{':
      return "object";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

absl::Status FieldTypeError(const char* kind, std::string_view member, std::string_view type) {
  return absl::InvalidArgumentError(
      absl::StrFormat("json: cannot unmarshal %s into Go struct field JSONPoint.%s of type %s",
                      kind, member, type));
}

// Whether a string byte needs more than a copy: the quote, a backslash, a
// control byte or one of a multi-byte sequence.
bool SpecialInString(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == '"' || u == '\\' || u < 0x20 || u >= 0x80;
}

#if defined(__SSE2__)
// Bit k set when byte k of the 16 at p needs more than a copy.
uint32_t SpecialMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed, the control bytes and those from 0x80 up are all below 0x20.
  const __m128i hits = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  return static_cast<uint32_t>(_mm_movemask_epi8(hits));
}
#endif

// How many bytes at the start of s are copied as they are into a string.
size_t PlainRun(std::string_view s) {
#if defined(__SSE2__)
  auto mask = SpecialMask;
#else
  auto mask = [](const char*) { return 0u; };
#endif
  return lineproto::bytescan::FindFirst(s, 0, mask, SpecialInString);
}

// The length of a string of plain bytes closed within the 16 bytes at p,
// that being readable; -1 when the string goes on or holds other bytes.
int ShortPlainString(const char* p) {
#if defined(__SSE2__)
  const uint32_t m = SpecialMask(p);
  if (m == 0) return -1;
  const int n = __builtin_ctz(m);
  return p[n] == '"' ? n : -1;
#else
  (void)p;
  return -1;
#endif
}

// Whether key is the member name word, compared at the word's fixed length.
template <size_t N>
bool Is(std::string_view key, const char (&word)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), word, N - 1) == 0;
}

bool ProtobufMember(std::string_view k) {
  return Is(k, "name") || Is(k, "fields") || Is(k, "time") || Is(k, "warns") || Is(k, "debugs");
}

// In byte order of the keys, the last of each run of equal keys kept: the
// members a map filled in document order would hold.
template <typename V>
void SortKeepingLast(std::vector<Scanner::Member<V>>* members) {
  auto& m = *members;
  // Writers mostly give the keys in order already.
  if (std::adjacent_find(m.begin(), m.end(), [](const auto& a, const auto& b) {
        return !lineproto::KeyBelow(a.key.view(), b.key.view());
      }) == m.end()) {
    return;
  }
  for (size_t i = 0; i < m.size(); ++i) m[i].order = i;
  std::sort(m.begin(), m.end(), [](const auto& a, const auto& b) {
    const int c = a.key.view().compare(b.key.view());
    return c != 0 ? c < 0 : a.order > b.order;
  });
  m.erase(std::unique(m.begin(), m.end(),
                      [](const auto& a, const auto& b) { return a.key.view() == b.key.view(); }),
          m.end());
}

}  // namespace

Scanner::Scanner(std::string_view body)
    : p_(body.data()), end_(body.data() + body.size()), deepest_(kOuterLevels) {}

bool Scanner::Fail() {
  bad_ = true;
  return false;
}

void Scanner::Ws() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

bool Scanner::Lit(std::string_view word) {
  if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size())) {
    return Fail();
  }
  p_ += word.size();
  return true;
}

bool Scanner::Hex4(uint32_t* cp) {
  if (end_ - p_ < 4) return Fail();
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = *p_++;
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v |= c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v |= c - 'A' + 10;
    } else {
      return Fail();
    }
  }
  *cp = v;
  return true;
}

// At the opening quote of a short string without escapes or special bytes
// (most strings are): takes it, its text to *text. False, and nothing
// taken, for any other string.
bool Scanner::ShortPlainStr(std::string_view* text) {
  if (end_ - p_ <= 16) return false;
  const int n = ShortPlainString(p_ + 1);
  if (n < 0) return false;
  *text = std::string_view(p_ + 1, static_cast<size_t>(n));
  p_ += n + 2;
  return true;
}

// At the opening quote; the decoded text goes to *out when there is one.
bool Scanner::Str(std::string* out) {
  if (std::string_view text; ShortPlainStr(&text)) {
    if (out) {
      out->clear();
      out->append(text);  // cheaper than assign for short texts
    }
    return true;
  }
  return LongStr(out);
}

// Str for any string, byte run by byte run.
bool Scanner::LongStr(std::string* out) {
  ++p_;
  if (out) out->clear();
  for (;;) {
    const char* run = p_;
    p_ += PlainRun(std::string_view(p_, end_ - p_));
    if (out) out->append(run, p_ - run);
    if (p_ == end_) return Fail();
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c < 0x20) return Fail();
    if (c >= 0x80) {
      const base::DecodedRune r = base::DecodeRune(std::string_view(p_, end_ - p_));
      if (r.rune == base::kRuneError && r.size == 1) return Fail();
      const size_t n = r.size;
      if (out) out->append(p_, n);
      p_ += n;
      continue;
    }
    escaped_ = true;
    if (++p_ == end_) return Fail();
    char e = *p_++;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        break;
      case 'b':
        e = '\b';
        break;
      case 'f':
        e = '\f';
        break;
      case 'n':
        e = '\n';
        break;
      case 'r':
        e = '\r';
        break;
      case 't':
        e = '\t';
        break;
      case 'u': {
        uint32_t cp;
        if (!Hex4(&cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return Fail();
          p_ += 2;
          if (!Hex4(&lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return Fail();
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        if (out) base::AppendRune(out, cp);
        continue;
      }
      default:
        return Fail();
    }
    if (out) out->push_back(e);
  }
}

// A string without escapes is left in the body; one with them is read again,
// decoding.
bool Scanner::Str(Text* out) {
  if (ShortPlainStr(&out->raw)) {
    out->in_body = true;
    return true;
  }
  const char* open = p_;
  escaped_ = false;
  if (!Str(kCheckOnly)) return false;
  out->in_body = !escaped_;
  if (out->in_body) {
    out->raw = std::string_view(open + 1, p_ - open - 2);
    return true;
  }
  p_ = open;
  return Str(&out->decoded);
}

// Integers the 64-bit types hold keep their type, as the tree parser keeps
// them; every other number is a float, and one out of a double's range fails.
bool Scanner::Number(NumberValue* n) {
  const char* start = p_;
  auto digits = [this] {
    const char* s = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > s;
  };
  const bool negative = p_ < end_ && *p_ == '-';
  if (negative) ++p_;
  const char* whole = p_;
  uint64_t value = 0;  // the integer part, while it has at most 19 digits
  if (p_ < end_ && *p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') value = value * 10 + (*p_++ - '0');
    if (p_ == whole) return Fail();
  }
  bool integer = true;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    integer = false;
    if (!digits()) return Fail();
  }
  bool exponent = false;
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    integer = false;
    exponent = true;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digits()) return Fail();
  }
  constexpr uint64_t kInt64Bound = uint64_t{1} << 63;  // the magnitude of the least int64
  if (integer && p_ - whole <= 19 && (!negative || value <= kInt64Bound)) {
    if (negative) {
      n->kind = Num::kInt;
      n->i = static_cast<int64_t>(0 - value);
    } else {
      n->kind = Num::kUint;
      n->u = value;
    }
    return true;
  }
  // Longer negative integers are all below the least int64; positive ones
  // of 20 digits may still be held.
  if (integer && !negative && std::from_chars(start, p_, n->u).ec == std::errc()) {
    n->kind = Num::kUint;
    return true;
  }
  n->kind = Num::kFloat;
  // Short decimals without an exponent are exact in one division.
  const std::string_view text(start, p_ - start);
  if (!exponent && lineproto::ParsePlainDecimal(text, &n->d)) return true;
  if (std::from_chars(start, p_, n->d).ec == std::errc()) return true;
  scratch_.assign(start, p_);  // out of range: strtod tells an underflow from an overflow
  n->d = std::strtod(scratch_.c_str(), nullptr);
  return std::isfinite(n->d) || Fail();
}

// At an opening byte: past it, and past the closing one too when nothing
// comes between.
bool Scanner::Empty(char close) {
  ++p_;
  Ws();
  if (p_ == end_ || *p_ != close) return false;
  ++p_;
  return true;
}

// After a member or an element: past the comma (*more) or the closing byte.
bool Scanner::More(char close, bool* more) {
  Ws();
  if (p_ == end_) return Fail();
  *more = *p_ == ',';
  if (!*more && *p_ != close) return Fail();
  ++p_;
  return true;
}

template <typename Out>
bool Scanner::KeyColon(Out* key) {
  Ws();
  if (p_ == end_ || *p_ != '"' || !Str(key)) return Fail();
  Ws();
  if (p_ == end_ || *p_ != ':') return Fail();
  ++p_;
  return true;
}

// Checks one value of any depth, with a stack of its open containers.
bool Scanner::Skip() {
  stack_.clear();
  for (;;) {
    Ws();
    if (p_ == end_) return Fail();
    bool closed = true;  // whether the value just read is complete
    switch (*p_) {
      case '{':
      case '[': {
        const char open = *p_;
        if (!Empty(open == '{' ? '}' : ']')) {
          stack_.push_back(open);
          deepest_ = std::max(deepest_, stack_.size() + kOuterLevels);
          if (open == '{' && !KeyColon(kCheckOnly)) return false;
          closed = false;
        }
        break;
      }
      case '"':
        if (!Str(kCheckOnly)) return false;
        break;
      case 't':
        if (!Lit("true")) return false;
        break;
      case 'f':
        if (!Lit("false")) return false;
        break;
      case 'n':
        if (!Lit("null")) return false;
        break;
      default: {
        NumberValue n;
        if (!Number(&n)) return false;
      }
    }
    while (closed) {
      if (stack_.empty()) return true;
      Ws();
      if (p_ == end_) return Fail();
      const char open = stack_.back();
      if (*p_ == ',') {
        ++p_;
        if (open == '{' && !KeyColon(kCheckOnly)) return false;
        closed = false;
      } else if (*p_ == (open == '{' ? '}' : ']')) {
        ++p_;
        stack_.pop_back();
      } else {
        return Fail();
      }
    }
  }
}

// A field value as the tree reading makes it: numbers as floats, later
// duplicate keys winning. False with deep_ set when nested too deep.
bool Scanner::Value(PlainValue* out, int depth) {
  Ws();
  if (p_ == end_) return Fail();
  switch (*p_) {
    case '"':
      return Str(&out->v.emplace<std::string>());
    case 't':
      out->v = true;
      return Lit("true");
    case 'f':
      out->v = false;
      return Lit("false");
    case 'n':
      out->v = std::monostate();
      return Lit("null");
    case '[':
    case '{': {
      if (depth >= kMaxDepth) {
        deep_ = true;
        return false;
      }
      deepest_ = std::max(deepest_, static_cast<size_t>(depth) + kOuterLevels);
      const bool object = *p_ == '{';
      const char close = object ? '}' : ']';
      PlainList list;
      PlainMap map;
      if (!Empty(close)) {
        for (;;) {
          PlainValue v;
          std::string key;
          if (object && !KeyColon(&key)) return false;
          if (!Value(&v, depth + 1)) return false;
          if (object) {
            map.insert_or_assign(std::move(key), std::move(v));
          } else {
            list.push_back(std::move(v));
          }
          bool more;
          if (!More(close, &more)) return false;
          if (!more) break;
        }
      }
      if (object) {
        out->v = std::move(map);
      } else {
        out->v = std::move(list);
      }
      return true;
    }
    default: {
      NumberValue n;
      if (!Number(&n)) return false;
      out->v = n.kind == Num::kInt   ? static_cast<double>(n.i)
               : n.kind == Num::kUint ? static_cast<double>(n.u)
                                      : n.d;
      return true;
    }
  }
}

bool Scanner::OpenArray() {
  if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
  Ws();
  if (p_ == end_ || *p_ != '[') return false;
  ++p_;
  return true;
}

// Reads an object as the plain form: each member's last occurrence counts,
// and the first typing error in member-name order is the object's error.
bool Scanner::Object(Element* e) {
  const char* start = p_;
  e->measurement = Text();
  e->tags.clear();
  e->fields.clear();
  e->time = 0;
  const char* measurement_bad = nullptr;
  const char* tags_bad = nullptr;
  const char* fields_bad = nullptr;
  const char* time_bad = nullptr;
  std::map<std::string, const char*> bad_tags;
  bool plain = false;
  if (!Empty('}')) {
    for (;;) {
      if (!KeyColon(&key_)) return false;
      Ws();
      if (p_ == end_) return Fail();
      const char c = *p_;
      if (!plain && !ProtobufMember(key_.view())) plain = true;
      if (Is(key_.view(), "measurement")) {
        measurement_bad = nullptr;
        e->measurement = Text();
        if (c == '"') {
          if (!Str(&e->measurement)) return false;
        } else {
          if (c != 'n') measurement_bad = KindAt(c);
          if (!Skip()) return false;
        }
      } else if (Is(key_.view(), "tags")) {
        tags_bad = nullptr;
        e->tags.clear();
        bad_tags.clear();
        if (c != '{') {
          if (c != 'n') tags_bad = KindAt(c);
          if (!Skip()) return false;
        } else {
          if (!Empty('}')) {
            for (;;) {
              Member<Text>& tag = e->tags.emplace_back();
              if (!KeyColon(&tag.key)) return false;
              Ws();
              if (p_ == end_) return Fail();
              // Most objects have no badly typed tag to forget.
              if ((*p_ == '"' || *p_ == 'n') && !bad_tags.empty()) {
                bad_tags.erase(std::string(tag.key.view()));
              }
              if (*p_ == '"') {
                if (!Str(&tag.value)) return false;
              } else if (*p_ == 'n') {
                if (!Lit("null")) return false;
              } else {
                bad_tags[std::string(tag.key.view())] = KindAt(*p_);
                e->tags.pop_back();
                if (!Skip()) return false;
              }
              bool more;
              if (!More('}', &more)) return false;
              if (!more) break;
            }
          }
        }
      } else if (Is(key_.view(), "fields")) {
        fields_bad = nullptr;
        e->fields.clear();
        if (c != '{') {
          if (c != 'n') fields_bad = KindAt(c);
          if (!Skip()) return false;
        } else if (!Empty('}')) {
          for (;;) {
            e->fields.emplace_back();
            if (!KeyColon(&e->fields.back().key)) return false;
            if (!Value(&e->fields.back().value, 1)) {
              if (!deep_) return false;
              deep_ = false;
              p_ = start;
              if (!Skip()) return false;
              e->kind = Kind::kOther;
              e->text = std::string_view(start, p_ - start);
              return true;
            }
            bool more;
            if (!More('}', &more)) return false;
            if (!more) break;
          }
        }
      } else if (Is(key_.view(), "time")) {
        time_bad = nullptr;
        e->time = 0;
        if (c == 'n') {
          if (!Lit("null")) return false;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          NumberValue n;
          if (!Number(&n)) return false;
          if (n.kind == Num::kFloat) time_bad = "number";
          e->time = n.kind == Num::kInt ? n.i : static_cast<int64_t>(n.u);
        } else {
          time_bad = KindAt(c);
          if (!Skip()) return false;
        }
      } else if (!Skip()) {
        return false;
      }
      bool more;
      if (!More('}', &more)) return false;
      if (!more) break;
    }
  }
  if (!plain) {
    e->kind = Kind::kOther;
    e->text = std::string_view(start, p_ - start);
    return true;
  }
  SortKeepingLast(&e->fields);
  SortKeepingLast(&e->tags);
  e->kind = Kind::kPlain;
  if (fields_bad) {
    e->error = FieldTypeError(fields_bad, "fields", "map[string]interface {}");
  } else if (measurement_bad) {
    e->error = FieldTypeError(measurement_bad, "measurement", "string");
  } else if (tags_bad) {
    e->error = FieldTypeError(tags_bad, "tags", "map[string]string");
  } else if (!bad_tags.empty()) {
    e->error = FieldTypeError(bad_tags.begin()->second, "tags", "string");
  } else if (time_bad) {
    e->error = FieldTypeError(time_bad, "time", "int64");
  } else {
    e->error = absl::OkStatus();
  }
  return true;
}

void Scanner::Next(Element* e, bool skip) {
  e->kind = Kind::kBad;
  Ws();
  if (p_ == end_) return;
  if (first_) {
    first_ = false;
    if (*p_ == ']') {
      ++p_;
      Ws();
      if (p_ == end_) e->kind = Kind::kEnd;
      return;
    }
  } else {
    if (*p_ == ']') {
      ++p_;
      Ws();
      if (p_ == end_) e->kind = Kind::kEnd;
      return;
    }
    if (*p_ != ',') return;
    ++p_;
    Ws();
    if (p_ == end_) return;
  }
  const char* start = p_;
  if (*p_ == '{' && !skip) {
    if (!Object(e)) e->kind = Kind::kBad;
    return;
  }
  if (!Skip()) return;
  e->text = std::string_view(start, p_ - start);
  e->kind = *start == 'n' ? Kind::kNull : Kind::kOther;
}

}  // namespace qv::point::jsonbody

#include "point/lineproto/parser.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "absl/container/inlined_vector.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"
#include "base/strview.h"
#include "point/lineproto/byte_scan.h"
#include "point/lineproto/errors.h"
#include "point/lineproto/key_order.h"
#include "point/lineproto/numbers.h"
#include "point/lineproto/scan.h"

namespace qv::point::lineproto {
namespace {

std::atomic<bool> uint_support{false};

absl::Status Fail(const char* message) { return absl::InvalidArgumentError(message); }

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipWhitespace(std::string_view buf, size_t i) {
  while (i < buf.size() && IsWhitespace(buf[i])) ++i;
  return i;
}

// The common case of the scan below, from `special` (the line's first quote,
// backslash or bracket) on: the measurement and tags may hold escapes, but
// from the first space that starts the fields to the next LF there are
// quotes and no backslash or bracket. The scan's state then changes at
// quotes only, and the counts of "=" and "," between them, outside quotes,
// decide which quotes open a string; each stretch is counted at once. *end
// is where the line ends. False, leaving the line to the full scan, when a
// string runs on past an LF, the fields hold a backslash or bracket, or a
// backslash ends the body. in_fields, equals and commas are the scan's state
// at `special`.
bool QuotesOnlyLineEnd(std::string_view buf, size_t special, bool in_fields, ptrdiff_t equals,
                       ptrdiff_t commas, size_t* end) {
  const size_t n = buf.size();
  size_t p = special;
  // Before the fields a backslash escapes the byte after it, and quotes and
  // brackets mean nothing.
  while (!in_fields) {
    p = bytescan::FindAny<'\\', ' ', '\n'>(buf, p);
    if (p >= n || buf[p] == '\n') {
      *end = p;
      return true;
    }
    if (buf[p] == ' ') {
      in_fields = true;
    } else {
      if (p + 2 >= n) return false;
      p += 2;
    }
  }
  const size_t lf = bytescan::Find(buf, p, '\n');
  const std::string_view line = buf.substr(0, lf);
  if (bytescan::FindAny<'\\', '[', ']'>(line, p) < lf) return false;
  while (p < lf) {
    const size_t quote = bytescan::Find(line, p, '"');
    size_t equal_signs = 0, comma_count = 0;
    bytescan::CountTwo(line.substr(p, quote - p), '=', ',', &equal_signs, &comma_count);
    equals += static_cast<ptrdiff_t>(equal_signs);
    commas += static_cast<ptrdiff_t>(comma_count);
    if (quote >= lf) break;
    p = quote + 1;
    if (equals > commas) {
      const size_t close = bytescan::Find(line, p, '"');
      // A string open at the end of the body ends the line there too.
      if (close >= lf && lf < n) return false;
      p = close + 1;
    }
  }
  *end = lf;
  return true;
}

// The end (exclusive) of the line that starts at i; *next is where the scan
// of the following line starts. A nested array or a "]" that closes nothing
// cuts the line right after that bracket.
size_t ScanLine(std::string_view buf, size_t i, size_t* next) {
  const size_t n = buf.size();
  const char* data = buf.data();
  // Up to the first quote, backslash or bracket the line simply ends at its
  // LF, and the scan state there is a matter of counting; one scan finds the
  // first of them all.
  const size_t special = bytescan::FindAny<'"', '\\', '[', ']', '\n'>(buf, i);
  if (special >= n || data[special] == '\n') {
    *next = special + 1;
    return special;
  }
  // Blanks before the measurement are skipped when the line is parsed, so
  // they do not start the field part either: a quote after them would
  // otherwise run the line on past its LF.
  size_t key_start = i;
  while (key_start < special && IsWhitespace(data[key_start])) ++key_start;
  const char* space =
      static_cast<const char*>(std::memchr(data + key_start, ' ', special - key_start));
  bool in_fields = space != nullptr;
  bool quoted = false;
  ptrdiff_t equals = 0, commas = 0;
  int depth = 0;
  if (in_fields) {
    std::string_view field_part(space, static_cast<size_t>(data + special - space));
    size_t equal_signs = 0, comma_count = 0;
    bytescan::CountTwo(field_part, '=', ',', &equal_signs, &comma_count);
    equals = static_cast<ptrdiff_t>(equal_signs);
    commas = static_cast<ptrdiff_t>(comma_count);
  }
  if (size_t end; QuotesOnlyLineEnd(buf, special, space != nullptr, equals, commas, &end)) {
    *next = end + 1;
    return end;
  }
  for (i = special; i < n; ++i) {
    i = bytescan::FindAny<'\\', ' ', '=', ',', '[', ']', '"', '\n'>(buf, i);
    if (i >= n) break;
    char c = buf[i];
    if (c == '\\' && i + 2 < n) {
      ++i;
      continue;
    }
    if (c == ' ') in_fields = true;
    if (in_fields && !quoted) {
      if (c == '=') {
        ++equals;
      } else if (c == ',' && depth == 0) {
        ++commas;
      } else if (c == '[') {
        if (++depth == 2) break;
      } else if (c == ']') {
        if (--depth < 0) break;
      }
    }
    if (in_fields && c == '"' && equals > commas) quoted = !quoted;
    if (c == '\n' && !quoted) {
      *next = i + 1;
      return i;
    }
  }
  if (i < n) {  // cut at a bracket: the line keeps it, the next byte is skipped
    *next = i + 2;
    return i + 1;
  }
  *next = i + 1;
  return i;
}

// The cut of the line that starts at i in the common case, found in the same
// pass that finds its backslashes and brackets: the line ends at its first
// LF (or the body's end) unless that LF is quoted, escaped or beyond a
// bracket that cuts the line first. Backslashes and brackets before the
// fields change nothing there, as long as no backslash escapes another
// backslash or an LF, which would make the scan above and the key scanner
// disagree on where the key ends. *end is where the line would end;
// *last_special the last backslash or bracket before it, or npos. False when
// a backslash escapes a backslash or an LF or stands within two bytes of
// the body's end: only ScanLine cuts such a line. The cut holds when the
// line then parses with no backslash or bracket from the end of its key on
// (see ParsePoint): its field scan follows quotes just as ScanLine does.
bool PlainLineEnd(std::string_view buf, size_t i, size_t* end, size_t* last_special) {
  const size_t n = buf.size();
  *last_special = std::string_view::npos;
  for (;;) {
    i = bytescan::FindAny<'\n', '\\', '[', ']'>(buf, i);
    if (i >= n || buf[i] == '\n') {
      *end = std::min(i, n);
      return true;
    }
    *last_special = i;
    if (buf[i] == '\\') {
      if (i + 2 >= n || buf[i + 1] == '\\' || buf[i + 1] == '\n') return false;
      ++i;
    }
    ++i;
  }
}

// Where the lines that a scan describes (ScannedLine) are described, kept
// from line to line.
struct LineScratch {
  std::vector<std::pair<std::string_view, std::string_view>> tags;
  std::vector<ScannedField> fields;
};

struct TagSpan {
  uint32_t start;    // first byte of the tag key
  uint32_t key_end;  // its "="
  uint32_t end;      // the comma or space after the value
  uint64_t prefix;   // KeyPrefix of the key
};

// The keys whose tags the parser had to sort, written one after another
// into buffers shared by their points. A buffer has room for many keys (a
// rewritten key is never longer than its line) and is never grown, which
// would move the keys already handed out; a full one is followed by a new
// one. Buffers of moderate size come from memory the allocator keeps, where
// one of the whole body's size would be fresh pages to fault in.
constexpr size_t kSortedKeysChunk = size_t{64} << 10;

class SortedKeys {
 public:
  explicit SortedKeys(size_t room) : room_(room) {}

  // Room for n more bytes, to write one key into before Take(n).
  char* Reserve(size_t n) {
    if (!buffer_ || capacity_ - used_ < n) {
      capacity_ = std::max(room_, n);
      buffer_ = std::shared_ptr<char[]>(new char[capacity_]);
      used_ = 0;
    }
    return buffer_.get() + used_;
  }
  // The n bytes written at the last Reserve.
  Slice Take(size_t n) {
    Slice key = Slice::Shared(buffer_, std::string_view(buffer_.get() + used_, n));
    used_ += n;
    return key;
  }

 private:
  size_t room_;
  std::shared_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

// Adds the key and value of a tag of buf to describe->tags.
void DescribeTag(std::string_view buf, const TagSpan& t, LineScratch* describe) {
  const char* data = buf.data();  // the span lies within buf
  describe->tags.emplace_back(std::string_view(data + t.start, t.key_end - t.start),
                              std::string_view(data + t.key_end + 1, t.end - t.key_end - 1));
}

// With `describe`, the measurement goes to *measurement and the tags, in
// key order, to describe->tags. Without `sorted_keys` (given only with
// `describe`), a key whose tags are out of order is left as the line has it
// and *line_order set.
absl::Status ScanKey(std::string_view buf, size_t* pos, SortedKeys* sorted_keys, Slice* key,
                     LineScratch* describe, std::string_view* measurement,
                     bool* line_order = nullptr) {
  const size_t n = buf.size();
  size_t i = SkipWhitespace(buf, *pos);
  const size_t start = i;
  if (i >= n || buf[i] == ',') return Fail("missing measurement");
  bool has_tags = false;
  for (;;) {
    i = bytescan::FindAny<',', ' '>(buf, i + 1);
    if (i >= n) return Fail("missing fields");
    if (buf[i - 1] == '\\') continue;
    if (buf[i] == ',') {
      has_tags = true;
      ++i;
      break;
    }
    if (buf[i] == ' ') break;
  }
  const size_t measurement_end = has_tags ? i - 1 : i;
  absl::InlinedVector<TagSpan, 100> tags;
  while (has_tags) {
    TagSpan tag{static_cast<uint32_t>(i), 0, 0, 0};
    if (i >= n || buf[i] == ' ' || buf[i] == ',' || buf[i] == '=') return Fail("missing tag key");
    for (;;) {
      i = bytescan::FindAny<',', ' ', '='>(buf, i + 1);
      if (i >= n) return Fail("missing tag value");
      if (buf[i - 1] == '\\') continue;
      if (buf[i] == ' ' || buf[i] == ',') return Fail("missing tag value");
      if (buf[i] == '=') break;
    }
    tag.key_end = static_cast<uint32_t>(i);
    tag.prefix = KeyPrefix(std::string_view(buf.data() + tag.start, i - tag.start), buf.data() + n);
    ++i;
    if (i >= n || buf[i] == ',' || buf[i] == ' ') return Fail("missing tag value");
    for (;;) {
      i = bytescan::FindAny<',', ' ', '='>(buf, i + 1);
      if (i >= n) return Fail("missing fields");
      if (buf[i - 1] == '\\') continue;
      if (buf[i] == '=') return Fail("invalid tag format");
      if (buf[i] == ',' || buf[i] == ' ') break;
    }
    tag.end = static_cast<uint32_t>(i);
    tags.push_back(tag);
    has_tags = buf[i] == ',';
    if (has_tags) ++i;
  }
  const size_t key_end = i;
  *pos = key_end;

  // Tags mostly come sorted: one pass over neighbours settles that, and
  // finds a repeated key among sorted tags.
  auto compare = [&buf](const TagSpan& a, const TagSpan& b) {
    return CompareKeys(a.prefix, std::string_view(buf.data() + a.start, a.key_end - a.start),
                       b.prefix, std::string_view(buf.data() + b.start, b.key_end - b.start));
  };
  bool sorted = true;
  for (size_t k = 0; k + 1 < tags.size(); ++k) {
    int c = compare(tags[k], tags[k + 1]);
    if (c == 0) return Fail("duplicate tags");
    if (c > 0) {
      sorted = false;
      break;
    }
  }
  if (describe != nullptr) {
    *measurement = std::string_view(buf.data() + start, measurement_end - start);
    describe->tags.clear();
  }
  if (sorted) {
    *key = Slice::Ref(buf.substr(start, key_end - start));
    if (describe != nullptr) {
      for (size_t k = 0; k < tags.size(); ++k) DescribeTag(buf, tags[k], describe);
    }
    return absl::OkStatus();
  }
  for (size_t k = 1; k < tags.size(); ++k) {
    for (size_t j = k; j > 0 && compare(tags[j - 1], tags[j]) > 0; --j) {
      std::swap(tags[j - 1], tags[j]);
    }
  }
  for (size_t k = 0; k + 1 < tags.size(); ++k) {
    if (compare(tags[k], tags[k + 1]) == 0) return Fail("duplicate tags");
  }
  if (sorted_keys == nullptr) {
    *key = Slice::Ref(buf.substr(start, key_end - start));
    *line_order = true;
    for (const TagSpan& t : tags) DescribeTag(buf, t, describe);
    return absl::OkStatus();
  }
  // The same bytes in another order: the measurement, then each tag with
  // the comma before it, which every tag has in the line.
  char* out = sorted_keys->Reserve(key_end - start);
  auto put = [&out, &buf](size_t from, size_t to) {
    std::memcpy(out, buf.data() + from, to - from);
    out += to - from;
  };
  put(start, measurement_end);
  for (const TagSpan& t : tags) {
    put(t.start - 1, t.end);
    if (describe != nullptr) DescribeTag(buf, t, describe);
  }
  *key = sorted_keys->Take(key_end - start);
  return absl::OkStatus();
}

// A number value from buf[i] to the next comma, space or end; *end is set
// to that delimiter and *type to its kind. Only numbers long enough to
// overflow are fully parsed.
absl::Status ScanNumber(std::string_view buf, size_t i, size_t* end, FieldType* type) {
  const size_t n = buf.size();
  const size_t start = i;
  bool is_int = false, is_uint = false, decimal = false, exponent = false;
  if (buf[i] == '-') {
    ++i;
    if (i == n) return ErrInvalidNumber();
  }
  // Nearly every number is digits, at most one ".", and an i or u after
  // digits without one: their runs are passed at once, and the byte walk
  // below, which takes every form, starts only where something else stands.
  const size_t after_sign = i;
  while (i < n && IsDigit(buf[i])) ++i;
  if (i < n && buf[i] == '.') {
    decimal = true;
    for (++i; i < n && IsDigit(buf[i]);) ++i;
  } else if (i < n && i > start && (buf[i] == 'i' || buf[i] == 'u')) {
    (buf[i] == 'i' ? is_int : is_uint) = true;
    ++i;
  }
  if (i < n && buf[i] != ',' && buf[i] != ' ') {
    i = after_sign;
    decimal = is_int = is_uint = false;
  }
  for (; i < n; ++i) {
    char c = buf[i];
    if (IsDigit(c)) continue;
    if (c == ',' || c == ' ') break;
    if ((c == 'i' || c == 'u') && i > start && !is_int && !is_uint) {
      (c == 'i' ? is_int : is_uint) = true;
      continue;
    }
    if (c == '.') {
      if (decimal) return ErrInvalidNumber();
      decimal = true;
      continue;
    }
    if ((c == 'e' || c == 'E') && i > start) {
      exponent = true;
      continue;
    }
    if ((c == '+' || c == '-') && (buf[i - 1] == 'e' || buf[i - 1] == 'E')) continue;
    return ErrInvalidNumber();
  }
  if ((is_int || is_uint) && (decimal || exponent)) return ErrInvalidNumber();
  size_t digits = i - start;
  if (is_int) --digits;
  if (decimal) --digits;
  if (buf[start] == '-') --digits;
  if (digits == 0) return ErrInvalidNumber();
  const std::string_view text(buf.data() + start, i - start);
  if (is_int) {
    if (buf[i - 1] != 'i') return ErrInvalidNumber();
    std::string_view number = text.substr(0, text.size() - 1);
    if (number.size() >= 19) {
      absl::StatusOr<int64_t> v = gotext::ParseInt(number);
      if (!v.ok()) {
        return absl::InvalidArgumentError(absl::StrCat(
            "unable to parse integer ", base::ToAbsl(number), ": ", v.status().message()));
      }
    }
  } else if (is_uint) {
    if (!uint_support.load(std::memory_order_relaxed) || buf[i - 1] != 'u' || buf[start] == '-') {
      return ErrInvalidNumber();
    }
    std::string_view number = text.substr(0, text.size() - 1);
    if (number.size() >= 20) {
      absl::StatusOr<uint64_t> v = gotext::ParseUint(number);
      if (!v.ok()) {
        return absl::InvalidArgumentError(absl::StrCat(
            "unable to parse unsigned ", base::ToAbsl(number), ": ", v.status().message()));
      }
    }
  } else if (exponent || text.size() >= 25) {
    if (!gotext::ParseFloat(text).ok()) return Fail("invalid float");
  }
  *end = i;
  *type = is_int ? FieldType::Integer : is_uint ? FieldType::Unsigned : FieldType::Float;
  return absl::OkStatus();
}

absl::Status ScanBoolean(std::string_view buf, size_t i, size_t* end) {
  const size_t start = i;
  char c = buf[i];
  if (c != 't' && c != 'T' && c != 'f' && c != 'F') return Fail("invalid boolean");
  while (i < buf.size() && buf[i] != ',' && buf[i] != ' ') ++i;
  std::string_view v = buf.substr(start, i - start);
  if (v.size() > 1 && !IsBooleanText(v)) return Fail("invalid boolean");
  *end = i;
  return absl::OkStatus();
}

// The "]" that closes the array whose "[" is at buf[open], or npos.
size_t ClosingBracket(std::string_view buf, size_t open) {
  for (size_t j = open + 1; j < buf.size(); ++j) {
    if (buf[j] == '\\') {
      ++j;
    } else if (buf[j] == '"') {
      j = ClosingQuote(buf, j);
      if (j == std::string_view::npos) return j;
    } else if (buf[j] == ']') {
      return j;
    }
  }
  return std::string_view::npos;
}

// What a field section holds that the plain scan does not vouch for.
struct FieldTraits {
  bool backslash = false;
  // A "[", a backslash or a quote followed by b: the values must be read.
  bool needs_check = false;
};

// One pass over the section for the bytes that matter; the others are
// passed over in the table loop.
FieldTraits TraitsOf(std::string_view fields) {
  FieldTraits t;
  for (size_t i = bytescan::FindAny<'[', '\\', '"'>(fields, 0); i < fields.size();
       i = bytescan::FindAny<'[', '\\', '"'>(fields, i + 1)) {
    const char c = fields[i];
    if (c == '\\') {
      t.backslash = true;
      t.needs_check = true;
      break;
    }
    if (c == '[' || (i + 1 < fields.size() && fields[i + 1] == 'b')) t.needs_check = true;
  }
  return t;
}

// Scans the field section that starts at *pos, checking single numbers and
// booleans, and finds its traits on the way: every backslash, bracket and
// quote of the section is a stop of the scan, except within arrays, whose
// sections are passed to TraitsOf. With `described`, the fields of single
// numbers, booleans and strings go there as they are passed; for a section
// without backslashes, brackets and byte strings that is every field.
absl::Status ScanFields(std::string_view buf, size_t* pos, std::string_view* fields,
                        FieldTraits* traits, std::vector<ScannedField>* described) {
  const size_t n = buf.size();
  size_t i = SkipWhitespace(buf, *pos);
  const size_t start = i;
  bool quoted = false;
  size_t equals = 0, commas = 0;
  FieldTraits seen;
  bool array = false;
  size_t key_start = start;  // of the field being passed
  std::string_view key;      // of the last field whose "=" was passed
  if (described != nullptr) described->clear();
  while (i < n) {
    i = bytescan::FindAny<'\\', '"', '=', ',', ' ', '['>(buf, i);
    if (i >= n) break;
    char c = buf[i];
    if (c == '\\') {
      seen.backslash = seen.needs_check = true;
      if (i + 1 < n) {
        i += 2;
        continue;
      }
    }
    if (c == '[' || (c == '"' && i + 1 < n && buf[i + 1] == 'b')) seen.needs_check = true;
    if (c == '"' && equals > commas) {
      if (quoted && i + 1 < n) {
        char tail = buf[i + 1];
        if (tail == 'b') {
          ++i;
          // The b ends a byte string as a closing quote ends a text.
          if (i + 1 < n && buf[i + 1] != ' ' && buf[i + 1] != ',') {
            return absl::InvalidArgumentError(absl::StrCat("invalid binary string, got tail char `",
                                                           absl::string_view(&buf[i + 1], 1), "'"));
          }
        } else if (tail == '"') {
          return Fail("unbalanced quotes");
        } else if (tail != ' ' && tail != ',') {
          return absl::InvalidArgumentError(
              absl::StrCat("invalid string, got tail char `", absl::string_view(&tail, 1), "'"));
        }
      }
      if (quoted && described != nullptr) {
        const char* value = key.data() + key.size() + 1;
        described->push_back(ScannedField{
            key, std::string_view(value, static_cast<size_t>(buf.data() + i + 1 - value)),
            FieldType::String});
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    if (c == '=' && !quoted) {
      // The section may start after a tab or NUL, not only after a space.
      if (i == start ||
          ((buf[i - 1] == ' ' || buf[i - 1] == ',') && !(i >= 2 && buf[i - 2] == '\\'))) {
        return Fail("missing field key");
      }
      if (i + 1 >= n || buf[i + 1] == ',' || buf[i + 1] == ' ') {
        return Fail("missing field value");
      }
      ++equals;
      key = std::string_view(buf.data() + key_start, i - key_start);
      char v = buf[i + 1];
      if (v == '[') {
        size_t close = ClosingBracket(buf, i + 1);
        if (close == std::string_view::npos) return Fail("missing closing bracket");
        i = close;
        array = true;
        continue;
      }
      if (v == '"') {
        ++i;
        continue;
      }
      const size_t value = i + 1;
      FieldType type = FieldType::Boolean;
      absl::Status s = IsDigit(v) || v == '.' || v == '-' || v == 'N' || v == 'n'
                           ? ScanNumber(buf, value, &i, &type)
                           : ScanBoolean(buf, value, &i);
      if (!s.ok()) return s;
      if (described != nullptr) {
        described->push_back(ScannedField{key, std::string_view(buf.data() + value, i - value), type});
      }
      if (i >= n) break;
      // A number or boolean ends at a comma or space, taken here as the next
      // scan would find it.
      c = buf[i];
    }
    if (c == ',' && !quoted) {
      // Every field has its one "=" before the next comma. Counting them only
      // at the end would pass "a,b=1=2", which the field reader splits
      // differently ("a,b" holding "1=2").
      if (equals != commas + 1) return Fail("invalid field format");
      ++commas;
      key_start = i + 1;
    }
    if (c == ' ' && !quoted) break;
    ++i;
  }
  if (quoted) return Fail("unbalanced quotes");
  if (equals == 0 || commas != equals - 1) return Fail("invalid field format");
  *fields = buf.substr(start, i - start);
  *traits = array ? TraitsOf(*fields) : seen;
  *pos = i;
  return absl::OkStatus();
}

// The timestamp text up to the next space or LF: digits after an optional
// "-". *whole tells whether ParseWholeInt read it, into *stamp; the digits
// are then checked already.
absl::Status ScanTime(std::string_view buf, size_t* pos, std::string_view* ts, bool* whole,
                      int64_t* stamp) {
  size_t i = SkipWhitespace(buf, *pos);
  const size_t start = i;
  i = bytescan::FindAny<' ', '\n'>(buf, i);
  const std::string_view text = buf.substr(start, i - start);
  *whole = ParseWholeInt(text, stamp);
  if (!*whole) {
    for (size_t k = 0; k < text.size(); ++k) {
      if (!(IsDigit(text[k]) || (text[k] == '-' && k == 0))) return Fail("bad timestamp");
    }
  }
  *ts = text;
  *pos = i;
  return absl::OkStatus();
}

// The field walk with the key length check of every field key.
absl::Status CheckFieldKeys(size_t key_size, std::string_view fields) {
  absl::Status too_long;
  absl::Status walk = WalkFields(fields, [&](std::string_view field_key, std::string_view) {
    size_t length = key_size + field_key.size() + 4;
    if (length > kKeyLengthLimit) {
      too_long = ErrKeyTooLong(length);
      return false;
    }
    return true;
  });
  if (!walk.ok()) return walk;
  return too_long;
}

// Whether an array's content is quoted elements only (each followed by b
// for byte strings), separated by commas; a trailing comma is allowed as in
// number arrays. Anything else between the quotes would be dropped unread.
bool QuotedElementsOnly(std::string_view raw, bool binary) {
  std::string_view content = raw.substr(1, raw.size() - 2);
  size_t i = 0;
  while (i < content.size()) {
    if (content[i] != '"') return false;
    size_t close = ClosingQuote(content, i);
    if (close == std::string_view::npos) return false;
    i = close + 1;
    if (binary) {
      if (i >= content.size() || content[i] != 'b') return false;
      ++i;
    }
    if (i == content.size()) break;
    if (content[i] != ',') return false;
    ++i;
  }
  return true;
}

absl::Status CheckFloats(std::string_view key, const std::vector<double>& values) {
  for (double v : values) {
    if (std::isnan(v)) {
      return absl::InvalidArgumentError(
          absl::StrCat("NaN is an unsupported value for field ", base::ToAbsl(key)));
    }
    if (std::isinf(v)) {
      return absl::InvalidArgumentError(
          absl::StrCat("+/-Inf is an unsupported value for field ", base::ToAbsl(key)));
    }
  }
  return absl::OkStatus();
}

// The scan checks single numbers and booleans, but arrays, byte strings and
// escaped keys are only understood by reading them. Such a line is read once
// here: a value that does not read (an array element of another kind, NaN or
// Inf in a float array, bad base64) gives its error, and the count of usable
// fields is returned otherwise. The decoded fields stay cached in the point.
absl::StatusOr<size_t> ReadFieldValues(Point& p) {
  FieldIterator& it = p.FieldIterator();
  while (it.Next()) {
    const FieldType type = it.Type();
    if ((type == FieldType::StringArray || type == FieldType::BinaryArray) &&
        !QuotedElementsOnly(it.RawValue(), type == FieldType::BinaryArray)) {
      return absl::InvalidArgumentError(
          absl::StrCat("unable to unmarshal field ", base::ToAbsl(it.FieldKey()),
                       ": unable to parse ", type == FieldType::StringArray ? "string" : "binary",
                       " array value ", base::Quote(it.RawValue()), ": elements of another kind"));
    }
  }
  absl::StatusOr<Fields*> fields = p.Fields();
  if (!fields.ok()) return fields.status();
  for (const auto& [key, value] : **fields) {
    if (const auto* floats = std::get_if<std::vector<double>>(&value)) {
      if (absl::Status s = CheckFloats(key, *floats); !s.ok()) return s;
    }
  }
  return (*fields)->size();
}

// `multiplier` is the precision's. A line cut by PlainLineEnd passes its
// last_special (an offset into buf, or npos); when that lies at or after the
// key's end the cut may not be the line's, and the parse stops with
// *cut_holds false. A line cut by ScanLine passes npos. `describe` is given
// for a line known to hold no backslash and no bracket: the sink then gets
// its scan too, unless it holds a byte string.
absl::Status ParsePoint(std::string_view buf, const Time& default_time, std::string_view precision,
                        int64_t multiplier, SortedKeys& sorted_keys, size_t last_special,
                        bool* cut_holds, LineScratch* describe, PointSink& sink,
                        size_t* taken) {
  size_t pos = 0;
  Slice key;
  ScannedLine scan;
  // A sink that reads only the scan needs no key in key order.
  const bool any_order = describe != nullptr && !sink.ReadsKeyWithScan();
  bool line_order = false;
  if (absl::Status s = ScanKey(buf, &pos, any_order ? nullptr : &sorted_keys, &key, describe,
                               &scan.measurement, &line_order);
      !s.ok()) {
    return s;
  }
  if (last_special != std::string_view::npos && last_special >= pos) {
    *cut_holds = false;
    return absl::OkStatus();
  }
  const size_t key_size = key.view().size();
  if (key_size == 0) return Fail("missing measurement");
  if (key_size > kKeyLengthLimit) return ErrKeyTooLong(key_size);

  std::string_view fields;
  FieldTraits traits;
  if (absl::Status s =
          ScanFields(buf, &pos, &fields, &traits, describe ? &describe->fields : nullptr);
      !s.ok()) {
    return s;
  }
  if (fields.empty()) return Fail("missing fields");
  // Without a backslash the field walk cannot fail where the scan passed,
  // and no field key can be too long when the whole section is not.
  if (key_size + fields.size() + 4 > kKeyLengthLimit || traits.backslash) {
    if (absl::Status s = CheckFieldKeys(key_size, fields); !s.ok()) return s;
  }

  std::string_view ts;
  bool whole;
  int64_t stamp = 0;
  if (absl::Status s = ScanTime(buf, &pos, &ts, &whole, &stamp); !s.ok()) return s;
  Time time;
  if (ts.empty()) {
    time = TruncateToPrecision(default_time, precision);
  } else {
    if (multiplier == 1 && whole && stamp >= kMinTimeNanos && stamp <= kMaxTimeNanos) {
      // Nanoseconds within the range: what the checks below would let through.
      time = Time::FromUnixNanos(stamp);
    } else {
      absl::StatusOr<int64_t> parsed = ParseIntQuick(ts);
      if (!parsed.ok()) return parsed.status();
      absl::StatusOr<Time> t = SafeCalcTime(*parsed, precision);
      if (!t.ok()) return t.status();
      time = *t;
    }
    for (size_t i = pos; i < buf.size(); ++i) {
      if (buf[i] != ' ') return ErrInvalidPoint();
    }
  }
  if (traits.needs_check && line_order) {
    // The point goes without its scan: its key is put in order after all.
    size_t at = 0;
    if (absl::Status s = ScanKey(buf, &at, &sorted_keys, &key, nullptr, nullptr); !s.ok()) {
      return s;
    }
  }
  Point p(std::move(key), Slice::Ref(fields), ts, time);
  if (traits.needs_check) {
    absl::StatusOr<size_t> usable = ReadFieldValues(p);
    // A line whose values do not read is passed over, as the point's reader
    // would pass it: it costs the body that line only.
    if (usable.ok() && *usable == 0) return Fail("no field with a usable value");
    if (usable.ok()) {
      sink.Take(p, nullptr);
      ++*taken;
    }
    return absl::OkStatus();
  }
  if (describe != nullptr) {
    scan.tags = describe->tags;
    scan.fields = describe->fields;
  }
  sink.Take(p, describe != nullptr ? &scan : nullptr);
  ++*taken;
  return absl::OkStatus();
}

// The sink of the parse into a list.
class ListSink final : public PointSink {
 public:
  explicit ListSink(std::vector<Point>* points) : points_(points) {}
  void Take(Point& p, const ScannedLine*) override { points_->push_back(std::move(p)); }

 private:
  std::vector<Point>* points_;
};

}  // namespace

void EnableUintSupport() { uint_support.store(true, std::memory_order_relaxed); }

size_t MostPoints(std::string_view body) {
  // The shortest line that makes a point ("m f=1" and its LF) has 6 bytes,
  // so a body of empty lines cannot make a reservation explode.
  constexpr size_t kShortestLine = 6;
  return std::min(bytescan::Count(body, '\n') + 1, body.size() / kShortestLine + 1);
}

absl::Status ParsePointsWithPrecision(std::string_view body, const Time& default_time,
                                      std::string_view precision, std::vector<Point>* points) {
  points->reserve(points->size() + MostPoints(body));
  ListSink sink(points);
  return ParsePointsWithPrecision(body, default_time, precision, sink);
}

absl::Status ParsePointsWithPrecision(std::string_view body, const Time& default_time,
                                      std::string_view precision, PointSink& sink) {
  size_t parsed = 0;
  LineScratch scratch;
  std::string failures;
  size_t failed = 0;
  size_t pos = 0;
  size_t resumed = 0;  // where the scan resumed after the last line that was parsed
  SortedKeys sorted_keys(std::min(body.size(), kSortedKeysChunk));
  const int64_t multiplier = GetPrecisionMultiplier(precision);
  while (pos < body.size()) {
    // A line that starts with its measurement mostly ends at its LF: it is
    // cut and parsed in one pass, and parsed again after ScanLine's cut only
    // when that pass cannot vouch for the cut or the line fails.
    if (const char first = body[pos]; !IsWhitespace(first) && first != '#' && first != '\n') {
      size_t end, last_special;
      if (PlainLineEnd(body, pos, &end, &last_special)) {
        if (last_special != std::string_view::npos) last_special -= pos;
        bool cut_holds = true;
        const std::string_view line = body.substr(pos, end - pos);
        LineScratch* describe = last_special == std::string_view::npos ? &scratch : nullptr;
        if (ParsePoint(line, default_time, precision, multiplier, sorted_keys, last_special,
                       &cut_holds, describe, sink, &parsed)
                .ok() &&
            cut_holds) {
          pos = resumed = end + 1;
          continue;
        }
      }
    }
    size_t next;
    size_t end = ScanLine(body, pos, &next);
    std::string_view block = body.substr(pos, end - pos);
    pos = next;
    size_t start = SkipWhitespace(block, 0);
    if (start >= block.size() || block[start] == '#') continue;
    if (block.back() == '\n') block.remove_suffix(1);
    std::string_view line = block.substr(start);
    bool cut_holds = true;
    if (absl::Status s = ParsePoint(line, default_time, precision, multiplier, sorted_keys,
                                    std::string_view::npos, &cut_holds, nullptr, sink, &parsed);
        !s.ok()) {
      absl::StrAppend(&failures, "unable to parse '", base::ToAbsl(line), "'(pos: ", resumed + 1,
                      "): ", s.message(), "\n");
      ++failed;
    }
    resumed = pos;
  }
  if (failed == 0) return absl::OkStatus();
  absl::StrAppend(&failures, "with ", parsed, " point parse ok, ", failed,
                  " points failed");
  return absl::InvalidArgumentError(failures);
}

}  // namespace qv::point::lineproto

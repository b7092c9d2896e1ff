/*
 * Walks the field section of a line, one key and value at a time, and converts the raw values to
 * typed ones. Reset looks over the whole section once to choose between quick and full scanners;
 * each Next then cuts out a key and a raw value and sets the type from the value's outer form.
 * Conversion waits until Decode or a typed accessor asks for it, so a malformed number passes Next
 * and fails only there. The section is held as a view, so its bytes must outlive the iteration.
 */
#include "point/lineproto/field_iterator.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/base64.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"
#include "base/strview.h"
#include "point/lineproto/byte_scan.h"
#include "point/lineproto/escape.h"
#include "point/lineproto/numbers.h"
#include "point/lineproto/scan.h"

namespace qv::point::lineproto {
namespace {

// ScanFieldValue for a section without backslashes and brackets: the first
// comma outside quotes, every quote opening or closing one.
size_t PlainValueEnd(std::string_view s, size_t i) {
  // For the text "a,b",c=1 the scan stops at the opening quote, jumps to the closing one at 4,
  // resumes at 5 and returns the comma there. A quote left open makes the value run to the end of
  // the section.
  for (;;) {
    i = bytescan::FindAny<'"', ','>(s, i);
    if (i >= s.size() || s[i] == ',') return i;
    i = bytescan::Find(s, i + 1, '"');
    if (i >= s.size()) return i;
    ++i;
  }
}

// Counts the run of backslashes that ends just before i, going no further back than from.
// Backslashes pair up, so only an odd run leaves one over to escape the byte at i: one before a
// comma escapes it, two don't.
bool OddBackslashesBefore(std::string_view s, size_t i, size_t from) {
  size_t n = 0;
  while (i > from + n && s[i - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

// The bytes between the first byte and the last one of a quoted or bracketed
// value.
std::string_view Content(std::string_view v) {
  // A value of fewer than 2 bytes gives an empty view, which also keeps size - 2 from wrapping.
  return v.size() >= 2 ? v.substr(1, v.size() - 2) : std::string_view();
}

// Number and boolean elements: pieces between commas not preceded by an odd
// number of backslashes; a trailing comma is ignored.
template <typename T, typename Parse>
absl::StatusOr<std::vector<T>> ParseElements(std::string_view raw, std::string_view what,
                                             Parse parse) {
  // For [1i,2i] the content is 1i,2i: the first piece ends at 2 and the next starts at 3. With a
  // trailing comma, start lands on the content's size and the loop ends without an empty last
  // element, while an empty piece before a comma does reach the parser. An error shows the whole
  // array, not just the element.
  std::string_view content = Content(raw);
  std::vector<T> out;
  out.reserve(16);
  size_t start = 0;
  while (start < content.size()) {
    size_t end = start;
    while (end < content.size() &&
           !(content[end] == ',' && !OddBackslashesBefore(content, end, 0))) {
      ++end;
    }
    absl::StatusOr<T> v = parse(content.substr(start, end - start));
    if (!v.ok()) {
      return absl::InvalidArgumentError(absl::StrCat("unable to parse ", base::ToAbsl(what),
                                                     " array value ", base::Quote(raw), ": ",
                                                     v.status().message()));
    }
    out.push_back(*v);
    start = end + 1;
  }
  return out;
}

// Quoted elements: the bytes between each pair of unescaped double quotes;
// `skip` bytes after a closing quote (the b of a binary element) are passed.
template <typename Fn>
void ForEachQuoted(std::string_view content, size_t skip, Fn fn) {
  // The callback returns false to stop early. A quote without a partner ends the walk quietly,
  // keeping the elements already passed on.
  size_t from = 0;
  for (;;) {
    size_t open = from;
    while (open < content.size() &&
           !(content[open] == '"' && !OddBackslashesBefore(content, open, 0))) {
      ++open;
    }
    if (open >= content.size()) return;
    size_t close = ClosingQuote(content, open);
    if (close == std::string_view::npos) return;
    if (!fn(content.substr(open + 1, close - open - 1))) return;
    from = close + 1;
    if (skip > 0 && from < content.size() && content[from] == 'b') ++from;
  }
}

// A number without its i or u.
std::string_view WithoutSuffix(std::string_view piece) {
  // Cuts the last byte whatever it is, so callers settle beforehand that it is the suffix. The
  // check for empty stops size - 1 from wrapping.
  return piece.substr(0, piece.empty() ? 0 : piece.size() - 1);
}

absl::StatusOr<int64_t> ParseSuffixedInt(std::string_view piece) {
  return ParseIntQuick(WithoutSuffix(piece));
}

absl::StatusOr<uint64_t> ParseSuffixedUint(std::string_view piece) {
  return ParseUintQuick(WithoutSuffix(piece));
}

template <typename Value>
absl::Status Put(Value v, FieldValue* out) {
  *out = v;
  return absl::OkStatus();
}

// Array elements must all have the array's own form: an element of another
// kind (2u in [1i,2u]) is parsed whole and so fails instead of being read
// as the array's kind with its suffix cut off.
absl::StatusOr<int64_t> ParseIntElement(std::string_view piece) {
  // An element with no suffix, such as the 2 in [1i,2], is also handed over whole, so it doesn't
  // lose its last digit.
  if (piece.empty() || piece.back() != 'i') return ParseIntQuick(piece);
  return ParseSuffixedInt(piece);
}

absl::StatusOr<uint64_t> ParseUintElement(std::string_view piece) {
  if (piece.empty() || piece.back() != 'u') return ParseUintQuick(piece);
  return ParseSuffixedUint(piece);
}

// The result is InvalidArgument whatever code the cause had; only the cause's message is carried
// on.
absl::Status ValueError(std::string_view what, std::string_view raw, const absl::Status& cause) {
  return absl::InvalidArgumentError(absl::StrCat("unable to parse ", base::ToAbsl(what), " value ",
                                                 base::Quote(raw), ": ", cause.message()));
}

// Stores a converted value, or names the field in the conversion's error.
template <typename Value>
absl::Status Store(absl::StatusOr<Value> v, std::string_view key, std::string_view what,
                   FieldValue* out) {
  // The code of the failed conversion is kept and its message extended, so an integer error reads
  // "unable to unmarshal field <key>: unable to parse integer value ...". On failure *out is left
  // untouched.
  if (!v.ok()) {
    return absl::Status(v.status().code(),
                        absl::StrCat("unable to unmarshal ", base::ToAbsl(what), " ",
                                     base::ToAbsl(key), ": ", v.status().message()));
  }
  *out = std::move(*v);
  return absl::OkStatus();
}

}  // namespace

// Judges by outer form and doesn't check that the value converts: 12i is Integer, and text that
// fits no other form is Float, left for the float parser to accept or refuse. The order matters,
// as NaN, the infinities and the boolean words would otherwise fall through to the number cases.
FieldType DetectValueType(std::string_view v) {
  if (v.empty()) return FieldType::None;
  const char first = v.front();
  if ((first == 'N' && v == "NaN") ||
      ((first == '+' || first == '-') && (v == "+Inf" || v == "-Inf"))) {
    return FieldType::None;
  }
  if (IsBooleanText(v)) return FieldType::Boolean;
  // An array takes its type from its first element alone, so [1i,2u] is an IntegerArray and the 2u
  // fails later in conversion. Both [] and an array of arrays come out as None.
  if (v.front() == '[' && v.back() == ']' && v.size() >= 2) {
    std::string_view content = v.substr(1, v.size() - 2);
    size_t end = 0;
    while (end < content.size()) {
      char c = content[end];
      // A quoted element is passed over in one step, so the comma in ["a,b"] doesn't end it. If
      // the quote isn't closed, the rest of the content counts as the first element.
      if (c == '"' && !OddBackslashesBefore(content, end, 0)) {
        size_t close = ClosingQuote(content, end);
        if (close == std::string_view::npos) {
          end = content.size();
          break;
        }
        end = close + 1;
        continue;
      }
      if (c == ',' && (end == 0 || content[end - 1] != '\\')) break;
      ++end;
    }
    switch (DetectValueType(content.substr(0, end))) {
      case FieldType::Integer:
        return FieldType::IntegerArray;
      case FieldType::Float:
        return FieldType::FloatArray;
      case FieldType::Boolean:
        return FieldType::BooleanArray;
      case FieldType::String:
        return FieldType::StringArray;
      case FieldType::Unsigned:
        return FieldType::UnsignedArray;
      case FieldType::Binary:
        return FieldType::BinaryArray;
      default:
        return FieldType::None;
    }
  }
  // A lone quote is None; otherwise the last byte decides, a quote for String and b for Binary.
  if (v.front() == '"') {
    if (v.size() < 2) return FieldType::None;
    if (v.back() == '"') return FieldType::String;
    if (v.back() == 'b') return FieldType::Binary;
    return FieldType::None;
  }
  if (v.back() == 'i') return FieldType::Integer;
  if (v.back() == 'u') return FieldType::Unsigned;
  return FieldType::Float;
}

void FieldIterator::Reset(std::string_view fields) {
  fields_ = fields;
  // FindAny returns the size when nothing is found, so plain_ means that the section holds no
  // backslash or bracket. A single one anywhere sends every field of the section through the full
  // scanners.
  plain_ = bytescan::FindAny<'\\', '[', ']'>(fields, 0) >= fields.size();
  // Brackets alone also clear plain_, so this second search spares the keys of such sections the
  // escape check.
  has_backslash_ = !plain_ && bytescan::Find(fields, 0, '\\') < fields.size();
  start_ = end_ = 0;
  key_ = value_ = {};
  key_in_buf_ = false;
  type_ = FieldType::None;
}

// With a=1i,b="x" (10 bytes) the first call finds the "=" at 1 and the value in 2 to 4 and sets
// end_ to 5; the second ends at 10 and sets end_ to 11. The third sees 11 >= 10 and returns false,
// which is why the test isn't for equality.
bool FieldIterator::Next() {
  start_ = end_;
  if (start_ >= fields_.size()) {
    type_ = FieldType::None;
    return false;
  }
  size_t eq = plain_ ? bytescan::Find(fields_, start_, '=') : ScanFieldKey(fields_, start_);
  // Both ends lie within the section: the views need no bounds check.
  std::string_view raw_key(fields_.data() + start_, eq - start_);
  // Only a key that really has an escaped byte is copied. keybuf_ is refilled for each such key,
  // so a view into it doesn't outlast the next one.
  key_in_buf_ = has_backslash_ && escape::IsEscaped(raw_key);
  if (key_in_buf_) {
    keybuf_.clear();
    escape::AppendUnescaped(keybuf_, raw_key);
  } else {
    key_ = raw_key;
  }
  // A key without "=" gets an empty value at the section's end, and so the type None.
  size_t value_start = eq < fields_.size() ? eq + 1 : fields_.size();
  size_t value_end =
      plain_ ? PlainValueEnd(fields_, value_start) : ScanFieldValue(fields_, value_start);
  value_ = std::string_view(fields_.data() + value_start, value_end - value_start);
  end_ = value_end + 1;
  type_ = DetectValueType(value_);
  return true;
}

namespace {

std::string StringOf(std::string_view raw) { return UnescapeStringField(Content(raw)); }

absl::StatusOr<int64_t> IntegerOf(std::string_view raw) {
  absl::StatusOr<int64_t> v = ParseSuffixedInt(raw);
  if (!v.ok()) return ValueError("integer", raw, v.status());
  return v;
}

absl::StatusOr<uint64_t> UnsignedOf(std::string_view raw) {
  absl::StatusOr<uint64_t> v = ParseSuffixedUint(raw);
  if (!v.ok()) return ValueError("unsigned", raw, v.status());
  return v;
}

absl::StatusOr<double> FloatOf(std::string_view raw) {
  absl::StatusOr<double> v = ParseFloatQuick(raw);
  if (!v.ok()) return ValueError("floating point", raw, v.status());
  return v;
}

absl::StatusOr<bool> BooleanOf(std::string_view raw) {
  absl::StatusOr<bool> v = ParseBoolQuick(raw);
  if (!v.ok()) return ValueError("bool", raw, v.status());
  return v;
}

absl::StatusOr<Bytes> BinaryOf(std::string_view raw) {
  // The shortest form is two quotes and a b. Below that, size - 3 would wrap; above it, "abcd"b
  // has 7 bytes and gives the 4 in the middle.
  if (raw.size() < 3) {
    return absl::InvalidArgumentError(absl::StrCat("invalid base64 string: ", base::Quote(raw)));
  }
  std::string_view text = raw.substr(1, raw.size() - 3);
  Bytes out;
  if (absl::Status s = base::base64::Decode(text, &out.data); !s.ok()) {
    return absl::Status(
        s.code(), absl::StrCat("base64: ", s.message(), ", b64 string: ", base::ToAbsl(text)));
  }
  return out;
}

absl::StatusOr<std::vector<int64_t>> IntegerArrayOf(std::string_view raw) {
  return ParseElements<int64_t>(raw, "integer", ParseIntElement);
}

absl::StatusOr<std::vector<uint64_t>> UnsignedArrayOf(std::string_view raw) {
  return ParseElements<uint64_t>(raw, "unsigned", ParseUintElement);
}

absl::StatusOr<std::vector<double>> FloatArrayOf(std::string_view raw) {
  return ParseElements<double>(raw, "float", ParseFloatQuick);
}

absl::StatusOr<std::vector<bool>> BooleanArrayOf(std::string_view raw) {
  return ParseElements<bool>(raw, "bool", ParseBoolQuick);
}

std::vector<std::string> StringArrayOf(std::string_view raw) {
  std::vector<std::string> out;
  out.reserve(16);
  ForEachQuoted(Content(raw), 0, [&](std::string_view s) {
    out.push_back(UnescapeStringField(s));
    return true;
  });
  return out;
}

absl::StatusOr<std::vector<Bytes>> BinaryArrayOf(std::string_view raw) {
  std::vector<Bytes> out;
  out.reserve(16);
  // Set by the callback on each element. A failure stops the walk, so the first bad element's
  // error is the one returned; with no quoted elements it stays OK and the list is empty.
  absl::Status error;
  ForEachQuoted(Content(raw), 1, [&](std::string_view s) {
    Bytes b;
    error = base::base64::Decode(s, &b.data);
    if (!error.ok()) return false;
    out.push_back(std::move(b));
    return true;
  });
  if (!error.ok()) return error;
  return out;
}

}  // namespace

// The accessors convert value_ anew on each call and don't look at type_. The caller picks the one
// that fits the type, since quotes, brackets and suffixes are cut off by position.
std::string FieldIterator::StringValue() const { return StringOf(value_); }
absl::StatusOr<int64_t> FieldIterator::IntegerValue() const { return IntegerOf(value_); }
absl::StatusOr<uint64_t> FieldIterator::UnsignedValue() const { return UnsignedOf(value_); }
absl::StatusOr<double> FieldIterator::FloatValue() const { return FloatOf(value_); }
absl::StatusOr<bool> FieldIterator::BooleanValue() const { return BooleanOf(value_); }
absl::StatusOr<Bytes> FieldIterator::BinaryValue() const { return BinaryOf(value_); }
absl::StatusOr<std::vector<int64_t>> FieldIterator::IntegerArrayValue() const {
  return IntegerArrayOf(value_);
}
absl::StatusOr<std::vector<uint64_t>> FieldIterator::UnsignedArrayValue() const {
  return UnsignedArrayOf(value_);
}
absl::StatusOr<std::vector<double>> FieldIterator::FloatArrayValue() const {
  return FloatArrayOf(value_);
}
absl::StatusOr<std::vector<bool>> FieldIterator::BooleanArrayValue() const {
  return BooleanArrayOf(value_);
}
std::vector<std::string> FieldIterator::StringArrayValue() const { return StringArrayOf(value_); }
absl::StatusOr<std::vector<Bytes>> FieldIterator::BinaryArrayValue() const {
  return BinaryArrayOf(value_);
}

absl::Status FieldIterator::Decode(FieldValue* out) const {
  return DecodeValue(FieldKey(), type_, value_, out);
}

// Uses no iterator state, so a raw value kept from earlier can be decoded later. The type must be
// the one DetectValueType gives for raw. When an error is returned, *out still holds its former
// value.
absl::Status FieldIterator::DecodeValue(std::string_view key, FieldType type, std::string_view raw,
                                        FieldValue* out) {
  constexpr std::string_view kField = "field";
  switch (type) {
    // Succeeds without writing *out, so a caller that reuses one FieldValue must check the type or
    // it will see the previous field's value.
    case FieldType::None:
      return absl::OkStatus();
    case FieldType::String: {
      // A string already held by *out is cleared and refilled, so its storage can serve one string
      // field after another.
      std::string* text = std::get_if<std::string>(out);
      if (text == nullptr) text = &out->emplace<std::string>();
      text->clear();
      AppendUnescapedStringField(*text, Content(raw));
      return absl::OkStatus();
    }
    case FieldType::StringArray:
      *out = StringArrayOf(raw);
      return absl::OkStatus();
    // The plain forms are stored straight; the others take the full
    // conversion with its error.
    case FieldType::Integer: {
      // Left unset here and read only when ParseWholeInt returns true; otherwise IntegerOf parses
      // the same bytes again from the start.
      int64_t v;
      if (ParseWholeInt(WithoutSuffix(raw), &v)) return Put(v, out);
      return Store(IntegerOf(raw), key, kField, out);
    }
    case FieldType::Float: {
      double v;
      if (ParsePlainDecimal(raw, &v)) return Put(v, out);
      return Store(FloatOf(raw), key, kField, out);
    }
    case FieldType::Boolean:
      // Once the text is known to be a boolean word, its first letter alone tells true from false.
      if (IsBooleanText(raw)) return Put(raw[0] == 't' || raw[0] == 'T', out);
      return Store(BooleanOf(raw), key, kField, out);
    case FieldType::Unsigned: {
      uint64_t v;
      if (ParseWholeInt(WithoutSuffix(raw), &v)) return Put(v, out);
      return Store(UnsignedOf(raw), key, kField, out);
    }
    case FieldType::IntegerArray:
      return Store(IntegerArrayOf(raw), key, kField, out);
    case FieldType::FloatArray:
      return Store(FloatArrayOf(raw), key, kField, out);
    case FieldType::BooleanArray:
      return Store(BooleanArrayOf(raw), key, kField, out);
    case FieldType::UnsignedArray:
      return Store(UnsignedArrayOf(raw), key, kField, out);
    case FieldType::Binary:
      return Store(BinaryOf(raw), key, "binary field", out);
    case FieldType::BinaryArray:
      return Store(BinaryArrayOf(raw), key, "binary array field", out);
  }
  return absl::OkStatus();
}

}  // namespace qv::point::lineproto

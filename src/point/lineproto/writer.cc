/*
 * Turns a measurement, tags and fields into line-protocol text and wraps that text in a point.
 * NewPoint makes the checks that need no text, then writes the series key and, through
 * MarshalFields, AppendField and WriteValue, the field section into one string. WriteValue picks
 * the form by the type held in the variant, and lists reuse the scalar Write overloads for their
 * elements. Output is only appended, so after an error the string still holds what was written up
 * to then.
 */
#include "point/lineproto/writer.h"

#include <cmath>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/strview.h"
#include "base/base64.h"
#include "point/lineproto/errors.h"
#include "point/lineproto/escape.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"

namespace qv::point::lineproto {
namespace {

// The suffix keeps the kinds apart in the text: signed 1 is written 1i, unsigned 1 is 1u and the
// double 1.0 is plain 1.
void Write(std::string& out, int64_t v) {
  gotext::AppendInt(out, v);
  out.push_back('i');
}
void Write(std::string& out, uint64_t v) {
  gotext::AppendUint(out, v);
  out.push_back('u');
}
// Takes as many digits as the value needs and no exponent, so 1e21 comes out as 1 followed by 21
// zeros.
void Write(std::string& out, double v) { base::AppendFloat(&out, v, 'f', -1); }
void Write(std::string& out, bool v) { out += v ? "true" : "false"; }
void Write(std::string& out, const std::string& v) {
  out.push_back('"');
  AppendEscapedStringField(out, v);
  out.push_back('"');
}
// Null bytes write nothing, not even quotes, while empty bytes that are not null write ""b.
void Write(std::string& out, const Bytes& v) {
  if (v.null) return;
  out.push_back('"');
  base::base64::Append(out, v.data);
  out += "\"b";
}
void Write(std::string&, std::monostate) {}

// A list: each element followed by a comma, the last comma then becoming
// the "]"; "[]" when nothing was written.
template <typename List, typename WriteElement>
void WriteList(std::string& out, const List& list, WriteElement write) {
  // The string usually holds earlier text, so whether the list wrote something is judged from this
  // offset.
  const size_t open = out.size();
  out.push_back('[');
  for (const auto& e : list) {
    const size_t before = out.size();
    write(out, e);
    // Mixed lists leave out elements that write nothing, comma included;
    // null bytes in a byte-string list keep their empty place.
    if constexpr (std::is_same_v<typename List::value_type, AnyElement>) {
      if (out.size() == before) continue;
    }
    out.push_back(',');
  }
  if (out.size() == open + 1) {
    out.push_back(']');
  } else {
    // With 1 and 2 written the text ends in "[1i,2i,", and overwriting the last comma gives
    // "[1i,2i]".
    out.back() = ']';
  }
}

absl::Status WriteValue(std::string& out, const FieldValue& value) {
  return std::visit(
      [&](const auto& v) -> absl::Status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, UnknownType>) {
          return absl::InvalidArgumentError(
              absl::StrCat("unknown type ", base::ToAbsl(v.type_name)));
        } else if constexpr (std::is_same_v<T, std::vector<AnyElement>>) {
          WriteList(out, v, [](std::string& o, const AnyElement& e) {
            std::visit([&](const auto& x) { Write(o, x); }, e);
          });
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
          // Naming bool as the parameter type fixes the overload, whatever vector<bool> hands out
          // for an element.
          WriteList(out, v, [](std::string& o, bool e) { Write(o, e); });
        } else if constexpr (requires { typename T::value_type; } &&
                             !std::is_same_v<T, std::string>) {
          // A std::string has a value_type too; without the exclusion it would be written as a
          // list of characters.
          WriteList(out, v, [](std::string& o, const auto& e) { Write(o, e); });
        } else {
          Write(out, v);
        }
        return absl::OkStatus();
      },
      value);
}

}  // namespace

absl::Status AppendField(std::string& out, std::string_view key, const FieldValue& value) {
  escape::AppendString(out, key);
  out.push_back('=');
  return WriteValue(out, value);
}

// Stops at the first value that cannot be written, leaving the items before it and that item's key
// and "=" in out.
absl::Status MarshalFields(const Fields& fields, std::string& out) {
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out.push_back(',');
    first = false;
    if (absl::Status s = AppendField(out, key, value); !s.ok()) return s;
  }
  return absl::OkStatus();
}

absl::StatusOr<Point> NewPoint(std::string_view name, const Tags& tags, const Fields& fields,
                               const Time& time) {
  if (fields.empty()) return ErrPointWithoutFields();
  // The zero time lies far below kMinTimeNanos, so the range check would refuse it; it is let
  // through as "no time".
  if (!time.IsZero()) {
    if (absl::Status s = CheckTime(time); !s.ok()) return s;
  }
  // Only scalar doubles are examined here; list elements are not, and are written as NaN, +Inf or
  // -Inf.
  for (const auto& [key, value] : fields) {
    if (const double* f = std::get_if<double>(&value)) {
      if (std::isinf(*f)) {
        return absl::InvalidArgumentError(
            absl::StrCat("+/-Inf is an unsupported value for field ", key));
      }
      if (std::isnan(*f)) {
        return absl::InvalidArgumentError(
            absl::StrCat("NaN is an unsupported value for field ", key));
      }
    }
    if (key.empty()) return absl::InvalidArgumentError("all fields must have non-empty names");
  }
  // The key and the field section one after the other in one buffer, which
  // both slices of the point share.
  std::string text = MakeKey(name, tags);
  const size_t key_size = text.size();
  for (const auto& entry : fields) {
    // Counts the series key as written but the field key before escaping. For the series key "m"
    // and a field key of 65531 bytes this is 1 + 65531 + 4 = 65536, one over the limit.
    size_t length = key_size + entry.first.size() + 4;
    if (length > kKeyLengthLimit) {
      return ErrKeyTooLong(length);
    }
  }
  if (absl::Status s = MarshalFields(fields, text); !s.ok()) return s;
  // The views are taken only after the text is complete and has moved to its final place, since
  // growing or moving the string could leave them dangling. For "m" with f=1 the buffer is "mf=1"
  // and key_size 1, giving the slices "m" and "f=1".
  auto buffer = std::make_shared<const std::string>(std::move(text));
  const std::string_view both = *buffer;
  return Point(Slice::Shared(buffer, both.substr(0, key_size)),
               Slice::Shared(buffer, both.substr(key_size)), {}, time);
}

}  // namespace qv::point::lineproto

#pragma once
// Byte scanners shared by the parser and the parsed point: where keys and
// values of a field section and a series key end.

#include <cstddef>
#include <string_view>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "point/lineproto/byte_scan.h"

namespace qv::point::lineproto {

// Offset of the first `stop` at or after i that is not preceded by a
// backslash; s.size() when there is none. Inline: the tag walk calls it
// twice per tag.
inline size_t ScanTo(std::string_view s, size_t i, char stop) {
  for (; i < s.size(); ++i) {
    i = bytescan::Find(s, i, stop);
    if (i >= s.size()) break;
    if (i == 0 || s[i - 1] != '\\') return i;
  }
  return s.size();
}

// Offset of the "=" that ends the field key starting at i, or s.size(). A
// backslash escapes the byte after it, whatever that byte is, as in the
// parser's scan, so both agree where a key ends (in f\\=1 the key is f\\).
size_t ScanFieldKey(std::string_view s, size_t i);

// End of the field value starting at i: the first comma outside quotes and
// outside an array, or the end of s.
size_t ScanFieldValue(std::string_view s, size_t i);

// Calls fn(raw key, raw value) for each field of a field section until it
// answers false. A key without a value fails with
// "invalid value: field-key=<key>".
absl::Status WalkFields(std::string_view fields,
                        absl::FunctionRef<bool(std::string_view, std::string_view)> fn);

// End of the quoted run whose opening quote is at s[i]: the offset of the
// next double quote not preceded by an odd number of backslashes, or npos.
size_t ClosingQuote(std::string_view s, size_t i);

}  // namespace qv::point::lineproto

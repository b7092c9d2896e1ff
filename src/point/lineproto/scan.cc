/*
 * Finds where keys and values end in a field section by jumping between the few bytes that matter
 * while tracking escapes, quotes and arrays. WalkFields alternates the key and value scans and
 * hands out raw views into the caller's text, escapes still in place. ClosingQuote stands apart
 * and works on a single quoted run.
 */
#include "point/lineproto/scan.h"

#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "point/lineproto/byte_scan.h"

namespace qv::point::lineproto {

size_t ScanFieldKey(std::string_view s, size_t i) {
  for (; i < s.size(); ++i) {
    i = bytescan::FindAny<'\\', '='>(s, i);
    if (i >= s.size()) break;
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '=') {
      return i;
    }
  }
  // Not i, which a trailing backslash can push one past the size.
  return s.size();
}

size_t ScanFieldValue(std::string_view s, size_t i) {
  bool quoted = false;
  bool in_array = false;
  while (i < s.size()) {
    i = bytescan::FindAny<'\\', '[', ']', '"', ','>(s, i);
    if (i >= s.size()) break;
    char c = s[i];
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
      i += 2;
      continue;
    }
    if (!quoted && c == '[') in_array = true;
    if (!quoted && c == ']') in_array = false;
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted && !in_array) break;
    ++i;
  }
  return i;
}

absl::Status WalkFields(std::string_view fields,
                        absl::FunctionRef<bool(std::string_view, std::string_view)> fn) {
  while (!fields.empty()) {
    size_t eq = ScanFieldKey(fields, 0);
    // Covers both a missing equals sign and one with nothing after it: for "f=" eq is 1 and the
    // size 2.
    if (eq + 1 >= fields.size()) {
      return absl::InvalidArgumentError(
          absl::StrCat("invalid value: field-key=", base::ToAbsl(fields.substr(0, eq))));
    }
    std::string_view key = fields.substr(0, eq);
    fields.remove_prefix(eq + 1);
    size_t end = ScanFieldValue(fields, 0);
    if (!fn(key, fields.substr(0, end))) break;
    fields.remove_prefix(end < fields.size() ? end + 1 : end);
  }
  return absl::OkStatus();
}

size_t ClosingQuote(std::string_view s, size_t i) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] != '"') continue;
    size_t backslashes = 0;
    while (j - backslashes > i + 1 && s[j - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return j;
  }
  return std::string_view::npos;
}

}  // namespace qv::point::lineproto

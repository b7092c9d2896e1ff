/*
 * Turns the text of one variable into a list or a table, either by splitting at commas or by
 * decoding JSON. The JSON decoders share one path: Parse yields a document or an error, JSON null
 * becomes an empty result, and a value of the wrong kind is reported through MismatchError.
 * DecodeJSONList differs from the two table decoders in that it can return items and an error
 * together, and its callers choose what to keep. The functions hold no state between calls.
 */
#include "config/apply/env_values.h"

#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/json_kind.h"
#include "base/strview.h"
#include "nlohmann/json.hpp"

namespace qv::config {
namespace {

using nlohmann::json;

// Worded like the errors of Go's JSON package: a number where a string is wanted reads "json:
// cannot unmarshal number into Go value of type string".
std::string MismatchError(const json& v, std::string_view want) {
  return absl::StrCat("json: cannot unmarshal ", base::JsonKindName(v), " into Go value of type ",
                      base::ToAbsl(want));
}

absl::StatusOr<json> Parse(std::string_view text) {
  // Blank text is caught before the parser so that an unset variable gets its own message, apart
  // from malformed JSON.
  if (absl::StripAsciiWhitespace(base::ToAbsl(text)).empty()) {
    return absl::InvalidArgumentError("unexpected end of JSON input");
  }
  // With exceptions off, a syntax error comes back as a discarded value, which has to be tested
  // before the document is used.
  json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return absl::InvalidArgumentError("invalid JSON input");
  return doc;
}

// Strings of an array, other elements as empty texts; returns the first
// element that is not a string, or null.
const json* ArrayOfStrings(const json& v, StringList* out) {
  // Points into the caller's array, so it is valid only as long as the parsed document lives.
  const json* bad = nullptr;
  for (const json& e : v) {
    if (e.is_string()) {
      out->push_back(e.get<std::string>());
    } else {
      // The placeholder keeps positions: ["a", 1, "b"] becomes "a", "", "b".
      out->emplace_back();
      if (bad == nullptr) bad = &e;
    }
  }
  return bad;
}

}  // namespace

StringList CommaList(std::string_view text) { return absl::StrSplit(base::ToAbsl(text), ','); }

StringList TrimmedCommaList(std::string_view text, bool drop_empty) {
  StringList out;
  for (absl::string_view item : absl::StrSplit(base::ToAbsl(text), ',')) {
    absl::string_view trimmed = absl::StripAsciiWhitespace(item);
    // Tested after trimming, so an item of blanks alone counts as empty.
    if (drop_empty && trimmed.empty()) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

DecodedList DecodeJSONList(std::string_view text) {
  DecodedList out;
  absl::StatusOr<json> doc = Parse(text);
  if (!doc.ok()) {
    // Items stay empty on this path and on the wrong-kind path below; a bad element leaves the
    // list filled.
    out.error = std::string(doc.status().message());
  } else if (doc->is_null()) {
    // null decodes as an empty list
  } else if (!doc->is_array()) {
    out.error = MismatchError(*doc, "[]string");
  } else if (const json* bad = ArrayOfStrings(*doc, &out.items)) {
    out.error = MismatchError(*bad, "string");
  }
  return out;
}

absl::StatusOr<StringMap> DecodeJSONTable(std::string_view text) {
  absl::StatusOr<json> doc = Parse(text);
  if (!doc.ok()) return doc.status();
  StringMap out;
  if (doc->is_null()) return out;
  if (!doc->is_object())
    return absl::InvalidArgumentError(MismatchError(*doc, "map[string]string"));
  for (const auto& [k, v] : doc->items()) {
    // The first value that is not a string, null included, fails the whole table; the entries read
    // so far are not returned.
    if (!v.is_string()) return absl::InvalidArgumentError(MismatchError(v, "string"));
    out[k] = v.get<std::string>();
  }
  return out;
}

absl::StatusOr<std::map<std::string, StringList>> DecodeJSONListTable(std::string_view text) {
  absl::StatusOr<json> doc = Parse(text);
  if (!doc.ok()) return doc.status();
  std::map<std::string, StringList> out;
  if (doc->is_null()) return out;
  if (!doc->is_object()) {
    return absl::InvalidArgumentError(MismatchError(*doc, "map[string][]string"));
  }
  for (const auto& [k, v] : doc->items()) {
    // A null value stores its key with an empty list, so {"a":null} has one entry. One bad element
    // in a list fails the whole table, unlike in DecodeJSONList.
    StringList items;
    if (v.is_null()) {
      // an absent list
    } else if (!v.is_array()) {
      return absl::InvalidArgumentError(MismatchError(v, "[]string"));
    } else if (const json* bad = ArrayOfStrings(v, &items)) {
      return absl::InvalidArgumentError(MismatchError(*bad, "string"));
    }
    out[k] = std::move(items);
  }
  return out;
}

}  // namespace qv::config

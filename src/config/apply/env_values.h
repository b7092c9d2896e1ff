#pragma once
// How the loader reads list and table values of environment variables.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "config/toml_schema.h"

namespace qv::config {

// Split at every comma, untrimmed, empty items kept.
StringList CommaList(std::string_view text);
// Split at every comma, each item trimmed of white space; empty items are
// dropped when `drop_empty`.
StringList TrimmedCommaList(std::string_view text, bool drop_empty);

// A JSON array of strings. Elements of another kind decode as empty texts and
// make the error; text that is no array decodes as nothing.
struct DecodedList {
  StringList items;
  std::optional<std::string> error;
};
DecodedList DecodeJSONList(std::string_view text);

// A JSON object with string values.
absl::StatusOr<StringMap> DecodeJSONTable(std::string_view text);
// A JSON object with lists of strings as values.
absl::StatusOr<std::map<std::string, StringList>> DecodeJSONListTable(std::string_view text);

}  // namespace qv::config

#pragma once
// Reads TOML text onto a record as it stands (normally one from
// DefaultConfig):
// - a key in the text replaces the value; a key absent keeps it;
// - a table adds or replaces entries and keeps those the text does not name;
// - a sub-record is decoded into the existing one, so its other keys keep
//   their values; one that is absent is created with every key zero or
//   empty (not with its type's built-in defaults) and then decoded;
// - a list replaces the list; in a list of records the i-th entry of the text
//   is decoded over the i-th existing entry where there is one;
// - keys match by exact name first, then ignoring ASCII case; unknown keys
//   are ignored;
// - durations are Go duration texts ("1m30s", "300ms", "2µs") or integer
//   nanoseconds; a float key also takes an integer.
// A syntax error or a value of the wrong kind fails with its line and the
// dotted key; the record may then hold part of the text.

#include <string_view>

#include "absl/status/status.h"

namespace qv::config {

struct Config;

absl::Status DecodeMainTOML(std::string_view text, Config* cfg);

}  // namespace qv::config

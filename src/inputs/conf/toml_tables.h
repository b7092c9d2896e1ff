#pragma once
// The TOML side of input configuration texts: a text split into the tables
// of its "inputs" key, each table encoded again as TOML text.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"

namespace qv::inputs::conf {

// One value under "inputs": a table, an array of tables, or something else.
struct InputEntry {
  std::string name;
  std::vector<std::string> tables;  // TOML text of each instance table, in order
  std::string bad_type;             // not empty: the value was of this type
};

struct InputsDocument {
  std::vector<InputEntry> inputs;       // in key order
  std::vector<std::string> other_keys;  // top-level keys other than "inputs"
  std::string inputs_bad_type;          // not empty: "inputs" was of this type
};

// A decoding error is the decoder's message (the text is not repeated).
absl::StatusOr<InputsDocument> SplitInputs(std::string_view text);

}  // namespace qv::inputs::conf

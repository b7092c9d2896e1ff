#pragma once
// The first record of a comma-separated text, read as Go's encoding/csv
// reader reads it with its defaults: fields may be quoted ("a,b", "" for a
// quote inside), leading spaces are kept, a quoted field may span lines, and
// the record ends at the first line feed outside quotes (a "\r\n" ending counts
// as "\n"). Errors carry the reader's texts:
//   parse error on line 1, column 3: bare " in non-quoted field
//   parse error on line 1, column 4: extraneous or missing " in quoted-field
// An empty text is no record: an empty list, as list flags take it.

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace qv::cmds {

absl::StatusOr<std::vector<std::string>> ReadCsvRecord(std::string_view text);

}  // namespace qv::cmds

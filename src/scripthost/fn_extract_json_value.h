#pragma once
// JSON text as script values (the JSON reader's rules): objects become maps,
// arrays lists, every number a float, strings str, true/false bool, null nil.

#include <string_view>

#include "absl/status/statusor.h"
#include "script/value.h"

namespace qv::scripthost::extract {

absl::StatusOr<script::Value> DecodeJsonValue(std::string_view text);

}  // namespace qv::scripthost::extract

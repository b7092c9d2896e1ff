#pragma once
// The text family of built-ins: case, trimming, length and slicing, the
// printf-style strfmt, masking (cover, sql_cover), base64, character-set
// decoding, digests, integers in any base, trace-id conversion and grouping
// (group_between, group_in).

#include "absl/status/status.h"
#include "scripthost/registry.h"

namespace qv::scripthost {

absl::Status RegisterTextBuiltins(Registry& r);

}  // namespace qv::scripthost

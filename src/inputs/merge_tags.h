#pragma once
// Helpers of every input's collection loop: merging the global tags with an
// input's tags, and choosing a collection time on the input's grid.

#include <map>
#include <string>
#include <string_view>

#include "absl/time/time.h"

namespace qv::inputs {

// The input's tags, plus "host" from `url` when the tags have none and the
// URL's host is not local ("localhost" or a loopback address), plus every
// global tag whose key is not taken yet. A bracketed IPv6 host without port
// counts as the address inside the brackets.
std::map<std::string, std::string> MergeTags(const std::map<std::string, std::string>& global,
                                             const std::map<std::string, std::string>& tags,
                                             std::string_view url);

// last + interval while the clock-corrected tick lies within a tenth of the
// interval of it, else the corrected tick cut to whole milliseconds.
absl::Time AlignTime(absl::Time tick, absl::Time last, absl::Duration interval);

}  // namespace qv::inputs

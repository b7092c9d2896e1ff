#pragma once

#include <string>
#include <string_view>

namespace qv::base {

// The text with every space, tab, line feed and carriage return removed,
// wherever they stand.
std::string TrimString(std::string_view text);

}  // namespace qv::base

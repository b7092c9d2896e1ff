#pragma once

#include <string>
#include <string_view>

namespace qv::gotext {

// The text with every space, tab, line feed and carriage return removed,
// wherever they stand.
std::string TrimString(std::string_view text);

}  // namespace qv::gotext

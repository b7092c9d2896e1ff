#pragma once
// Quoted text for messages ("%q"): the value between double quotes, with
// quotes, backslashes and control bytes escaped.

#include <string>
#include <string_view>

namespace qv::net {

std::string Quote(std::string_view s);

}  // namespace qv::net

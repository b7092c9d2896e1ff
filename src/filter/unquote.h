#pragma once
// Decodes a quoted literal of the condition language, quotes included:
// '...' or "..." with backslash escapes, `...` verbatim. Returns nothing when
// the text does not decode (only lower-case \x is known here, so \X fails).

#include <optional>
#include <string>
#include <string_view>

namespace qv::filter {

std::optional<std::string> Unquote(std::string_view quoted);

}  // namespace qv::filter

#pragma once
// The "token" parameter of a URL's query hidden before the URL reaches a log
// line or a reply. Only a parameter named exactly "token" and followed by "="
// is masked; every other byte stays as written.
//
// kKeepPrefix is how the agent shows the gateway URLs it sends to: the value
// goes through MaskToken and a "#fragment" ends the query. kHideAll is how the
// HTTP server's access log shows request targets: every value, an empty one
// too, becomes "xxxxxx", and the query runs to the end of the text (a request
// target carries no fragment, so a "#" there is hidden with the rest).

#include <string>
#include <string_view>

namespace qv::web {

enum class TokenMask { kKeepPrefix, kHideAll };

// A workspace token with its first five characters kept and every further one
// as "*"; five or fewer show as stars only.
std::string MaskToken(std::string_view token);

std::string MaskURLToken(std::string_view url, TokenMask how);

}  // namespace qv::web

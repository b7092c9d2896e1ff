#pragma once
// Secrets in text: a workspace token keeps its first five characters, every
// further character becomes "*" (five or fewer show as stars only). URLs are
// shown with the value of their "token" parameter masked so, and a proxy URL
// with its password replaced.

#include <string>
#include <string_view>

namespace qv::gateway {

std::string MaskToken(std::string_view token);
// Every "token=" value of the URL's query masked; the rest as written.
std::string MaskURL(std::string_view url);
// The password of "scheme://user:password@host..." as "xxxxx".
std::string MaskProxyURL(std::string_view url);

}  // namespace qv::gateway

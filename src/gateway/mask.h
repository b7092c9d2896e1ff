#pragma once
// A proxy URL as it may be shown: its password replaced. Tokens and the
// token parameter of a URL are masked by web/url_token_mask.h.

#include <string>
#include <string_view>

namespace qv::gateway {

// The password of "scheme://user:password@host..." as "xxxxx".
std::string MaskProxyURL(std::string_view url);

}  // namespace qv::gateway

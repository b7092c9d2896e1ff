#pragma once
// Masked forms of secrets for log lines and descriptions.

#include <string>
#include <string_view>

namespace qv::config {

// The first five characters kept, every further one replaced by "*"; a text
// of five characters or fewer is all stars.
std::string MaskToken(std::string_view token);

// The URL with the value of every "token" query parameter masked as MaskToken
// does and the password of its user information replaced by "*****".
std::string MaskURL(std::string_view url);

}  // namespace qv::config

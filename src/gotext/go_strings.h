#pragma once
// Go's strings.TrimSpace and strings.Trim: what trimming means in texts that
// must match a Go peer. TrimSpace removes Unicode white space at both ends;
// Trim removes, at both ends, every character (rune) found in cutset. A byte
// that is not valid UTF-8 counts as U+FFFD and is removed only when cutset
// holds U+FFFD itself.

#include <string_view>

namespace qv::gotext {

bool GoIsSpace(char32_t r);
std::string_view GoTrimSpace(std::string_view s);
std::string_view GoTrim(std::string_view s, std::string_view cutset);

}  // namespace qv::gotext

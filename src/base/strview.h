#pragma once
// Debian's Abseil is built with its own absl::string_view (not an alias of
// std::string_view), so the two do not convert implicitly. Our code speaks
// std::string_view; these two helpers cross the border to Abseil's APIs
// (absl::StrCat, absl::StrSplit, Status::message()).

#include <string_view>

#include "absl/strings/string_view.h"

namespace qv::base {

inline std::string_view ToStd(absl::string_view s) { return {s.data(), s.size()}; }
inline absl::string_view ToAbsl(std::string_view s) { return {s.data(), s.size()}; }

}  // namespace qv::base

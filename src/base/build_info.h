#pragma once
// Values fixed when the program is built.

#include <string_view>

namespace qv::base {

// The agent and installer version, e.g. "1.92.0".
std::string_view Version();
// "2006-01-02 15:04:05" of the build.
std::string_view BuildAt();
// The source branch the build came from ("unknown" outside a checkout).
std::string_view Branch();
// "linux/amd64", "linux/arm64", ...
std::string_view OSArch();

}  // namespace qv::base

#pragma once
// Which C library a host or an executable uses: "glibc" or "musl".
//
// DetectLibcType looks for the dynamic loader's files, named after the
// processor as the loader spells it ("x86_64", "aarch64"): glibc's first, then
// musl's, glibc when neither is there. DetectLibcTypeFromBinary asks `ldd`
// and falls back to the host's answer when ldd fails or names neither loader.

#include <string>
#include <string_view>

namespace qv::service {
class CommandRunner;
}

namespace qv::installer::apm {

inline constexpr std::string_view kGlibc = "glibc";
inline constexpr std::string_view kMusl = "musl";

// `root` prefixes every loader path (empty for the host itself).
std::string DetectLibcType(std::string_view root = "");
std::string DetectLibcTypeFromBinary(service::CommandRunner& runner, std::string_view path,
                                     std::string_view root = "");

}  // namespace qv::installer::apm

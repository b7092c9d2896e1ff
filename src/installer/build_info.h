#pragma once
// Values fixed when the installer is built: the version, the default download
// base and the brand base (both without a scheme), the build time, the tool
// chain, and the platform names used in release file names.

#include <string_view>

namespace qv::installer {

extern const std::string_view kBuildVersion;    // "1.92.0"
extern const std::string_view kBuildBaseURL;    // host and path ending in "/quorvel"
extern const std::string_view kBuildBrandURL;   // host
extern const std::string_view kBuildTime;       // "2026-04-09 16:05:46"
extern const std::string_view kToolchainLabel;  // "GCC Version"
extern const std::string_view kToolchainVersion;
extern const std::string_view kBuildOS;    // "linux"
extern const std::string_view kBuildArch;  // "arm64", "amd64"

}  // namespace qv::installer

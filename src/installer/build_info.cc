/*
 * Gives the installer's build constants their values: the QV_ macros supply the version, URLs and
 * time, and the compiler's predefined macros choose the tool chain and processor names. Compiling
 * for a processor outside the four tested stops with an error instead of producing a wrong release
 * name.
 */
#include "installer/build_info.h"

#include "installer/build_values.inc"

namespace qv::installer {

const std::string_view kBuildVersion = QV_BUILD_VERSION;
const std::string_view kBuildBaseURL = QV_BUILD_BASE_URL;
const std::string_view kBuildBrandURL = QV_BUILD_BRAND_URL;
const std::string_view kBuildTime = QV_BUILD_TIME;

#if defined(__clang__)
// Clang defines __VERSION__ as well, so its own macro has to be tested first.
const std::string_view kToolchainLabel = "Clang Version";
const std::string_view kToolchainVersion = __clang_version__;
#else
const std::string_view kToolchainLabel = "GCC Version";
const std::string_view kToolchainVersion = __VERSION__;
#endif

const std::string_view kBuildOS = "linux";
#if defined(__aarch64__)
const std::string_view kBuildArch = "arm64";
#elif defined(__x86_64__)
const std::string_view kBuildArch = "amd64";
#elif defined(__i386__)
const std::string_view kBuildArch = "386";
#elif defined(__arm__)
const std::string_view kBuildArch = "arm";
#else
#error "no release name for this processor"
#endif

}  // namespace qv::installer

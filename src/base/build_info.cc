/*
 * Returns strings that the build supplies as macros, and picks the platform name from the
 * compiler's target, not from the running machine.
 */
#include "base/build_info.h"

namespace qv::base {

std::string_view Version() { return QV_VERSION; }
std::string_view BuildAt() { return QV_BUILD_AT; }
std::string_view Branch() { return QV_BRANCH; }

std::string_view OSArch() {
#if defined(__aarch64__)
  return "linux/arm64";
#elif defined(__arm__)
  return "linux/arm";
#elif defined(__x86_64__)
  return "linux/amd64";
#elif defined(__i386__)
  return "linux/386";
#else
  return "linux/unknown";
#endif
}

}  // namespace qv::base

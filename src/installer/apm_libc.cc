/*
 * Tells glibc from musl by the name of the dynamic loader, read from ldd's output for one
 * executable or probed as files under a root. The ldd route ends in the file probe, so a caller
 * gets one of the two names in every case.
 */
#include "installer/apm_libc.h"

#include <sys/utsname.h>
#include <unistd.h>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "service/runner.h"

namespace qv::installer::apm {
namespace {

// The processor as the kernel names it; musl's loader spells it so, glibc's
// writes "x86-64" for "x86_64".
std::string MachineName() {
  struct utsname u;
  if (uname(&u) != 0) return "x86_64";
  return u.machine;
}

bool AnyExists(std::string_view root, const std::string& machine,
               std::initializer_list<const char*> formats) {
  for (const char* f : formats) {
    // Each format begins with a slash, so `root` should not end in one.
    std::string path = absl::StrCat(std::string(root), absl::StrReplaceAll(f, {{"%s", machine}}));
    if (access(path.c_str(), F_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::string DetectLibcType(std::string_view root) {
  const std::string machine = MachineName();
  // On x86_64 the first path tried is thus /lib64/ld-linux-x86-64.so.2, while musl's keeps the
  // underscore.
  const std::string glibc_machine = machine == "x86_64" ? "x86-64" : machine;
  if (AnyExists(root, glibc_machine,
                {"/lib64/ld-linux-%s.so.2", "/lib/ld-linux-%s.so.2", "/lib/ld-linux-%s.so.1"})) {
    return std::string(kGlibc);
  }
  if (AnyExists(root, machine, {"/lib/ld-musl-%s.so.1", "/lib64/ld-musl-%s.so.1"})) {
    return std::string(kMusl);
  }
  return std::string(kGlibc);
}

std::string DetectLibcTypeFromBinary(service::CommandRunner& runner, std::string_view path,
                                     std::string_view root) {
  service::CommandResult r = runner.Run("ldd", true, {std::string(path)});
  if (r.error.ok()) {
    // The loader's name is enough; its directory and processor suffix don't matter.
    if (absl::StrContains(r.output, "ld-musl")) return std::string(kMusl);
    if (absl::StrContains(r.output, "ld-linux")) return std::string(kGlibc);
  }
  return DetectLibcType(root);
}

}  // namespace qv::installer::apm

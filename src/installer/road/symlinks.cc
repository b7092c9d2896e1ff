/*
 * Clears and recreates the command links one path at a time, counting the successes so that one
 * bad directory does not cost the other links.
 */
#include "installer/road/symlinks.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/logger.h"
#include "base/logger_setup.h"
#include "base/strview.h"

namespace qv::installer::road {

const std::vector<std::string>& CommandLinks() {
  // Allocated once and never freed, so the reference stays valid until the process ends, static
  // destruction included.
  static const std::vector<std::string>* links = new std::vector<std::string>{
      "/usr/local/bin/quorvel", "/usr/local/sbin/quorvel", "/sbin/quorvel", "/usr/sbin/quorvel",
      "/usr/bin/quorvel"};
  return *links;
}

absl::Status CreateSymlinks(const std::string& target, const std::vector<std::string>& links) {
  std::shared_ptr<base::Logger> l = base::SLogger("config");
  int made = 0;
  for (const std::string& link : links) {
    const std::string dir = std::filesystem::path(link).parent_path().string();
    if (absl::Status s = base::MkdirAll(dir, 0755); !s.ok()) {
      l->Warnf("create dir %s failed: %s, ignored", dir, base::ToStd(s.message()));
      continue;
    }
    // symlink fails on a name that is taken, so the old entry goes first. ENOENT only means there
    // was nothing to remove; after another error the symlink call still decides whether this link
    // counts.
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) {
      l->Warnf("remove %s failed: %s, ignored", link, std::strerror(errno));
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) {
      l->Warnf("create quorvel symlink: %s -> %s: %s, ignored", link, target, std::strerror(errno));
      continue;
    }
    ++made;
  }
  // One link made out of five is a success; an empty list ends here as an error.
  if (made == 0) return absl::InternalError("create symlink failed");
  return absl::OkStatus();
}

}  // namespace qv::installer::road

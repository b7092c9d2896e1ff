#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "absl/strings/str_cat.h"
#include "base/install_paths.h"
#include "base/logger.h"
#include "base/logger_setup.h"
#include "config/apply/apply_main_config.h"

namespace qv::config {

absl::Status CreateSymlinks(const std::string& link_root, const std::string& install_dir) {
  auto log = base::SLogger("config");
  const std::string target = (install_dir.empty() ? base::InstallDir() : install_dir) + "/quorvel";
  int made = 0;
  for (const char* dir : {"/usr/local/bin", "/usr/local/sbin", "/sbin", "/usr/sbin", "/usr/bin"}) {
    const std::string link_dir = link_root + dir;
    const std::string link = link_dir + "/quorvel";
    if (absl::Status s = base::MkdirAll(link_dir, 0755); !s.ok()) {
      log->Warnf("create dir %s failed: %s, ignored", link_dir, s.message());
      continue;
    }
    log->Debugf("remove link %s...", link);
    if (remove(link.c_str()) != 0) log->Warnf("remove %s: %s, ignored", link, strerror(errno));
    if (symlink(target.c_str(), link.c_str()) != 0) {
      log->Warnf("create quorvel symlink: %s -> %s: %s, ignored", link, target, strerror(errno));
      continue;
    }
    ++made;
  }
  if (made == 0) return absl::InternalError("create symlink failed");
  return absl::OkStatus();
}

}  // namespace qv::config

/*
 * Writes one configuration file in a fixed order: contents, then mode, then owner when a user
 * other than root is configured.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/user_lookup.h"
#include "config/atomic_file.h"
#include "installer/setup/flag_steps.h"

namespace qv::installer::setup {

absl::Status WriteConfFile(const std::string& path, std::string_view data, mode_t mode,
                           const InstallerArgs& args, const InstallHost& host) {
  if (absl::Status st = config::WriteFileAtomic(path, data); !st.ok()) return st;
  // Set explicitly after the write, because chmod is not narrowed by the umask.
  if (::chmod(path.c_str(), mode) != 0)
    return absl::InternalError("chmod " + path + ": " + std::strerror(errno));
  const std::string& user = args.FlagUserName;
  // With no user named, or root, the file keeps the ownership the write gave it.
  if (user.empty() || user == "root") return absl::OkStatus();
  // A user that does not exist is SetupUserGroup's report; the file then
  // stays root's.
  absl::StatusOr<base::UserInfo> info = base::LookupUser(user, host.passwd_path);
  if (!info.ok()) return absl::OkStatus();
  if (::chown(path.c_str(), info->uid, info->gid) != 0)
    return absl::InternalError("chown " + path + ": " + std::strerror(errno));
  return absl::OkStatus();
}

}  // namespace qv::installer::setup

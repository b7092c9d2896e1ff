#pragma once
// User and group lookups read the account files directly rather than through
// the C library's name service, which a fully static program cannot load.
// Only local accounts (the files) are seen. Unknown names are NotFound errors
// ("user: unknown user <name>", "group: unknown group <name>"); an account
// file that cannot be read is a FailedPrecondition error naming it.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::base {

struct UserInfo {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

inline constexpr std::string_view kPasswdPath = "/etc/passwd";
inline constexpr std::string_view kGroupPath = "/etc/group";

absl::StatusOr<UserInfo> LookupUser(std::string_view name,
                                    std::string_view passwd_path = kPasswdPath);
absl::StatusOr<gid_t> LookupGroup(std::string_view name, std::string_view group_path = kGroupPath);

}  // namespace qv::base

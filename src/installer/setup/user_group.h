#pragma once
// Hands the install, log and upgrader directories to a non-root service user
// (-user-name): the user and a group of the same name must exist; the
// directories are created and given to "<user>:<user>" with mode 755 by
// "chown -R" and "chmod -R". Only directories the installer owns are handed
// over: a log file outside them (stdout, /dev/null, /etc/x.log) leaves its
// directory alone.

#include <sys/types.h>

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "config/config.h"
#include "installer/installer_args.h"
#include "installer/setup/install_host.h"

namespace qv::installer::setup {

// A non-root -user-name must exist as a user and as a group of that name.
absl::Status CheckServiceUser(const InstallerArgs& args,
                              const InstallHost& host = LocalInstallHost());

absl::Status SetupUserGroup(const InstallerArgs& args, const config::Config& cfg,
                            const InstallHost& host = LocalInstallHost());

// The directory of `log_path` when it may be handed over (it is, or lies
// under, one of `owned`), else empty.
std::string HandOverLogDir(const std::string& log_path, const std::vector<std::string>& owned);

// Creates `path` with its parents; an existing directory is success.
absl::Status mkdir(const std::string& path, mode_t mode);

// Runs `name` from the search path with `args`; a start failure or a
// non-zero exit is an error.
absl::Status executeCmd(const std::string& name, const std::vector<std::string>& args);

}  // namespace qv::installer::setup

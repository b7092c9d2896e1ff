#pragma once
// Probes that tell which init system runs a host and whether this process
// was started by a person rather than by the init system.

#include <string>

#include "absl/status/statusor.h"
#include "service/host.h"

namespace qv::service {

// "/run/systemd/system" exists, or "/proc/1/comm" (trimmed) reads "systemd".
bool IsSystemd(const Host& host);
// "/sbin/upstart-udev-bridge" exists, or "/sbin/initctl --version" runs and
// prints "initctl (upstart".
bool IsUpstart(const Host& host);
// "openrc-init" is on the search path, or "/etc/inittab" has an OpenRC
// sysinit line.
bool IsOpenRC(const Host& host);

// True when the process runs in a container or its parent is neither process
// 1 nor named "systemd".
absl::StatusOr<bool> IsInteractive(const Host& host);

// True when one of the first six lines of the cgroup file at `path` names
// docker or lxc.
absl::StatusOr<bool> IsInContainer(const std::string& path);

// The process name in "/proc/<pid>/stat": the text between the first "(" and
// the first ")" after it.
absl::StatusOr<std::string> BinaryName(const Host& host, int pid);

}  // namespace qv::service

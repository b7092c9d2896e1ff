#pragma once
// Whether the host is a virtual machine or a container, and of which kind,
// from marker files under the proc, sys and root trees. Nothing fails: a
// missing or unreadable file is no sign.

#include <string>

#include "inputs/hostobject/host_paths.h"

namespace qv::inputs::hostobject {

// True at the first sign of a hypervisor (sys/hypervisor, the CPU flag
// "hypervisor", a known DMI product name, proc/vz) or of a container
// (/.dockerenv, /run/systemd/container, docker or lxc in proc/self/cgroup).
bool IsVirtual(const HostPaths& paths = {});

// "xen", "kvm", "qemu", "vmware", "virtualbox", ..., "openvz", "docker",
// "lxc", a systemd container name, or empty when nothing is found.
std::string GetHypervisorType(const HostPaths& paths = {});

}  // namespace qv::inputs::hostobject

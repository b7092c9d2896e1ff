#pragma once
// Network interfaces: the kernel's list with flags, hardware address and
// addresses, the names of virtual interfaces, and the records the host
// object keeps of them.

#include <set>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "inputs/hostobject/host_paths.h"

namespace qv::inputs::hostobject {

struct InterfaceStat {
  int Index = 0;
  int MTU = 0;
  std::string Name;
  std::string HardwareAddr;        // "aa:bb:..", empty without one
  std::vector<std::string> Flags;  // up, broadcast, loopback, pointtopoint, master, slave, multicast
  std::vector<std::string> Addrs;  // "address/prefix-length", all families
};

// The flag names of IFF_* bits, in the order above.
std::vector<std::string> InterfaceFlagNames(unsigned flags);

// Every interface of the host in index order (getifaddrs(3); MTU from
// sys/class/net/<name>/mtu).
absl::StatusOr<std::vector<InterfaceStat>> ListInterfaces(const HostPaths& paths = {});

// Directories under sys/devices/virtual/net without a "bonding" entry.
absl::StatusOr<std::set<std::string>> NetVirtualInterfaces(const HostPaths& paths = {});

struct NetInfo {
  int Index = 0;  // not written
  int MTU = 0;
  std::string Name;
  std::string Mac;
  std::vector<std::string> Flags;
  std::string IP4, IP6;  // the last address of each family
  std::vector<std::string> IP4All, IP6All;
};

// Records of the interfaces not in `leave_out`: loopback addresses and
// addresses that do not parse are skipped; IPv4-mapped IPv6 counts as IPv4.
std::vector<NetInfo> ToNetInfo(const std::vector<InterfaceStat>& interfaces,
                               const std::set<std::string>& leave_out);

}  // namespace qv::inputs::hostobject

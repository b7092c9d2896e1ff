#pragma once
// Host-level helpers: the address this host reaches the outside by, a path
// existence test, and the number of files the agent has open.

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::base {

// The local address of a UDP socket connected (nothing is sent) to a public
// resolver; when no route exists, the first global unicast interface address.
absl::StatusOr<std::string> LocalIP();

// The first interface address that is not unspecified, loopback, multicast,
// link-local or the IPv4 broadcast address; "no IP found" when none is.
absl::StatusOr<std::string> GetFirstGlobalUnicastIP();

// Whether an address listed under `label` belongs to `interface`: the label
// is the interface's name, or that name, ":" and an alias ("eth0:1").
bool AddressOnInterface(std::string_view label, std::string_view interface);

// True when the status of `path` can be read (following links), of any kind.
bool FileExist(const std::string& path);

// Open file descriptors of this process, or -1 when they cannot be counted.
int OpenFiles();

}  // namespace qv::base

/*
 * Answers questions about the host from system calls. LocalIP asks the kernel which source address
 * it would use for an outside target, and turns to the interface scan in GetFirstGlobalUnicastIP
 * when no probe succeeds. That scan pairs interface names with listed addresses through
 * AddressOnInterface, filters them with IsGlobalUnicast and formats the first match.
 */
#include "base/host_info.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace qv::base {
namespace {

// Well-known public resolvers; connecting a UDP socket only picks a route.
constexpr const char* kResolverProbeAddrs[] = {"8.8.8.8", "114.114.114.114"};

// Any family but AF_INET is read as IPv6, so callers must pass one of the two. The scan guarantees
// this by calling IsGlobalUnicast first.
std::string AddressText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

bool IsGlobalUnicast(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    if (ip == 0 || ip == 0xFFFFFFFF) return false;
    if ((ip >> 24) == 127) return false;                // loopback
    if ((ip >> 28) == 0xE) return false;                // multicast
    if ((ip >> 16) == ((169u << 8) | 254u)) return false;  // link-local
    return true;
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_MULTICAST(&a) ||
        IN6_IS_ADDR_LINKLOCAL(&a)) {
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace

absl::StatusOr<std::string> LocalIP() {
  for (const char* target : kResolverProbeAddrs) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    inet_pton(AF_INET, target, &to.sin_addr);
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    // Connecting fixes the route, after which getsockname reports the source address chosen for
    // it.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0;
    // Closed before the result is looked at, so a failed probe releases its descriptor too.
    close(fd);
    if (ok) return AddressText(reinterpret_cast<sockaddr*>(&local));
  }
  return GetFirstGlobalUnicastIP();
}

bool AddressOnInterface(std::string_view label, std::string_view interface) {
  if (!label.starts_with(interface)) return false;
  // The prefix test above keeps this index in range. For "eth01" and "eth0" the next character is
  // '1', not ':', so the label is rejected.
  return label.size() == interface.size() || label[interface.size()] == ':';
}

// Interface by interface in index order, each with its addresses in the
// order the system lists them: getifaddrs alone lists every IPv4 address
// before any IPv6 one, which would prefer a later interface's IPv4 address.
absl::StatusOr<std::string> GetFirstGlobalUnicastIP() {
  std::unique_ptr<struct if_nameindex, void (*)(struct if_nameindex*)> names(if_nameindex(),
                                                                       if_freenameindex);
  if (names == nullptr) return absl::InternalError(std::strerror(errno));
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return absl::InternalError(std::strerror(errno));
  // Frees the list on every return below; AddressText has copied the address into a string by
  // then.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);
  // The array ends with an entry whose index is 0.
  for (const struct if_nameindex* n = names.get(); n->if_index != 0; ++n) {
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      // An interface entry may carry no address at all, so the null test must precede any use of
      // it.
      if (a->ifa_addr == nullptr || !AddressOnInterface(a->ifa_name, n->if_name)) continue;
      if (IsGlobalUnicast(a->ifa_addr)) return AddressText(a->ifa_addr);
    }
  }
  return absl::NotFoundError("no IP found");
}

bool FileExist(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int OpenFiles() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* e = readdir(dir)) {
    // Skips "." and ".."; the other entries are named by descriptor number.
    if (e->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory stream's own descriptor
}

}  // namespace qv::base

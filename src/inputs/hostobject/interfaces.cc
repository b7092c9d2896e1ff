/*
 * Reads the host's network interfaces from getifaddrs and sysfs and turns them into NetInfo
 * records. ListInterfaces merges the kernel's per-address entries into one InterfaceStat per name
 * and stores addresses as "address/prefix" text. ToNetInfo later parses that text again to sort it
 * into IPv4 and IPv6, so the text form is the contract between the two. It also takes a set of
 * names to leave out, the shape in which NetVirtualInterfaces returns its result. The functions
 * share no state.
 */
#include "inputs/hostobject/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"

namespace qv::inputs::hostobject {
namespace {

int PrefixLength(const sockaddr* mask) {
  if (mask == nullptr) return 0;
  const unsigned char* bytes = nullptr;
  size_t n = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  }
  int bits = 0;
  for (size_t i = 0; i < n; ++i) bits += std::popcount(static_cast<unsigned>(bytes[i]));
  return bits;
}

// The caller must have checked that ifa_addr is set and is AF_INET or AF_INET6, because whatever
// is not AF_INET is read as a sockaddr_in6. An empty result means the address could not be
// formatted.
std::string AddressText(const ifaddrs* ifa) {
  char buf[INET6_ADDRSTRLEN] = {};
  int family = ifa->ifa_addr->sa_family;
  const void* addr = family == AF_INET
                         ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr)
                         : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr);
  if (::inet_ntop(family, addr, buf, sizeof buf) == nullptr) return {};
  return absl::StrFormat("%s/%d", buf, PrefixLength(ifa->ifa_netmask));
}

std::string MacText(const sockaddr_ll* ll) {
  std::string out;
  for (int i = 0; i < ll->sll_halen; ++i) {
    if (i) out.push_back(':');
    out += absl::StrFormat("%02x", ll->sll_addr[i]);
  }
  return out;
}

// Gives 0 when the file cannot be read or does not start with a number, since from_chars leaves
// its target untouched on a failed match.
int ReadMTU(const HostPaths& paths, const std::string& name) {
  auto text = ReadWholeFile(paths.Sys("class/net/" + name + "/mtu"));
  int mtu = 0;
  if (text) {
    std::string_view v = TrimSpace(*text);
    std::from_chars(v.data(), v.data() + v.size(), mtu);
  }
  return mtu;
}

// An address in "address/prefix" form, as inet_pton reads it.
struct ParsedAddr {
  int family = 0;
  unsigned char bytes[16] = {};
};

bool ParseCIDR(const std::string& text, ParsedAddr& out) {
  size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  std::string addr = text.substr(0, slash);
  std::string_view prefix = std::string_view(text).substr(slash + 1);
  int bits = -1;
  auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
  // The whole prefix must be consumed, so "/24x" is refused although from_chars reads 24 from it;
  // an empty prefix fails through `ec`.
  if (ec != std::errc() || end != prefix.data() + prefix.size() || bits < 0) return false;
  if (::inet_pton(AF_INET, addr.c_str(), out.bytes) == 1) {
    out.family = AF_INET;
    return bits <= 32;
  }
  if (::inet_pton(AF_INET6, addr.c_str(), out.bytes) == 1) {
    out.family = AF_INET6;
    return bits <= 128;
  }
  return false;
}

// In the mapped form ::ffff:a.b.c.d the first 12 bytes are fixed and the IPv4 address sits in
// bytes 12 to 15.
bool IsV4Mapped(const ParsedAddr& a) {
  static const unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return a.family == AF_INET6 && std::memcmp(a.bytes, kPrefix, 12) == 0;
}

bool IsLoopback(const ParsedAddr& a) {
  if (a.family == AF_INET) return a.bytes[0] == 127;
  if (IsV4Mapped(a)) return a.bytes[12] == 127;
  static const unsigned char kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(a.bytes, kLoop6, 16) == 0;
}

}  // namespace

// Names come out in table order, and bits without an entry are dropped: 0x1043 gives up,
// broadcast, multicast, with 0x40 ignored.
std::vector<std::string> InterfaceFlagNames(unsigned flags) {
  static const std::pair<unsigned, const char*> kNames[] = {
      {0x1, "up"},       {0x2, "broadcast"}, {0x8, "loopback"},    {0x10, "pointtopoint"},
      {0x400, "master"}, {0x800, "slave"},   {0x1000, "multicast"}};
  std::vector<std::string> out;
  for (const auto& [bit, name] : kNames) {
    if (flags & bit) out.emplace_back(name);
  }
  return out;
}

absl::StatusOr<std::vector<InterfaceStat>> ListInterfaces(const HostPaths& paths) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return absl::UnavailableError(absl::StrFormat("getifaddrs: %s", std::strerror(errno)));
  }
  std::map<std::string, InterfaceStat> by_name;
  std::vector<std::string> order;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    // getifaddrs yields a separate entry per address, so one name can come up several times. The
    // first entry creates the record and fills the per-interface fields; later ones only add
    // addresses.
    auto [it, added] = by_name.try_emplace(ifa->ifa_name);
    InterfaceStat& s = it->second;
    if (added) {
      s.Name = ifa->ifa_name;
      s.Index = static_cast<int>(::if_nametoindex(ifa->ifa_name));
      s.MTU = ReadMTU(paths, s.Name);
      s.Flags = InterfaceFlagNames(ifa->ifa_flags);
    }
    // An entry may carry no address. Its interface is already recorded above, so it is still
    // listed, just without addresses.
    if (ifa->ifa_addr == nullptr) continue;
    int family = ifa->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      s.HardwareAddr = MacText(reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr));
    } else if (family == AF_INET || family == AF_INET6) {
      if (std::string text = AddressText(ifa); !text.empty()) s.Addrs.push_back(std::move(text));
    }
  }
  ::freeifaddrs(list);
  std::vector<InterfaceStat> out;
  out.reserve(by_name.size());
  for (auto& [name, s] : by_name) out.push_back(std::move(s));
  // The map hands the records over in name order, and the stable sort keeps that order among equal
  // indexes, such as the 0 that if_nametoindex returns on failure.
  std::stable_sort(out.begin(), out.end(),
                   [](const InterfaceStat& a, const InterfaceStat& b) { return a.Index < b.Index; });
  return out;
}

absl::StatusOr<std::set<std::string>> NetVirtualInterfaces(const HostPaths& paths) {
  std::string dir = paths.Sys("devices/virtual/net");
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return absl::NotFoundError(absl::StrFormat("open %s: %s", dir, ec.message()));
  std::set<std::string> out;
  for (const auto& entry : it) {
    std::error_code kind_ec;
    if (!entry.is_directory(kind_ec)) continue;
    std::string name = entry.path().filename().string();
    struct stat st;
    std::string bonding = absl::StrFormat("%s/%s/bonding", dir, name);
    // Only a definite "does not exist" adds the name; a stat that fails for another reason, such
    // as denied access, leaves the interface out of the set.
    if (::stat(bonding.c_str(), &st) != 0 && errno == ENOENT) out.insert(name);
  }
  return out;
}

std::vector<NetInfo> ToNetInfo(const std::vector<InterfaceStat>& interfaces,
                               const std::set<std::string>& leave_out) {
  std::vector<NetInfo> out;
  for (const InterfaceStat& s : interfaces) {
    if (leave_out.contains(s.Name)) continue;
    NetInfo n{s.Index, s.MTU, s.Name, s.HardwareAddr, s.Flags};
    for (const std::string& text : s.Addrs) {
      ParsedAddr a;
      // An interface whose addresses are all skipped still gets a record, with empty IP fields.
      if (!ParseCIDR(text, a) || IsLoopback(a)) continue;
      if (a.family == AF_INET || IsV4Mapped(a)) {
        n.IP4 = text;
        n.IP4All.push_back(text);
      } else {
        n.IP6 = text;
        n.IP6All.push_back(text);
      }
    }
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace qv::inputs::hostobject

#pragma once
// IP addresses and CIDR prefixes, read strictly: IPv4 only in dotted decimal
// with exactly four fields and no leading zeros, IPv6 in any RFC 4291 text
// form (an embedded IPv4 tail included) with an optional zone ("%eth0").
// Nothing is resolved; lenient C library forms ("1", "0x7f.1", "010.0.0.1")
// are errors. An IPv4-mapped IPv6 address stays IPv6: it is never inside an
// IPv4 prefix, and Unmap gives its IPv4 form where a caller wants that.
//
// Errors name the input: `ParseAddr("1.2.3"): IPv4 address too short`,
// `netip.ParsePrefix("1.2.3.0/33"): prefix length out of range`.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::web {

class IPAddr {
 public:
  static IPAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  static IPAddr V6(const std::array<uint8_t, 16>& bytes, std::string zone = {});

  bool Is4() const { return is4_; }
  bool Is6() const { return !is4_; }
  bool Is4In6() const;  // ::ffff:a.b.c.d
  const std::string& Zone() const { return zone_; }
  // The 16 bytes of an IPv6 address; an IPv4 address in the last 4.
  const std::array<uint8_t, 16>& Bytes() const { return b_; }
  int BitLen() const { return is4_ ? 32 : 128; }
  // The IPv4 address of an IPv4-mapped one; any other address unchanged.
  IPAddr Unmap() const;

  // The address classes of the standard library (on the address as it is:
  // unmap first to classify a mapped address by its IPv4 form).
  bool IsLoopback() const;            // 127.0.0.0/8, ::1
  bool IsPrivate() const;             // 10/8, 172.16/12, 192.168/16, fc00::/7
  bool IsLinkLocalUnicast() const;    // 169.254/16, fe80::/10
  bool IsLinkLocalMulticast() const;  // 224.0.0.0/24, ff02::/16
  bool IsUnspecified() const;         // 0.0.0.0, ::

  std::string String() const;
  friend bool operator==(const IPAddr&, const IPAddr&) = default;

 private:
  std::array<uint8_t, 16> b_{};
  bool is4_ = false;
  std::string zone_;
};

class IPPrefix {
 public:
  IPPrefix(IPAddr addr, int bits) : addr_(std::move(addr)), bits_(bits) {}
  const IPAddr& Addr() const { return addr_; }
  int Bits() const { return bits_; }
  // Same family, no zone, and the first Bits() bits equal (host bits written
  // in the prefix are ignored).
  bool Contains(const IPAddr& ip) const;

 private:
  IPAddr addr_;
  int bits_;
};

absl::StatusOr<IPAddr> ParseAddr(std::string_view text);
// "addr/bits" with bits 0..32 (IPv4) or 0..128 (IPv6); a zone is an error.
absl::StatusOr<IPPrefix> ParsePrefix(std::string_view text);

}  // namespace qv::web

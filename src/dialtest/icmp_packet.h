#pragma once
// ICMP messages and the IPv4 header as the probes of this package put them on
// the wire and read them back: echo requests and replies (RFC 792 for IPv4,
// RFC 4443 for IPv6), the RFC 1071 checksum, the 20-byte IPv4 header of a
// route-trace probe, and the key that ties an answer to the probe it is for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::dialtest {

inline constexpr uint8_t kICMPv4EchoReply = 0;
inline constexpr uint8_t kICMPv4Unreachable = 3;
inline constexpr uint8_t kICMPv4EchoRequest = 8;
inline constexpr uint8_t kICMPv4TimeExceeded = 11;
inline constexpr uint8_t kICMPv4ParameterProblem = 12;
inline constexpr uint8_t kICMPv6EchoRequest = 128;
inline constexpr uint8_t kICMPv6EchoReply = 129;

// The one's-complement sum of RFC 1071 over `bytes`.
uint16_t InternetChecksum(std::string_view bytes);

// An echo message: type, code 0, identifier, sequence number, data. The
// checksum is filled in when `with_checksum`, else left 0 (the kernel fills
// it in for ICMPv6).
std::string EchoMessage(uint8_t type, uint16_t id, uint16_t seq, std::string_view data,
                        bool with_checksum);

// The IPv4 header of a route-trace probe carrying `payload_len` bytes of
// ICMP: version 4, length 20, type of service 16, identification `id`, no
// fragments, `ttl`, protocol 1; checksum and source 0 for the kernel to fill
// in. `dst` is the destination in network order.
std::string ProbeIPv4Header(uint16_t id, uint8_t ttl, uint32_t dst, uint16_t payload_len);

// The key of an ICMPv4 message (without its IP header) for the probe
// matcher: an echo reply's identifier; for an unreachable, time-exceeded or
// parameter-problem message whose quote of the offending datagram holds at
// least 20 bytes, that datagram's IPv4 identification (or IPv6 flow label),
// 0 when the quote is neither. nullopt for any other message, a truncated
// one, or a quote shorter than 20 bytes.
std::optional<uint32_t> TraceAnswerKey(std::string_view icmp);

// The ICMP message inside a raw IPv4 read (the header's IHL bytes dropped);
// nullopt when the bytes are no IPv4 datagram.
std::optional<std::string_view> StripIPv4Header(std::string_view datagram);

}  // namespace qv::dialtest

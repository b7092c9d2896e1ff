/*
 * Builds and parses probe bytes in plain strings, with 16-bit fields passing through one pair of
 * big-endian helpers, so host byte order and struct layout play no part. The builders start from a
 * zeroed header and write fields at fixed offsets; the two parsers check lengths before they
 * index. A raw IPv4 read goes through StripIPv4Header before TraceAnswerKey.
 */
#include "dialtest/icmp_packet.h"

namespace qv::dialtest {

namespace icmp_packet_detail {

void PutU16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v & 0xff);
}

uint16_t GetU16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

}  // namespace icmp_packet_detail

using icmp_packet_detail::GetU16;
using icmp_packet_detail::PutU16;

uint16_t InternetChecksum(std::string_view bytes) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += GetU16(bytes, i);
  // An odd last byte counts as the high half of a zero-padded word. Carries are then folded back
  // in: 0x0800 + 0xf900 = 0x10100 folds to 0x0101, and the result is 0xfefe.
  if (i < bytes.size()) sum += static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::string EchoMessage(uint8_t type, uint16_t id, uint16_t seq, std::string_view data,
                        bool with_checksum) {
  std::string m(8, '\0');
  m[0] = static_cast<char>(type);
  PutU16(m, 4, id);
  PutU16(m, 6, seq);
  m.append(data);
  // Must come last: the sum covers the finished message with its own field still zero.
  if (with_checksum) PutU16(m, 2, InternetChecksum(m));
  return m;
}

std::string ProbeIPv4Header(uint16_t id, uint8_t ttl, uint32_t dst, uint16_t payload_len) {
  std::string h(20, '\0');
  h[0] = 0x45;
  h[1] = 16;
  PutU16(h, 2, static_cast<uint16_t>(20 + payload_len));
  PutU16(h, 4, id);
  h[8] = static_cast<char>(ttl);
  h[9] = 1;
  const auto* d = reinterpret_cast<const char*>(&dst);  // already in network order
  h.replace(16, 4, d, 4);
  return h;
}

std::optional<uint32_t> TraceAnswerKey(std::string_view icmp) {
  if (icmp.size() < 8) return std::nullopt;
  const auto type = static_cast<uint8_t>(icmp[0]);
  if (type == kICMPv4EchoReply) return GetU16(icmp, 4);
  if (type != kICMPv4Unreachable && type != kICMPv4TimeExceeded &&
      type != kICMPv4ParameterProblem) {
    return std::nullopt;
  }
  const std::string_view quote = icmp.substr(8);
  if (quote.size() < 20) return std::nullopt;
  switch (static_cast<uint8_t>(quote[0]) >> 4) {
    case 4:
      return GetU16(quote, 4);
    case 6:
      if (quote.size() < 40) return 0;  // not a whole IPv6 header
      // The flow label is the low 4 bits of byte 1 and bytes 2 and 3: 60 01 23 45 gives 0x12345.
      return (static_cast<uint32_t>(static_cast<uint8_t>(quote[1]) & 0x0f) << 16) |
             GetU16(quote, 2);
    default:
      return 0;
  }
}

std::optional<std::string_view> StripIPv4Header(std::string_view datagram) {
  if (datagram.empty() || static_cast<uint8_t>(datagram[0]) >> 4 != 4) return std::nullopt;
  // IHL counts 32-bit words: 0x45 gives 20 bytes, 0x46 gives 24 with options.
  const size_t ihl = (static_cast<uint8_t>(datagram[0]) & 0x0f) * 4u;
  if (ihl < 20 || datagram.size() < ihl) return std::nullopt;
  return datagram.substr(ihl);
}

}  // namespace qv::dialtest

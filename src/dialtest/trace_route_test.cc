/*
 * Checks hop statistics and their JSON, the bounds on trace settings, and the bytes of probes and
 * answers, all on fixed input without opening a socket. Headers and messages made by the packet
 * helpers are also fed back as answers, so building and parsing are tested against each other.
 */
#include "dialtest/trace_route.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "dialtest/icmp_packet.h"
#include "dialtest/traceroute.h"
#include "gtest/gtest.h"

namespace qv::dialtest {
namespace trace_route_test {

TEST(TraceRouteTest, HopStatisticsFromTheProbes) {
  struct Case {
    const char* name;
    std::vector<RouteItem> items;
    std::string want;
  };
  // The full JSON text is compared, which covers key order and number format as well. In the
  // deviation case the mean is 2000 and the squared differences add up to 2000000; divided by 2 -
  // 1 and rooted, that gives 1414.21.
  const Case cases[] = {
      {"no answer", {{"*", 0}, {"*", 0}},
       R"([{"total":2,"failed":2,"loss":100,"avg_cost":0,"min_cost":0,"max_cost":0,"std_cost":0,)"
       R"("items":[{"ip":"*","response_time":0},{"ip":"*","response_time":0}]}])"},
      {"one failed of three", {{"10.0.0.1", 5}, {"*", 0}, {"10.0.0.1", 5}},
       R"([{"total":3,"failed":1,"loss":33.33,"avg_cost":5,"min_cost":5,"max_cost":5,"std_cost":0,)"
       R"("items":[{"ip":"10.0.0.1","response_time":5},{"ip":"*","response_time":0},)"
       R"({"ip":"10.0.0.1","response_time":5}]}])"},
      {"sample deviation", {{"a", 3000}, {"a", 1000}},
       R"([{"total":2,"failed":0,"loss":0,"avg_cost":2000,"min_cost":1000,"max_cost":3000,)"
       R"("std_cost":1414.213562373095,"items":[{"ip":"a","response_time":3000},)"
       R"({"ip":"a","response_time":1000}]}])"},
      {"an answer in zero time is listed, not counted", {{"a", 0}, {"a", 7}},
       R"([{"total":2,"failed":0,"loss":0,"avg_cost":7,"min_cost":7,"max_cost":7,"std_cost":0,)"
       R"("items":[{"ip":"a","response_time":0},{"ip":"a","response_time":7}]}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeRoutes({BuildRoute(c.items)}), c.want);
  }
  EXPECT_EQ(EncodeRoutes({}), "[]");
}

TEST(TraceRouteTest, SettingsDefaultsAndBounds) {
  struct Case {
    const char* name;
    std::optional<TracerouteOption> config;
    int hops, retry;
    absl::Duration timeout;
  };
  // Missing settings and zero settings differ: the first gives 2 retries, the second 3. An empty
  // or unreadable timeout falls back to 30 ms, while a negative one becomes 1 s. Values above the
  // bounds are cut, so 100 hops, 5 retries and 20s become 60, 3 and 10s.
  const Case cases[] = {
      {"no settings", std::nullopt, 30, 2, absl::Milliseconds(30)},
      {"zeros", TracerouteOption{0, 0, ""}, 30, 3, absl::Milliseconds(30)},
      {"too many", TracerouteOption{100, 5, "20s"}, 60, 3, absl::Seconds(10)},
      {"bad timeout text", TracerouteOption{5, 1, "soon"}, 5, 1, absl::Milliseconds(30)},
      {"negative", TracerouteOption{-1, -1, "-1s"}, 30, 3, absl::Seconds(1)},
      {"as given", TracerouteOption{60, 3, "1.5s"}, 60, 3, absl::Milliseconds(1500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TraceSettings s = ClampTrace(TraceSettingsFor(c.config));
    EXPECT_EQ(s.Hops, c.hops);
    EXPECT_EQ(s.Retry, c.retry);
    EXPECT_EQ(s.Timeout, c.timeout);
  }
}

std::string Hex(std::string_view b) {
  // The loop below takes bytes as unsigned char because a negative char would index outside this
  // table. Byte 0xd3 gives "d3".
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) out += {d[c >> 4], d[c & 15]};
  return out;
}

TEST(TraceRouteTest, ProbeBytes) {
  // An echo request whose identifier and sequence are both 0x1234, and the
  // header that carries it with TTL 3 to 10.1.2.3.
  const std::string msg = EchoMessage(kICMPv4EchoRequest, 0x1234, 0x1234, "", true);
  // The checksum follows from the other words: 0x0800 + 0x1234 + 0x1234 is 0x2c68, whose
  // complement is 0xd397.
  EXPECT_EQ(Hex(msg), "0800d3971234" "1234");
  // Summing a message together with its own checksum gives 0xffff, and the complement of that is
  // 0.
  EXPECT_EQ(InternetChecksum(msg), 0);
  const uint32_t dst = htonl(0x0a010203);
  // The length field 0x001c is 28, the 20 header bytes plus the 8 of the message. The header's
  // checksum and source address are left zero.
  EXPECT_EQ(Hex(ProbeIPv4Header(0x1234, 3, dst, 8)), "4510001c123400000301000000000000" "0a010203");
  // With the last argument false the checksum bytes stay zero.
  EXPECT_EQ(Hex(EchoMessage(kICMPv6EchoRequest, 1, 2, "ab", false)), "8000000000010002" "6162");
}

TEST(TraceRouteTest, AnswerKeys) {
  const std::string v4quote = ProbeIPv4Header(0xbeef, 1, 0, 8);
  std::string v6quote(40, '\0');
  // The first four bytes read 0x600a1234: version 6, traffic class 0 and the flow label 0xa1234 in
  // the low 20 bits.
  v6quote[0] = 0x60;
  v6quote[1] = 0x0a;
  v6quote[2] = 0x12;
  v6quote[3] = 0x34;
  auto err = [](uint8_t type, const std::string& quote) {
    // One type byte and seven zero bytes make up the 8-byte ICMP header that precedes the quoted
    // packet.
    return std::string{static_cast<char>(type)} + std::string(7, '\0') + quote;
  };
  struct Case {
    const char* name;
    std::string icmp;
    std::optional<uint32_t> want;
  };
  // Echo replies are matched by identifier, errors by a number in the packet they quote. A quote
  // of neither IP version gives key 0, while one a byte short of an IPv4 header gives no key at
  // all.
  const Case cases[] = {
      {"echo reply: its identifier", EchoMessage(kICMPv4EchoReply, 77, 1, "", true), 77},
      {"time exceeded: quoted identification", err(kICMPv4TimeExceeded, v4quote), 0xbeef},
      {"unreachable", err(kICMPv4Unreachable, v4quote), 0xbeef},
      {"parameter problem", err(kICMPv4ParameterProblem, v4quote), 0xbeef},
      {"quoted IPv6: flow label", err(kICMPv4TimeExceeded, v6quote), 0xa1234},
      {"quoted neither", err(kICMPv4TimeExceeded, std::string(20, '\x10')), 0},
      {"quote too short", err(kICMPv4TimeExceeded, v4quote.substr(0, 19)), std::nullopt},
      {"echo request", EchoMessage(kICMPv4EchoRequest, 77, 1, "", true), std::nullopt},
      {"truncated", "\x00\x00", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TraceAnswerKey(c.icmp), c.want);
  }
  // The 20 header bytes are removed and the rest is returned; a first byte that says version 6 is
  // refused.
  EXPECT_EQ(StripIPv4Header(v4quote + "xy"), std::optional<std::string_view>("xy"));
  EXPECT_EQ(StripIPv4Header("\x60 rest"), std::nullopt);
}

}  // namespace trace_route_test
}  // namespace qv::dialtest

/*
 * Table tests for the address and prefix parsers, the containment check and the address classes.
 * Error texts are compared word for word, including the quoted input and the "(at ...)" rest, so
 * rewording a message or changing which check fires first breaks a row. Containment and class rows
 * go through the parsers too, so a parser fault can show up there as well.
 */
#include "web/netip.h"

#include <string>

#include "gtest/gtest.h"

namespace qv::web {
namespace {

TEST(NetIP, ParseAddrForms) {
  struct Row {
    std::string in;
    std::string out;  // String() of the address, or the error text
  };
  const Row rows[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"::", "::"},
      {"::1", "::1"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"64:ff9b::10.0.0.1", "64:ff9b::a00:1"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"192.0.02.1", "ParseAddr(\"192.0.02.1\"): IPv4 field has octet with leading zero"},
      {"256.0.0.1", "ParseAddr(\"256.0.0.1\"): IPv4 field has value >255"},
      {"1.2.3", "ParseAddr(\"1.2.3\"): IPv4 address too short"},
      {"1.2.3.4.5", "ParseAddr(\"1.2.3.4.5\"): IPv4 address too long"},
      {"1..2.3", "ParseAddr(\"1..2.3\"): IPv4 field must have at least one digit (at \".2.3\")"},
      {"1.2.3.4 ", "ParseAddr(\"1.2.3.4 \"): unexpected character (at \" \")"},
      {"", "ParseAddr(\"\"): unable to parse IP"},
      {"localhost", "ParseAddr(\"localhost\"): unable to parse IP"},
      {"%eth0", "ParseAddr(\"%eth0\"): missing IPv6 address"},
      {"fe80::1%", "ParseAddr(\"fe80::1%\"): zone must be a non-empty string"},
      {"1::2::3", "ParseAddr(\"1::2::3\"): multiple :: in address (at \":3\")"},
      {"12345::",
       "ParseAddr(\"12345::\"): each colon-separated field must have at most 4 hex digits"},
      {"1:2:3:4:5:6:7", "ParseAddr(\"1:2:3:4:5:6:7\"): address string too short"},
      {"1:2:3:4:5:6:7:8:9",
       "ParseAddr(\"1:2:3:4:5:6:7:8:9\"): trailing garbage after address (at \"9\")"},
      {"1:2:3:4:5:6:7::8",
       "ParseAddr(\"1:2:3:4:5:6:7::8\"): the :: must expand to at least one field of zeros"},
      {"1:2:3:4:1.2.3.4",
       "ParseAddr(\"1:2:3:4:1.2.3.4\"): embedded IPv4 address must replace the final 2 fields of "
       "the address"},
      {"1:", "ParseAddr(\"1:\"): colon must be followed by more characters (at \":\")"},
      {"::ffff:1.2.03.4", "ParseAddr(\"::ffff:1.2.03.4\"): IPv4 field has octet with leading zero"},
  };
  for (const Row& r : rows) {
    auto ip = ParseAddr(r.in);
    // One column serves both outcomes: the printed address on success, otherwise the status
    // message.
    EXPECT_EQ(ip.ok() ? ip->String() : std::string(ip.status().message()), r.out) << r.in;
  }
}

TEST(NetIP, PrefixContains) {
  struct Row {
    std::string prefix, addr;
    bool in;
  };
  const Row rows[] = {
      {"192.0.2.1/24", "192.0.2.233", true},  // host bits in the prefix are ignored
      {"192.0.2.1/24", "192.0.3.1", false},
      {"10.0.0.0/8", "::ffff:10.1.2.3", false},  // mapped stays IPv6
      {"2001:db8::/32", "192.0.2.1", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"fe80::/10", "fe80::1%eth0", false},  // a zoned address is in no prefix
      {"0.0.0.0/0", "203.0.113.9", true},
      {"::/0", "::ffff:1.2.3.4", true},
      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},
      {"10.1.2.3/32", "10.1.2.3", true},
  };
  for (const Row& r : rows) {
    auto p = ParsePrefix(r.prefix);
    // Both parses are asserted before the results are dereferenced, so a bad row stops the test
    // with its status.
    ASSERT_TRUE(p.ok()) << p.status();
    auto ip = ParseAddr(r.addr);
    ASSERT_TRUE(ip.ok()) << ip.status();
    EXPECT_EQ(p->Contains(*ip), r.in) << r.prefix << " " << r.addr;
  }
}

TEST(NetIP, PrefixErrors) {
  // The rows follow the order of checks: slash, address, zone, digits, then range. The last row
  // shows the address parser's message nested inside the prefix message.
  const std::pair<std::string, std::string> rows[] = {
      {"192.0.2.0/33", "netip.ParsePrefix(\"192.0.2.0/33\"): prefix length out of range"},
      {"::/129", "netip.ParsePrefix(\"::/129\"): prefix length out of range"},
      {"192.0.2.0", "netip.ParsePrefix(\"192.0.2.0\"): no '/'"},
      {"192.0.2.0/", "netip.ParsePrefix(\"192.0.2.0/\"): bad bits after slash: \"\""},
      {"192.0.2.0/+8", "netip.ParsePrefix(\"192.0.2.0/+8\"): bad bits after slash: \"+8\""},
      {"192.0.2.0/08", "netip.ParsePrefix(\"192.0.2.0/08\"): bad bits after slash: \"08\""},
      {"fe80::%eth0/64",
       "netip.ParsePrefix(\"fe80::%eth0/64\"): IPv6 zones cannot be present in a prefix"},
      {"1.2.3/8", "netip.ParsePrefix(\"1.2.3/8\"): ParseAddr(\"1.2.3\"): IPv4 address too short"},
  };
  for (const auto& [in, err] : rows) EXPECT_EQ(ParsePrefix(in).status().message(), err) << in;
}

TEST(NetIP, AddressClasses) {
  // `classes` lists the expected letters in the order the loop appends them; an empty text means
  // that no class applies.
  struct Row {
    std::string addr;
    std::string classes;  // L loopback, P private, U link-local unicast, M link-local multicast, 0
                          // unspecified
  };
  const Row rows[] = {
      {"127.0.0.1", "L"},  {"127.255.0.9", "L"}, {"::1", "L"},           {"10.0.0.5", "P"},
      {"172.16.0.1", "P"}, {"192.168.1.1", "P"}, {"fd00:ec2::254", "P"}, {"169.254.169.254", "U"},
      {"fe80::1", "U"},    {"224.0.0.251", "M"}, {"ff02::1", "M"},       {"0.0.0.0", "0"},
      {"::", "0"},         {"8.8.8.8", ""},      {"2001:db8::1", ""},    {"::ffff:127.0.0.1", ""},
      {"224.0.1.1", ""},   {"172.32.0.1", ""},
  };
  for (const Row& r : rows) {
    IPAddr ip = *ParseAddr(r.addr);
    std::string got;
    if (ip.IsLoopback()) got += "L";
    if (ip.IsPrivate()) got += "P";
    if (ip.IsLinkLocalUnicast()) got += "U";
    if (ip.IsLinkLocalMulticast()) got += "M";
    if (ip.IsUnspecified()) got += "0";
    EXPECT_EQ(got, r.classes) << r.addr;
  }
  // After Unmap the same mapped address is classified as IPv4, and the result equals one built by
  // V4, family flag included.
  EXPECT_TRUE(ParseAddr("::ffff:127.0.0.1")->Unmap().IsLoopback());
  EXPECT_EQ(ParseAddr("::ffff:10.0.0.1")->Unmap(), IPAddr::V4(10, 0, 0, 1));
}

TEST(NetIP, HugeInputFailsCleanly) {
  // Digits alone contain no separator, so the scan reaches the end and no parser is entered.
  std::string big(100000, '1');
  EXPECT_FALSE(ParseAddr(big).ok());
  EXPECT_FALSE(ParsePrefix(big + "/8").ok());
  // The leading "::" is consumed and the third colon is then an empty field, so this stops early.
  EXPECT_FALSE(ParseAddr(std::string(100000, ':')).ok());
}

}  // namespace
}  // namespace qv::web

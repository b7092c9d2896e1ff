#include "net/destination_guard.h"

#include "absl/strings/str_join.h"
#include "gtest/gtest.h"

namespace qv::net {
namespace {

TEST(DestinationGuard, InternalAddresses) {
  const std::pair<std::string, bool> rows[] = {
      {"127.0.0.1", true},
      {"10.1.1.1", true},
      {"172.20.0.1", true},
      {"192.168.0.1", true},
      {"169.254.169.254", true},
      {"224.0.0.1", true},
      {"0.0.0.0", true},
      {"0.1.2.3", true},
      {"100.64.0.1", true},
      {"100.127.255.254", true},
      {"::1", true},
      {"::", true},
      {"fd00:ec2::254", true},
      {"fe80::1", true},
      {"ff02::1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:169.254.169.254", true},
      {"64:ff9b::a00:1", true},
      {"8.8.8.8", false},
      {"100.128.0.1", false},
      {"198.51.100.7", false},
      {"2001:db8::1", false},
      {"::ffff:8.8.8.8", false},
      {"64:ff9b::808:808", false},
      {"224.0.1.1", false},
  };
  for (const auto& [text, internal] : rows) {
    EXPECT_EQ(IsInternalAddress(*web::ParseAddr(text)), internal) << text;
  }
}

TEST(DestinationGuard, OnlyListedAddressesAreUsed) {
  Resolver resolve = [](std::string_view host,
                        absl::Time) -> absl::StatusOr<std::vector<std::string>> {
    if (host == "two.test") return std::vector<std::string>{"192.168.1.1", "10.0.0.5", "10.0.0.6"};
    return absl::NotFoundError("no such host");
  };
  struct Row {
    DestinationRules rules;
    std::string host;
    std::string want;  // the allowed addresses, or the error
  };
  const Row rows[] = {
      {{{}, {"10.0.0.0/8"}, true}, "two.test", "10.0.0.5 10.0.0.6"},
      {{{}, {"10.0.0.5/32", "10.0.0.0/8"}, false}, "two.test", "10.0.0.5 10.0.0.6"},
      {{{}, {"172.16.0.0/12"}, false}, "two.test", "destination refused: two.test"},
      {{{}, {}, true}, "two.test", "destination refused: two.test"},
      {{{}, {}, false}, "two.test", "192.168.1.1 10.0.0.5 10.0.0.6"},
      {{{"two.test"}, {}, true}, "two.test", "192.168.1.1 10.0.0.5 10.0.0.6"},
      {{{"two.test"}, {}, true}, "TWO.test", "no such host"},  // names match exactly
      {{{}, {}, true}, "8.8.4.4", "8.8.4.4"},                  // a literal is not looked up
      {{{}, {}, true}, "nx.test", "no such host"},
  };
  for (const Row& r : rows) {
    DestinationGuard g(r.rules, nullptr, resolve);
    auto ips = g.Allowed(r.host, absl::InfiniteFuture());
    EXPECT_EQ(ips.ok() ? absl::StrJoin(*ips, " ") : std::string(ips.status().message()), r.want)
        << r.host;
  }
}

}  // namespace
}  // namespace qv::net

#include "gateway/dns_watch.h"

#include <map>

#include "gateway/dnswatcher.h"
#include "gtest/gtest.h"

namespace qv::gateway {
namespace dns_watch_test {

TEST(WatchDNS, AChangedAddressSetIsStoredAndUpdates) {
  int updates = 0;
  auto cacher = DNSCacher::InitDNSCache("gw.watch.test", [&] {
    ++updates;
    return absl::OkStatus();
  });
  std::map<std::string, absl::StatusOr<std::vector<std::string>>> answers;
  DNSResolver resolve = [&](std::string_view host, absl::Time) {
    auto it = answers.find(std::string(host));
    return it == answers.end() ? absl::StatusOr<std::vector<std::string>>(absl::NotFoundError("no"))
                               : it->second;
  };
  struct Step {
    const char* label;
    absl::StatusOr<std::vector<std::string>> answer;
    std::vector<std::string> stored;
    int updates;
  };
  const Step steps[] = {
      {"first answer is stored without an update", std::vector<std::string>{"127.0.0.2", "127.0.0.1"},
       {"127.0.0.1", "127.0.0.2"}, 0},
      {"same set in another order", std::vector<std::string>{"127.0.0.1", "127.0.0.2"},
       {"127.0.0.1", "127.0.0.2"}, 0},
      {"failed lookup keeps the set", absl::UnavailableError("down"), {"127.0.0.1", "127.0.0.2"}, 0},
      {"changed set updates", std::vector<std::string>{"127.0.0.3"}, {"127.0.0.3"}, 1},
  };
  for (const Step& s : steps) {
    answers["gw.watch.test"] = s.answer;
    WatchDNSOnce(resolve);
    EXPECT_EQ(cacher->GetIPs(), s.stored) << s.label;
    EXPECT_EQ(updates, s.updates) << s.label;
  }
  cacher->Detach();
}

}  // namespace dns_watch_test
}  // namespace qv::gateway

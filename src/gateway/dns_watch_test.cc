/*
 * Drives WatchDNSOnce with scripted resolvers and checks what it stores in a DNSCacher and how
 * often the owners' callbacks run. Both tests walk a table of steps whose state carries over from
 * one to the next, so the order of the rows matters. The watcher registry is shared by the whole
 * process, so each test uses its own domain and detaches its owners at the end.
 */
#include "gateway/dns_watch.h"

#include <map>

#include "gateway/dnswatcher.h"
#include "gtest/gtest.h"

namespace qv::gateway {
namespace dns_watch_test {

TEST(WatchDNS, AChangedAddressSetIsStoredAndUpdates) {
  int updates = 0;
  // The address of `updates` doubles as the owner key, which Detach needs again below.
  auto cacher = DNSCacher::InitDNSCache("gw.watch.test", &updates, [&] {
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
  // Expected sets are in sorted order because WatchDNSOnce sorts an answer before storing it: the
  // first answer arrives as .2, .1 and is stored as .1, .2.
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
  // The callback captures locals by reference, so it must be gone from the registry before they go
  // out of scope.
  cacher->Detach(&updates);
}

// Counts registry entries rather than testing for presence, so that a domain registered twice
// would show up as 2.
size_t WatchedTimes(const std::string& domain) {
  size_t n = 0;
  for (const auto& w : Watchers()) n += w->GetDomain() == domain ? 1 : 0;
  return n;
}

// Two clients of one gateway host, as a reload makes them: one watched
// domain, whose change updates both; it stays watched until the last goes.
TEST(WatchDNS, ClientsOfOneHostShareItsWatch) {
  const std::string domain = "gw.shared.test";
  int old_updates = 0, new_updates = 0;
  // Just the addresses of these two serve, as owner keys; their values are not read.
  int old_client = 0, new_client = 0;
  auto count = [](int* n) {
    return [n] {
      ++*n;
      return absl::OkStatus();
    };
  };
  auto a = DNSCacher::InitDNSCache(domain, &old_client, count(&old_updates));
  auto b = DNSCacher::InitDNSCache(domain, &new_client, count(&new_updates));
  EXPECT_EQ(a, b);
  EXPECT_EQ(WatchedTimes(domain), 1u);

  std::vector<std::string> answer;
  DNSResolver resolve = [&](std::string_view host, absl::Time) {
    return host == domain ? absl::StatusOr<std::vector<std::string>>(answer)
                          : absl::NotFoundError("no");
  };
  struct Step {
    const char* label;
    std::string ip;
    bool old_leaves;  // before the lookup
    int old_updates, new_updates;
    size_t watched;
  };
  const Step steps[] = {
      {"first answer", "127.0.0.1", false, 0, 0, 1},
      {"a change updates both", "127.0.0.2", false, 1, 1, 1},
      {"the old client left", "127.0.0.3", true, 1, 2, 1},
  };
  for (const Step& s : steps) {
    // Leaving before the lookup means the third change reaches the new client alone: the old count
    // stays at 1 while the new one goes to 2.
    if (s.old_leaves) a->Detach(&old_client);
    answer = {s.ip};
    WatchDNSOnce(resolve);
    EXPECT_EQ(old_updates, s.old_updates) << s.label;
    EXPECT_EQ(new_updates, s.new_updates) << s.label;
    EXPECT_EQ(WatchedTimes(domain), s.watched) << s.label;
  }
  b->Detach(&new_client);
  EXPECT_EQ(WatchedTimes(domain), 0u);
}

}  // namespace dns_watch_test
}  // namespace qv::gateway

// LocalIP inside a private network namespace the test builds with iproute2:
// a veth pair carries known addresses and routes, so the answer is fixed and
// nothing can leave the host (a connected UDP socket sends no packet anyway).
// Needs root; skipped otherwise.
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/host_info.h"
#include "gtest/gtest.h"

namespace qv::base {
namespace {

struct NetnsRun {
  std::string skip;  // why the namespace could not be built
  std::string failed_command;
  absl::StatusOr<std::string> ip = absl::UnknownError("not run");
};

// The namespace belongs to one thread: unshare moves only the calling thread,
// the `ip` commands it spawns inherit it, and it goes away when the thread ends.
NetnsRun RunInNetns(const std::vector<std::string>& commands) {
  NetnsRun run;
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      run.skip = "cannot make a network namespace";
      return;
    }
    if (std::system("ip link add q0 type veth peer name q1 2>/dev/null") != 0) {
      run.skip = "no veth links in this kernel";
      return;
    }
    for (const std::string& cmd : commands) {
      if (std::system((cmd + " 2>&1").c_str()) != 0) {
        run.failed_command = cmd;
        return;
      }
    }
    run.ip = LocalIP();
  });
  t.join();
  return run;
}

TEST(LocalIPNetns, AnswersFromTheNamespaceRoutesAndAddresses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  if (std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "iproute2 is missing";
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::string want;  // an address, or the error message
  };
  const std::string up = "ip link set lo up && ip link set q0 up && ip link set q1 up";
  const Case cases[] = {
      {"loopback only", {"ip link set lo up"}, "no IP found"},
      {"link-local only", {"ip addr add 169.254.3.4/16 dev q0", up}, "no IP found"},
      {"no route: the first global address",
       {"ip addr add 192.0.2.10/24 dev q0", up},
       "192.0.2.10"},
      {"the default route's source address",
       {"ip addr add 198.51.100.7/24 dev q1", "ip addr add 198.51.100.8/24 dev q1", up,
        "ip route add default via 198.51.100.1 dev q1 src 198.51.100.8"},
       "198.51.100.8"},
      {"IPv6 only: the first global address",
       {"ip -6 addr add 2001:db8::5/64 dev q0 nodad", up},
       "2001:db8::5"},
      // lo comes first among the interfaces; its IPv6 address wins over a
      // later interface's IPv4 one.
      {"interface by interface, not family by family",
       {"ip -6 addr add 2001:db8::9/128 dev lo nodad", "ip addr add 192.0.2.30/24 dev q0", up},
       "2001:db8::9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NetnsRun run = RunInNetns(c.commands);
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    ASSERT_EQ(run.failed_command, "");
    const std::string got = run.ip.ok() ? *run.ip : std::string(run.ip.status().message());
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace qv::base

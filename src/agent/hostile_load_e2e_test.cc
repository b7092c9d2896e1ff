// The built agent under hostile load, measured from outside: resident memory
// (VmRSS) while small bodies declare huge plain sizes and while large write
// bodies arrive in parallel, and 100 reloads while keep-alive clients write,
// with no connection refused, no request left unanswered and every accepted
// point at the gateway.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <set>

#include "absl/strings/numbers.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "agent/e2e_fixture.h"
#include "agent/hostile_client.h"
#include "base/sanitizers.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using testing::Eventually;
using testing::GatewayPoints;
using testing::InParallel;
using testing::kMiB;
using testing::PeakWhile;
using testing::PostRaw;
using testing::RawConnection;
using testing::ResidentBytes;
using testing::WriteRequest;

constexpr char kSecret[] = "e2e-zcx-secret";

class HostileLoadE2E : public ::testing::Test {
 protected:
  void StartAgent(const std::string& extra = "") {
    agent_.WriteConf(gw_.URL(), "", absl::StrCat("[zcx]\n  secret = \"", kSecret, "\"\n", extra));
    agent_.Start();
  }
  pid_t Pid() const { return agent_.Pid(); }

  base::TestTempDir dir_;
  net::testing::StandInServer gw_;
  AgentProcess agent_{dir_};
};

// 100 reloads while 8 keep-alive clients write: no connect is refused, no
// request goes unanswered, and every point answered 2xx reaches the gateway.
TEST_F(HostileLoadE2E, ReloadsUnderKeepAliveWritersLoseNothing) {
  StartAgent();
  constexpr int kClients = 8;
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, unanswered{0}, accepted{0}, other_status{0};
  std::vector<std::set<int64_t>> stored(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      RawConnection conn(agent_.port());
      for (int64_t n = 0; !stop.load(); ++n) {
        const std::string body = absl::StrFormat("reload_e2e,client=%d n=%di\n", c, n);
        int status = 0;
        switch (conn.Exchange(WriteRequest(body), &status)) {
          case RawConnection::Outcome::kRefused:
            ++refused;
            break;
          case RawConnection::Outcome::kUnanswered:
            ++unanswered;
            break;
          case RawConnection::Outcome::kAnswered:
            if (status / 100 == 2) {
              stored[c].insert(n);
              ++accepted;
            } else {
              other_status = status;
            }
            break;
        }
      }
    });
  }
  auto reloads_done = [&] {
    const std::string log = agent_.Log();
    int n = 0;
    for (size_t at = log.find("listeners unchanged"); at != std::string::npos;
         at = log.find("listeners unchanged", at + 1)) {
      ++n;
    }
    return n;
  };
  for (int i = 0; i < 100; ++i) {
    net::Request req;
    req.url = agent_.URL("/v1/zcx/reload");
    req.headers.push_back({"X-Quorvel-ZCX-Secret", kSecret});
    auto r = net::Cli(nullptr)->Do(std::move(req));
    ASSERT_TRUE(r.ok()) << r.status();
    ASSERT_EQ(r->status_code, 200) << r->body;
    // Each reload runs before the next is asked for, so none is folded into
    // another.
    ASSERT_TRUE(Eventually([&] { return reloads_done() > i; })) << agent_.Log();
  }
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(unanswered.load(), 0);
  EXPECT_GT(accepted.load(), 100) << "last other status " << other_status.load();
  auto missing = [&] {
    std::vector<std::set<int64_t>> seen(kClients);
    for (const auto& p : GatewayPoints(gw_, "/v1/write/metric")) {
      if (p->Name() != "reload_e2e") continue;
      const point::PlainValue client = p->Get("client");
      const point::PlainValue n = p->Get("n");
      const auto* cs = std::get_if<std::string>(&client.v);
      const auto* ns = std::get_if<int64_t>(&n.v);
      if (cs != nullptr && ns != nullptr) seen[std::stoi(*cs)].insert(*ns);
    }
    size_t lost = 0;
    for (int c = 0; c < kClients; ++c) {
      for (int64_t n : stored[c]) lost += seen[c].count(n) == 0;
    }
    return lost;
  };
  EXPECT_TRUE(Eventually([&] { return missing() == 0; })) << missing() << " points lost";
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

// AddressSanitizer keeps freed blocks in its quarantine (256 MB by default),
// so an agent built with it does not give memory back; the return to the
// starting size is checked only without it.
constexpr bool kFreedMemoryReturns = !QV_ADDRESS_SANITIZER;

// Tiny bodies that declare huge plain sizes are refused without the agent
// allocating what they declare: a six-byte snappy block claiming 500 MB and
// a gzip member whose trailer claims 4 GiB and whose check fails (400, not
// 413).
TEST_F(HostileLoadE2E, SmallBodiesDeclaringHugeSizesAllocateNothing) {
  std::ofstream(dir_.At("conf.d/remote.conf")) << "[[inputs.prom_remote_write]]\n";
  StartAgent();
  const std::string snappy_lie("\xff\xff\xff\xf9\x01\x00", 6);
  // Header, one stored block "abc", a wrong CRC and a length of 4 GiB - 1.
  const std::string gzip_lie(
      "\x1f\x8b\x08\0\0\0\0\0\0\xff\x01\x03\x00\xfc\xff"
      "abc\0\0\0\0\xff\xff\xff\xff",
      26);
  const int64_t before = ResidentBytes(Pid());
  ASSERT_GT(before, 0);
  std::atomic<int> wrong{0};
  const int64_t peak = PeakWhile(Pid(), [&] {
    InParallel(10, [&](int i) {
      for (int round = 0; round < 3; ++round) {
        const bool snappy = i % 2 == 0;
        int status = PostRaw(agent_.port(), "/prom_remote_write HTTP/1.1",
                             snappy ? "snappy" : "gzip", snappy ? snappy_lie : gzip_lie);
        if (status != 400) ++wrong;
        status = PostRaw(agent_.port(), "/v1/write/metric HTTP/1.1", "gzip", gzip_lie);
        if (status != 400) ++wrong;
      }
    });
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LT(peak - before, 64 * kMiB)
      << "peak " << peak / kMiB << " MiB, before " << before / kMiB << " MiB";
  if (kFreedMemoryReturns) {
    EXPECT_TRUE(Eventually([&] { return ResidentBytes(Pid()) - before < 50 * kMiB; }, 200));
  }
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

// Line-protocol bodies of about `mib` MiB, each line a point of its own.
std::string LargeBody(int mib, int writer) {
  std::string body;
  for (int64_t i = 0; static_cast<int64_t>(body.size()) < (int64_t{mib} << 20); ++i) {
    absl::StrAppend(&body, "large_write,writer=", writer, ",host=host-", i % 50,
                    " usage_user=12.5,usage_system=3.25,usage_idle=84.25,count=", i, "i\n");
  }
  return body;
}

// Large write bodies in parallel: resident memory stays under the body
// budget plus a margin, and goes back once the points have left.
TEST_F(HostileLoadE2E, LargeWritesStayWithinTheBudgetAndGiveMemoryBack) {
  constexpr int kWriters = 4, kMiBPerBody = 8;
  StartAgent();
  std::vector<std::string> bodies;
  for (int w = 0; w < kWriters; ++w) bodies.push_back(WriteRequest(LargeBody(kMiBPerBody, w)));
  const int64_t before = ResidentBytes(Pid());
  std::atomic<int> accepted{0}, busy{0}, other{0};
  const int64_t peak = PeakWhile(Pid(), [&] {
    for (int round = 0; round < 2; ++round) {
      InParallel(kWriters, [&](int w) {
        RawConnection conn(agent_.port());
        int status = 0;
        conn.Exchange(bodies[w], &status);
        if (status == 200) {
          ++accepted;
        } else if (status == 503) {
          ++busy;  // the budget was spent: a client sends again later
        } else {
          ++other;
        }
      });
    }
  });
  EXPECT_EQ(other.load(), 0);
  EXPECT_GT(accepted.load(), 0);
  const int64_t budget = std::min<int64_t>(
      int64_t{1} << 30, int64_t{sysconf(_SC_PHYS_PAGES)} * sysconf(_SC_PAGESIZE) / 4);
  EXPECT_LT(peak - before, budget + 512 * kMiB)
      << "peak " << peak / kMiB << " MiB, before " << before / kMiB << " MiB";
  int64_t last = 0;
  if (kFreedMemoryReturns) {
    EXPECT_TRUE(
        Eventually([&] { return (last = ResidentBytes(Pid())) - before < 50 * kMiB; }, 600))
        << "resident " << last / kMiB << " MiB, before " << before / kMiB << " MiB, peak "
        << peak / kMiB << " MiB; accepted " << accepted.load() << ", busy " << busy.load();
  }
  std::cerr << "large writes: before " << before / kMiB << " MiB, peak " << peak / kMiB
            << " MiB, after " << ResidentBytes(Pid()) / kMiB << " MiB; accepted " << accepted.load()
            << ", busy " << busy.load() << "\n";
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

}  // namespace
}  // namespace qv::agent

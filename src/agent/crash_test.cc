// Crash safety of the built agent: with the gateway refusing writes, points
// are written over two connections while the agent is killed with SIGKILL at
// a random moment; after a restart with the gateway back, every point that
// was answered 2xx arrives at least once. Twenty kill moments, one agent
// directory across the rounds; duplicates are counted and printed.
#include <atomic>
#include <random>
#include <set>

#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "agent/e2e_fixture.h"
#include "base/sanitizers.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using testing::Eventually;
using testing::GatewayPoints;

// Each round restarts the agent, which the sanitizers make slow: there the
// test keeps to a few kill moments.
#if QV_ADDRESS_SANITIZER
constexpr int kRounds = 4;
#else
constexpr int kRounds = 20;
#endif
constexpr int kLinesPerBody = 250;
constexpr int kPointsPerRound = 5000;

TEST(AgentCrash, EveryAcknowledgedPointArrivesAfterAKill) {
  base::TestTempDir dir;
  net::testing::StandInServer gw;
  gw.Script("/v1/write/metric", {{.status = 503}});
  AgentProcess agent(dir);
  agent.WriteConf(gw.URL(), "  [halvern.wal]\n    fail_cache_clean_interval = \"200ms\"\n");
  agent.Start();

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::set<int64_t> acked;
  std::mutex acked_mu;
  std::atomic<int64_t> next_id{absl::ToUnixNanos(absl::Now())};
  size_t total_received = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(absl::StrFormat("round %d, seed %u", round, seed));
    gw.Script("/v1/write/metric", {{.status = 503}});
    std::atomic<int> written{0};
    std::atomic<bool> stop{false};
    auto writer = [&] {
      while (!stop && written < kPointsPerRound) {
        std::string body;
        std::vector<int64_t> ids;
        for (int i = 0; i < kLinesPerBody; ++i) {
          const int64_t id = next_id++;
          ids.push_back(id);
          absl::StrAppendFormat(&body, "crash,round=%d v=%di %d\n", round, i, id);
        }
        auto r = agent.Post("/v1/write/metric", std::move(body), "");
        if (!r.ok() || r->status_code / 100 != 2) continue;
        written += kLinesPerBody;
        std::lock_guard lock(acked_mu);
        acked.insert(ids.begin(), ids.end());
      }
    };
    std::thread a(writer), b(writer);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(rng)));
    agent.Kill();
    stop = true;
    a.join();
    b.join();

    agent.Start();
    gw.Script("/v1/write/metric", {{.status = 200}});
    std::set<int64_t> seen;
    const bool all = Eventually([&] {
      std::vector<point::PointRef> got = GatewayPoints(gw, "/v1/write/metric");
      total_received = got.size();
      seen.clear();
      for (const auto& p : got) seen.insert(p->UnixNano());
      std::lock_guard lock(acked_mu);
      return std::includes(seen.begin(), seen.end(), acked.begin(), acked.end());
    });
    std::lock_guard lock(acked_mu);
    ASSERT_TRUE(all) << acked.size() << " acknowledged, " << seen.size() << " arrived\n"
                     << agent.Log().substr(0, 4000);
  }
  EXPECT_EQ(agent.Stop(), 0);
  std::printf("crash safety: %zu points acknowledged, %zu received, %zu duplicates (seed %u)\n",
              acked.size(), total_received, total_received - acked.size(), seed);
}

}  // namespace
}  // namespace qv::agent

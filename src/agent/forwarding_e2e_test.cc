// Forwarding through the built agent as its users meet it: a steady stream
// of writes reaches the gateway while it keeps coming, an agent that drained
// an outage goes idle again, and SIGTERM stops an agent whose writes wait on
// a full queue that must not drop, losing nothing it acknowledged.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "agent/e2e_fixture.h"
#include "agent/gateway_tally.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using testing::Eventually;
using testing::GatewayTally;
using testing::kNoRateLimit;

constexpr const char* kMetricPath = "/v1/write/metric";

// Bodies of `lines` points whose values "v" are unique across one test.
class NumberedBodies {
 public:
  explicit NumberedBodies(int lines) : lines_(lines) {}
  // The body and the first value past it.
  std::pair<std::string, int> Next() {
    std::string out;
    const int64_t now = absl::ToUnixNanos(absl::Now());
    std::lock_guard lock(mu_);
    for (int i = 0; i < lines_; ++i) absl::StrAppendFormat(&out, "fwd v=%di %d\n", next_++, now + i);
    return {out, next_};
  }

 private:
  const int lines_;
  std::mutex mu_;
  int next_ = 0;
};

// CPU time the process `pid` has used.
absl::Duration CPUOf(pid_t pid) {
  const std::string stat = testing::ReadAll(absl::StrFormat("/proc/%d/stat", pid));
  // Fields after the command, which is in parentheses and may hold spaces.
  const std::vector<std::string> f = absl::StrSplit(stat.substr(stat.rfind(')') + 2), ' ');
  if (f.size() < 13) return absl::InfiniteDuration();
  const double ticks = std::stod(f[11]) + std::stod(f[12]);
  return absl::Seconds(ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// Each point answered 2xx arrives within 2 s plus the flush interval of its
// answer while the writes go on; nothing waits for them to stop.
TEST(ForwardingE2E, SteadyStreamArrivesWhileItKeepsComing) {
  base::TestTempDir dir;
  net::testing::StandInServer gw;
  AgentProcess agent{dir};
  agent.WriteConf(gw.URL(), "", "", kNoRateLimit);
  agent.Start();
  const absl::Duration flush_interval = absl::Seconds(10);
  const absl::Duration bound = absl::Seconds(2) + flush_interval;

  NumberedBodies bodies(100);
  std::mutex mu;
  std::vector<std::pair<int, absl::Time>> answered;  // first value past a body, its answer
  std::atomic<int> failed{0};
  const absl::Time until = absl::Now() + absl::Seconds(30);
  std::jthread writer([&] {
    // Five bodies a second, each paced from the last one's start.
    for (absl::Time next = absl::Now(); next < until; next += absl::Milliseconds(200)) {
      std::this_thread::sleep_for(absl::ToChronoNanoseconds(next - absl::Now()));
      auto [body, end] = bodies.Next();
      auto r = agent.Post(kMetricPath, body, "");
      if (!r.ok() || r->status_code / 100 != 2) {
        ++failed;
        continue;
      }
      std::lock_guard lock(mu);
      answered.emplace_back(end, absl::Now());
    }
  });
  GatewayTally tally(gw, kMetricPath, "v");
  // While the writes go on, every body answered more than `bound` ago has
  // arrived.
  size_t checked = 0;
  int late = 0;
  auto check_due = [&](absl::Time now) {
    std::lock_guard lock(mu);
    for (; checked < answered.size() && answered[checked].second + bound < now; ++checked) {
      const int last = answered[checked].first - 1;
      if (!tally.Has(last) || tally.Values().at(last).first > answered[checked].second + bound) {
        ++late;
      }
    }
  };
  while (absl::Now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tally.Update();
    check_due(absl::Now());
  }
  writer.join();
  EXPECT_EQ(failed.load(), 0);
  ASSERT_GT(checked, 50u) << "the stream was checked while it was written";
  EXPECT_EQ(late, 0) << "bodies that arrived later than " << bound << " after their answer";
  // And the rest arrives too, each point once at least.
  EXPECT_TRUE(Eventually([&] {
    tally.Update();
    std::lock_guard lock(mu);
    for (int v = 0; v < answered.back().first; ++v) {
      if (!tally.Has(v)) return false;
    }
    return true;
  })) << agent.Log();
  check_due(absl::InfiniteFuture());
  EXPECT_EQ(late, 0);
  EXPECT_EQ(agent.Stop(), 0);
}

// After an outage that filled the fail cache drained, the agent is as idle
// as before it: no worker keeps polling the empty fail cache.
TEST(ForwardingE2E, IdleAgainAfterTheFailCacheDrained) {
  base::TestTempDir dir;
  net::testing::StandInServer gw;
  gw.SetDefaultReply({.status = 503});
  AgentProcess agent{dir};
  agent.WriteConf(gw.URL(), "  [halvern.wal]\n    workers = 4\n    fail_cache_clean_interval = \"1s\"\n",
                  "", kNoRateLimit);
  agent.Start();
  NumberedBodies bodies(10);
  int end = 0;
  for (int i = 0; i < 5; ++i) {
    auto [body, next] = bodies.Next();
    auto r = agent.Post(kMetricPath, body, "");
    ASSERT_TRUE(r.ok() && r->status_code / 100 == 2) << agent.Log();
    end = next;
  }
  ASSERT_TRUE(Eventually([&] { return gw.RequestCount() >= 5; }));
  GatewayTally tally(gw, kMetricPath, "v");
  tally.SkipReceived();
  gw.SetDefaultReply({.status = 200});
  ASSERT_TRUE(Eventually([&] {
    tally.Update();
    for (int v = 0; v < end; ++v) {
      if (!tally.Has(v)) return false;
    }
    return true;
  })) << agent.Log();
  // Past the next retry tick, which finds the fail cache empty.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const absl::Duration used0 = CPUOf(agent.Pid());
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const absl::Duration used = CPUOf(agent.Pid()) - used0;
  EXPECT_LT(used, absl::Milliseconds(200)) << "CPU used in 10 idle seconds";
  EXPECT_EQ(agent.Stop(), 0);
}

// Writes wait on a no-drop queue that is full by its own capacity while the
// gateway is down. SIGTERM refuses them and the agent ends; what it answered
// 2xx is delivered by the next run.
TEST(ForwardingE2E, StopEndsWritesWaitingOnAFullNoDropQueue) {
  base::TestTempDir dir;
  net::testing::StandInServer gw;
  // A slow failing gateway keeps the workers from moving bodies into the
  // fail cache as fast as they are written.
  gw.SetDefaultReply({.status = 503, .delay = absl::Seconds(2)});
  const std::string wal = absl::StrFormat(
      "  [halvern.wal]\n    path = \"%s\"\n    max_capacity_gb = 0.001\n"
      "    no_drop_categories = [\"M\"]\n    fail_cache_clean_interval = \"1s\"\n",
      dir.At("wal"));
  AgentProcess agent{dir};
  agent.WriteConf(gw.URL(), wal, "", kNoRateLimit);
  agent.Start();

  NumberedBodies bodies(1000);
  std::mutex mu;
  std::set<int> acked;
  std::atomic<int> in_flight{0};
  std::atomic<bool> stopping{false};
  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      while (!stopping) {
        auto [body, end] = bodies.Next();
        ++in_flight;
        auto r = agent.Post(kMetricPath, body, "");
        --in_flight;
        if (!r.ok()) break;  // the agent is gone
        if (r->status_code / 100 != 2) continue;
        std::lock_guard lock(mu);
        for (int v = end - 1000; v < end; ++v) acked.insert(v);
      }
    });
  }
  // The queue is full once writes stay unanswered.
  auto waiting = [&] {
    const size_t n = [&] {
      std::lock_guard lock(mu);
      return acked.size();
    }();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::lock_guard lock(mu);
    return in_flight.load() == 4 && acked.size() == n && n > 0;
  };
  ASSERT_TRUE(Eventually(waiting, 300)) << agent.Log();

  const absl::Time t0 = absl::Now();
  EXPECT_EQ(agent.Stop(), 0) << agent.Log();
  EXPECT_LT(absl::Now() - t0, absl::Seconds(10));
  stopping = true;
  writers.clear();

  gw.SetDefaultReply({.status = 200});
  AgentProcess again{dir};
  again.WriteConf(gw.URL(), wal, "", kNoRateLimit);
  again.Start();
  GatewayTally tally(gw, kMetricPath, "v");
  EXPECT_TRUE(Eventually([&] {
    tally.Update();
    for (int v : acked) {
      if (!tally.Has(v)) return false;
    }
    return true;
  })) << again.Log();
  EXPECT_EQ(again.Stop(), 0);
}

}  // namespace
}  // namespace qv::agent

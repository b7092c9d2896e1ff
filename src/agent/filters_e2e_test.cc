// The built agent's point filter across reloads: conditions of io.filters
// removed by a reload stop dropping, conditions the gateway's filter pull
// returns drop points, and a storm of reloads that change the filters while
// writers post large bodies frees nothing the writes still evaluate (the
// sanitizer build sees it) and drops only what the filter in force said.
#include <atomic>
#include <map>
#include <mutex>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "agent/e2e_fixture.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using testing::Eventually;
using Clock = std::chrono::steady_clock;

constexpr char kFiltersSecret[] = "zcx_e2e_secret_0123456789";
constexpr char kDropFilter[] = "[io.filters]\n  metric = [\"{ measurement = 'dropme' }\"]\n";

class FiltersE2E : public ::testing::Test {
 protected:
  void Conf(bool filtered) {
    agent_.WriteConf(
        gw_.URL(), "",
        absl::StrCat("[zcx]\n  secret = \"", kFiltersSecret, "\"\n", filtered ? kDropFilter : ""));
  }

  bool Reload(std::string* said = nullptr) {
    return testing::ZCXReload(agent_, kFiltersSecret, *http_, said);
  }

  int Write(const std::string& body) {
    auto r = agent_.Post("/v1/write/metric", body, "");
    return r.ok() ? r->status_code : -1;
  }

  // The points of measurement `name` at the gateway, by their "run" tag.
  // Each body is decoded once: a storm leaves many.
  std::map<std::string, size_t> Arrived(const std::string& name) {
    const std::vector<net::testing::RecordedRequest> got = gw_.Requests();
    for (; tallied_ < got.size(); ++tallied_) {
      if (got[tallied_].path != "/v1/write/metric") continue;
      auto pts = testing::DecodeGatewayBody(got[tallied_]);
      EXPECT_TRUE(pts.ok()) << pts.status();
      if (!pts.ok()) continue;
      for (const auto& p : *pts) ++tally_[std::string(p->Name())][std::string(p->GetTag("run"))];
    }
    return tally_[name];
  }

  std::string Metrics() {
    auto r = agent_.Post("/metrics", "", "", "GET");
    return r.ok() ? r->body : "";
  }

  base::TestTempDir dir_;
  net::testing::StandInServer gw_;
  AgentProcess agent_{dir_};
  std::shared_ptr<net::Client> http_ = net::Cli(nullptr);
  size_t tallied_ = 0;
  std::map<std::string, std::map<std::string, size_t>> tally_;
};

TEST_F(FiltersE2E, FiltersRemovedByAReloadStopDropping) {
  Conf(true);
  agent_.Start();
  ASSERT_EQ(Write("dropme,run=before f=1i\nkeepme,run=before f=1i\n"), 200);
  ASSERT_TRUE(Eventually([&] { return Arrived("keepme").contains("before"); })) << agent_.Log();

  Conf(false);
  ASSERT_TRUE(Reload()) << agent_.Log();
  ASSERT_EQ(Write("dropme,run=after f=1i\nkeepme,run=after f=1i\n"), 200);
  ASSERT_TRUE(Eventually([&] { return Arrived("keepme").contains("after"); })) << agent_.Log();
  const auto dropped = Arrived("dropme");
  EXPECT_FALSE(dropped.contains("before"));
  EXPECT_TRUE(dropped.contains("after")) << agent_.Log();
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

TEST_F(FiltersE2E, ConditionsPulledFromTheGatewayDropPoints) {
  gw_.Script("/v1/quorvel/pull",
             {{.body = R"({"filters":{"metric":["{ measurement = 'pulled' }"]}})"}});
  Conf(true);
  agent_.Start();
  ASSERT_TRUE(Eventually([&] {
    return absl::StrContains(Metrics(), "quorvel_filter_update_total 1");
  })) << Metrics();
  bool asked = false;
  for (const auto& r : gw_.Requests()) {
    if (r.path == "/v1/quorvel/pull")
      asked = asked || absl::StrContains(r.raw_query, "filters=true");
  }
  EXPECT_TRUE(asked);

  ASSERT_EQ(Write("pulled,run=a f=1i\ndropme,run=a f=1i\nkeepme,run=a f=1i\n"), 200);
  ASSERT_TRUE(Eventually([&] { return Arrived("keepme").contains("a"); })) << agent_.Log();
  EXPECT_TRUE(Arrived("pulled").empty());
  EXPECT_TRUE(Arrived("dropme").empty());
  const std::string m = Metrics();
  EXPECT_TRUE(absl::StrContains(m, "quorvel_filter_last_update_timestamp_seconds")) << m;
  EXPECT_TRUE(absl::StrContains(m, "quorvel_filter_pull_latency_seconds_count{status=\"ok\"}"))
      << m;
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

// 100 reloads, the filter on after every odd one and off after every even
// one, while 8 writers post bodies of 200 points. A body written wholly
// while one filter was in force must arrive as that filter says; every kept
// point of every acknowledged body must arrive.
TEST_F(FiltersE2E, AReloadStormThatChangesFiltersFreesNothingWritesUse) {
  constexpr int kReloads = 100, kWriters = 8, kPairs = 100;
  Conf(false);
  agent_.Start();

  struct Span {
    Clock::time_point from, to;  // a filter state held from `from` until `to`
    bool filtered;
  };
  struct Sent {
    std::string run;
    Clock::time_point from, to;
  };
  std::mutex mu;
  std::vector<Span> spans;
  std::vector<Sent> sent;
  Clock::time_point stable_from = Clock::now();
  bool filtered = false;

  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      auto cli = net::Cli(nullptr);
      for (int i = 0; !stop; ++i) {
        const std::string run = absl::StrCat(w, "_", i);
        std::string body;
        for (int k = 0; k < kPairs; ++k) {
          absl::StrAppend(&body, "dropme,run=", run, " f=", k, "i\nkeepme,run=", run, " f=", k,
                          "i\n");
        }
        net::Request req;
        req.method = "POST";
        req.url = agent_.URL("/v1/write/metric");
        req.body = std::move(body);
        const Clock::time_point from = Clock::now();
        auto r = cli->Do(std::move(req));
        if (r.ok() && r->status_code / 100 == 2) {
          std::lock_guard lock(mu);
          sent.push_back({run, from, Clock::now()});
        }
        // Paced, so that the reloads are not starved of the agent's CPU.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  int reloaded = 0;
  std::string refused;
  for (int i = 1; i <= kReloads; ++i) {
    const Clock::time_point begin = Clock::now();
    Conf(i % 2 == 1);
    std::string said;
    if (Reload(&said)) {
      ++reloaded;
    } else if (refused.empty()) {
      refused = said;
    }
    {
      std::lock_guard lock(mu);
      spans.push_back({stable_from, begin, filtered});
      filtered = i % 2 == 1;
      stable_from = Clock::now();
    }
    // Now and then a state is held until a body was written wholly under
    // it, so that both states are judged.
    if (i % 10 == 9 || i % 10 == 0) {
      EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(mu);
        return !sent.empty() && sent.back().from >= stable_from;
      }));
    }
  }
  stop = true;
  for (auto& t : writers) t.join();
  spans.push_back({stable_from, Clock::now(), filtered});
  EXPECT_EQ(reloaded, kReloads) << refused;
  ASSERT_FALSE(sent.empty());

  std::map<std::string, size_t> kept, dropped;
  ASSERT_TRUE(Eventually(
      [&] {
        kept = Arrived("keepme");
        for (const auto& s : sent) {
          if (kept[s.run] != kPairs) return false;
        }
        return true;
      },
      6000))
      << sent.size() << " bodies acknowledged\n"
      << agent_.Log();
  dropped = Arrived("dropme");
  size_t judged = 0;
  for (const auto& s : sent) {
    for (const auto& span : spans) {
      if (s.from < span.from || s.to > span.to) continue;
      ++judged;
      EXPECT_EQ(dropped[s.run], span.filtered ? 0u : size_t{kPairs}) << s.run;
    }
  }
  EXPECT_GT(judged, 0u);
  EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
}

}  // namespace
}  // namespace qv::agent

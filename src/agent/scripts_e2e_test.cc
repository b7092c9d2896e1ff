// The script host's stores in the built agent: a workspace script's
// aggregation bucket reaches the gateway as points of its category, and not
// its scripts again; the run statistics count runs, drops and errors on
// /metrics; a script that does not compile is reported as a change event.
// Hostile scripts stay bounded: an endless one by its run's limit, a doubled
// list by the string bound, a failing one by the warnings' rate; a FIFO in
// the workspace is passed over, and the configured default script runs.
#include <sys/stat.h>

#include <map>
#include <thread>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "agent/e2e_fixture.h"
#include "agent/hostile_client.h"
#include "base/base64.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using testing::Eventually;
using testing::GatewayPoints;

class ScriptsE2E : public ::testing::Test {
 protected:
  void WriteScript(const std::string& rel, const std::string& text) {
    const std::filesystem::path path = dir_.path() / "pipeline" / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  std::string Metrics(const AgentProcess& agent) {
    auto r = agent.Post("/metrics", "", "", "GET");
    return r.ok() && r->status_code == 200 ? r->body : "";
  }

  base::TestTempDir dir_;
  net::testing::StandInServer gw_;
};

// Sums v by the tag k into bucket b, flushed every `interval`.
std::string BucketScript(const char* interval) {
  return absl::StrFormat(
      "agg_create(\"b\", on_interval = \"%s\")\n"
      "agg_metric(\"b\", \"v_sum\", \"sum\", [\"k\"], \"v\")\n",
      interval);
}

// The sums the gateway received for measurement `name`, by the tag k.
std::map<std::string, double> SumsByK(const std::vector<point::PointRef>& pts,
                                      const std::string& name, bool* host_tagged) {
  std::map<std::string, double> sums;
  for (const auto& p : pts) {
    if (p->Name() != name) continue;
    const std::string k = p->GetTag("k");
    const std::optional<double> v = p->GetF("v_sum");
    if (k.empty() || !v) continue;
    sums[k] += *v;
    *host_tagged = *host_tagged && p->GetTag("host") == testing::kHost;
  }
  return sums;
}

TEST_F(ScriptsE2E, AggregatedPointsReachTheGatewayWithTheirSumsAndTags) {
  WriteScript("logging/app.p", BucketScript("1s"));
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL());
  agent.Start();
  const int64_t now = absl::ToUnixNanos(absl::Now());
  auto r = agent.Post(
      "/v1/write/logging",
      absl::StrFormat("app,k=x v=1.5 %d\napp,k=x v=2 %d\napp,k=y v=4 %d\n", now, now + 1, now + 2),
      "");
  ASSERT_TRUE(r.ok() && r->status_code == 200);
  bool host_tagged = true;
  const std::map<std::string, double> want = {{"x", 3.5}, {"y", 4}};
  EXPECT_TRUE(Eventually([&] {
    return SumsByK(GatewayPoints(gw_, "/v1/write/metric"), "b", &host_tagged) == want;
  })) << agent.Log();
  EXPECT_TRUE(host_tagged);

  // A reload stops the old buckets (their last flush) while new points come
  // in; flushes and reloads share the timer thread and must not wait on each
  // other.
  WriteScript("logging/app.p", "# reloaded\n" + BucketScript("1s"));
  EXPECT_TRUE(Eventually([&] {
    auto w = agent.Post("/v1/write/logging", absl::StrFormat("app,k=z v=7 %d\n", now + 3), "");
    if (!w.ok() || w->status_code != 200) return false;
    return agent.Log().find("scripts under") != std::string::npos;
  }));
  EXPECT_TRUE(Eventually([&] {
    auto got = SumsByK(GatewayPoints(gw_, "/v1/write/metric"), "b", &host_tagged);
    return got.contains("z") && got.at("x") == 3.5 && got.at("y") == 4;
  })) << agent.Log();
  EXPECT_EQ(agent.Stop(), 0);
}

// What a bucket holds when the agent stops is flushed once more and kept
// with the agent's other unsent points.
TEST_F(ScriptsE2E, AnOrderlyStopFlushesTheBucketsOnceMore) {
  WriteScript("logging/app.p", BucketScript("1h"));
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL());
  agent.Start();
  const int64_t now = absl::ToUnixNanos(absl::Now());
  auto r = agent.Post("/v1/write/logging",
                      absl::StrFormat("app,k=x v=1 %d\napp,k=x v=2 %d\n", now, now + 1), "");
  ASSERT_TRUE(r.ok() && r->status_code == 200);
  EXPECT_EQ(agent.Stop(), 0) << agent.Log();
  agent.Start();
  bool host_tagged = true;
  const std::map<std::string, double> want = {{"x", 3}};
  EXPECT_TRUE(Eventually([&] {
    return SumsByK(GatewayPoints(gw_, "/v1/write/metric"), "b", &host_tagged) == want;
  })) << agent.Log();
  EXPECT_EQ(agent.Stop(), 0);
}

// A bucket's points skip the scripts: one named after its own script does not
// take its output in again, so each flush holds only what came in since the
// one before.
TEST_F(ScriptsE2E, ABucketDoesNotFeedOnItsOwnOutput) {
  WriteScript("metric/fb.p",
              "agg_create(\"fb\", on_interval = \"1s\")\n"
              "agg_metric(\"fb\", \"v\", \"sum\", [\"k\"], \"v\")\n");
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL());
  agent.Start();
  auto sums = [&] {
    std::vector<double> out;
    for (const auto& p : GatewayPoints(gw_, "/v1/write/metric")) {
      // The bucket's points carry only its by-key and the host.
      if (auto v = p->GetF("v"); p->Name() == "fb" && p->GetTag("src").empty() && v) {
        out.push_back(*v);
      }
    }
    return out;
  };
  for (int v : {1, 2}) {
    auto r = agent.Post(
        "/v1/write/metric",
        absl::StrFormat("fb,k=a,src=in v=%d %d\n", v, absl::ToUnixNanos(absl::Now())), "");
    ASSERT_TRUE(r.ok() && r->status_code == 200);
    EXPECT_TRUE(Eventually([&] { return sums().size() == static_cast<size_t>(v); })) << agent.Log();
  }
  EXPECT_EQ(sums(), (std::vector<double>{1, 2}));
  EXPECT_EQ(agent.Stop(), 0);
}

// [pipeline.default_pipeline] names the script of a category's points that
// no script is named after.
TEST_F(ScriptsE2E, AConfiguredDefaultScriptRuns) {
  WriteScript("dflt.p", "add_key(by_default, \"yes\")\n");
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL(), "",
                  "[pipeline]\n  [pipeline.default_pipeline]\n    logging = \"dflt.p\"\n");
  agent.Start();
  auto r =
      agent.Post("/v1/write/logging",
                 absl::StrFormat("other message=\"m\" %d\n", absl::ToUnixNanos(absl::Now())), "");
  ASSERT_TRUE(r.ok() && r->status_code == 200);
  EXPECT_TRUE(Eventually([&] {
    for (const auto& p : GatewayPoints(gw_, "/v1/write/logging")) {
      if (p->Name() == "other") return p->GetS("by_default") == "yes";
    }
    return false;
  })) << agent.Log();
  EXPECT_EQ(agent.Stop(), 0);
}

// A script failing on every point says so once, not once per point.
TEST_F(ScriptsE2E, AScriptFailingOnEveryPointWarnsOnce) {
  WriteScript("logging/loud.p", "datetime(t, \"s\", \"%Y\", \"No/Such_Zone\")\n");
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL());
  agent.Start();
  const int64_t now = absl::ToUnixNanos(absl::Now());
  std::string body;
  for (int i = 0; i < 50; ++i) absl::StrAppendFormat(&body, "loud t=1700000000i %d\n", now + i);
  auto r = agent.Post("/v1/write/logging", body, "");
  ASSERT_TRUE(r.ok() && r->status_code == 200);
  EXPECT_TRUE(Eventually([&] { return GatewayPoints(gw_, "/v1/write/logging").size() == 50; }))
      << agent.Log();
  const std::string log = agent.Log();
  size_t lines = 0;
  for (size_t at = log.find("loud.p:"); at != std::string::npos; at = log.find("loud.p:", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_EQ(agent.Stop(), 0);
}

// A list doubled 34 times is small, its text form terabytes long (each
// leaf a 4 KiB text): written into a point it is a run error, and the agent's
// memory stays small.
TEST_F(ScriptsE2E, ASharedListWrittenOutIsARunError) {
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL());
  agent.Start();
  auto b64 = [](std::string_view s) {
    std::string out;
    base::base64::Append(out, s);
    return out;
  };
  const std::string script =
      "s = \"x\"\nfor i = 0; i < 12; i = i + 1 { s = s + s }\n"
      "a = [s]\nfor i = 0; i < 34; i = i + 1 { a = append(a, a) }\nadd_key(x, a)\n";
  auto r = agent.Post("/v1/pipeline/debug",
                      absl::StrFormat(R"({"pipeline":{"logging":{"t":"%s"}},"script_name":"t",)"
                                      R"("category":"logging","data":["%s"],)"
                                      R"("data_type":"text/plain"})",
                                      b64(script), b64("hello")),
                      "application/json");
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->status_code, 200) << r->body;
  EXPECT_NE(r->body.find("string too long"), std::string::npos) << r->body;
  const int64_t peak = testing::StatusBytes(agent.Pid(), "VmHWM");
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, int64_t{1} << 30);
  EXPECT_EQ(agent.Stop(), 0);
}

// A FIFO named like a script is not read: the scripts written after it load.
TEST_F(ScriptsE2E, AFifoInTheWorkspaceDoesNotStopLaterLoads) {
  WriteScript("logging/ok.p", "add_key(ok, true)\n");
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL());
  agent.Start();
  ASSERT_EQ(mkfifo((dir_.path() / "pipeline/logging/fifo.p").c_str(), 0644), 0);
  WriteScript("logging/later.p", "add_key(later, true)\n");
  EXPECT_TRUE(Eventually([&] {
    return agent.Log().find("change INDEX: logging script later.p") != std::string::npos;
  })) << agent.Log();
  auto r = agent.Post("/v1/write/logging",
                      absl::StrFormat("later m=\"x\" %d\n", absl::ToUnixNanos(absl::Now())), "");
  ASSERT_TRUE(r.ok() && r->status_code == 200);
  EXPECT_TRUE(Eventually([&] {
    for (const auto& p : GatewayPoints(gw_, "/v1/write/logging")) {
      if (p->Name() == "later") return p->GetB("later") == true;
    }
    return false;
  })) << agent.Log();
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(ScriptsE2E, RunStatisticsAndChangeEventsAreExposed) {
  WriteScript("logging/keep.p", "add_key(\"seen\", true)\n");
  WriteScript("logging/noise.p", "drop()\n");
  WriteScript("logging/fail.p", "datetime(t, \"s\", \"%Y\", \"No/Such_Zone\")\n");
  WriteScript("logging/bad.p", "add_key(\n");
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL());
  agent.Start();
  const int64_t now = absl::ToUnixNanos(absl::Now());
  auto r = agent.Post("/v1/write/logging",
                      absl::StrFormat("keep m=\"a\" %d\nkeep m=\"b\" %d\nnoise m=\"c\" %d\n"
                                      "fail t=1700000000i %d\n",
                                      now, now + 1, now + 2, now + 3),
                      "");
  ASSERT_TRUE(r.ok() && r->status_code == 200);
  auto series = [](const char* family, const char* name) {
    return absl::StrFormat(
        "quorvel_pipeline_%s{category=\"logging\",name=\"%s\",namespace=\"default\"}", family,
        name);
  };
  const std::vector<std::string> want = {
      series("point_total", "keep.p") + " 2",
      series("point_total", "noise.p") + " 1",
      series("drop_point_total", "noise.p") + " 1",
      series("point_total", "fail.p") + " 1",
      series("error_point_total", "fail.p") + " 1",
      series("cost_seconds_count", "keep.p") + " 2",
      series("last_update_timestamp_seconds", "bad.p"),
  };
  std::string text;
  EXPECT_TRUE(Eventually([&] {
    text = Metrics(agent);
    for (const std::string& w : want) {
      if (text.find(w) == std::string::npos) return false;
    }
    return true;
  })) << text;
  EXPECT_EQ(text.find(series("drop_point_total", "keep.p")), std::string::npos) << text;
  EXPECT_TRUE(Eventually([&] {
    return agent.Log().find("change COMPILE_ERROR: logging script bad.p, namespace default") !=
           std::string::npos;
  })) << agent.Log();
  EXPECT_NE(agent.Log().find("change INDEX: logging script keep.p"), std::string::npos);
  EXPECT_EQ(agent.Stop(), 0);
}

// A workspace script that never ends holds its write no longer than its time
// limit, and the point goes on as it came; while such writes are held the API
// answers, and SIGTERM ends them at their next statement.
TEST_F(ScriptsE2E, AnEndlessScriptHoldsNeitherTheApiNorTheStop) {
  WriteScript("logging/loop.p", "add_key(touched, true)\nfor ;; { x = 1 }\n");
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL());
  agent.Start();
  auto write = [&] {
    return agent.Post("/v1/write/logging",
                      absl::StrFormat("loop message=\"m\" %d\n", absl::ToUnixNanos(absl::Now())),
                      "");
  };
  auto r = write();
  ASSERT_TRUE(r.ok() && r->status_code == 200) << agent.Log();
  std::vector<point::PointRef> got;
  EXPECT_TRUE(Eventually([&] {
    got = GatewayPoints(gw_, "/v1/write/logging");
    return !got.empty();
  })) << agent.Log();
  for (const auto& p : got) {
    EXPECT_EQ(p->GetS("message"), "m");
    EXPECT_FALSE(p->GetB("touched").has_value());
  }
  EXPECT_NE(agent.Log().find("script loop.p stopped: it ran longer than 15s"), std::string::npos);

  std::vector<std::jthread> held;
  for (int i = 0; i < 16; ++i) held.emplace_back([&] { (void)write(); });
  auto ping = agent.Post("/v1/ping", "", "", "GET");
  EXPECT_TRUE(ping.ok() && ping->status_code == 200);
  EXPECT_EQ(agent.Stop(), 0) << agent.Log();
}

}  // namespace
}  // namespace qv::agent

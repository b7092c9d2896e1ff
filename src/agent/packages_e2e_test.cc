// The libraries' package start-up as the built agent shows it: unsigned
// integers, a line whose array does not read, names line protocol cannot
// carry on a line-protocol upload, the point switches from the
// environment, the process, error, task-group, clock and key-value metrics on
// /metrics (promtool-clean), a reported last error in those metrics, and a
// fresh run id per start in /v1/zcx/info.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "agent/e2e_fixture.h"
#include "gmock/gmock.h"
#include "metrics/test_promtool.h"
#include "re2/re2.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using testing::Eventually;
using testing::GatewayPoints;

class PackagesE2E : public ::testing::Test {
 protected:
  std::string Get(AgentProcess& agent, const std::string& path) {
    auto r = agent.Post(path, "", "", "GET");
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->body : "";
  }

  base::TestTempDir dir_;
  net::testing::StandInServer gw_;
};

TEST_F(PackagesE2E, UnsignedIntegersAreAcceptedAndArriveAsWritten) {
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL());
  agent.Start();
  const int64_t now = absl::ToUnixNanos(absl::Now());
  auto r = agent.Post("/v1/write/metric", absl::StrFormat("m f=1u,g=[1u,2u] %d\n", now), "");
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->status_code, 200) << r->body;
  ASSERT_TRUE(Eventually([&] { return !GatewayPoints(gw_, "/v1/write/metric").empty(); }))
      << agent.Log();
  const point::PointRef got = GatewayPoints(gw_, "/v1/write/metric").front();
  EXPECT_EQ(got->GetU("f"), uint64_t{1});
  EXPECT_THAT(got->LineProto(), ::testing::HasSubstr("g=[1u,2u]"));
  EXPECT_EQ(agent.Stop(), 0) << agent.Log();
}

// A line whose array does not read is passed over; the body's other lines
// are stored.
TEST_F(PackagesE2E, AnUnreadableArrayLineCostsItsBodyNothingElse) {
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL());
  agent.Start();
  const int64_t now = absl::ToUnixNanos(absl::Now());
  auto r = agent.Post(
      "/v1/write/metric",
      absl::StrFormat("before f=1i %d\nbad f=[1i,\"a\"] %d\nafter f=2i %d\n", now, now, now), "");
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->status_code, 200) << r->body;
  std::set<std::string> names;
  ASSERT_TRUE(Eventually([&] {
    names.clear();
    for (const auto& p : GatewayPoints(gw_, "/v1/write/metric")) names.insert(p->Name());
    return names.size() >= 2;
  })) << agent.Log();
  EXPECT_EQ(names, (std::set<std::string>{"after", "before"}));
  EXPECT_EQ(agent.Stop(), 0) << agent.Log();
}

// A point from the JSON form whose names line protocol cannot carry is
// adjusted at entry, so a line-protocol upload carries it as accepted.
TEST_F(PackagesE2E, NamesLineProtocolCannotCarryArriveAdjustedOnALineProtocolUpload) {
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL(), "  content_encoding = \"v1\"\n");
  agent.Start();
  auto r = agent.Post(
      "/v1/write/metric",
      absl::StrFormat(R"([{"name":"bad\nname","fields":[{"key":"k]ey","i":"1"}],"time":"%d"},)"
                      R"({"name":"#hash","fields":[{"key":"\tf","i":"2"}],"time":"%d"}])",
                      absl::ToUnixNanos(absl::Now()), absl::ToUnixNanos(absl::Now())),
      "application/json");
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->status_code, 200) << r->body;
  std::vector<std::string> lines;
  ASSERT_TRUE(Eventually([&] {
    lines.clear();
    for (const auto& p : GatewayPoints(gw_, "/v1/write/metric")) {
      for (const auto& f : p->KVs()) {
        if (!f->is_tag) lines.push_back(p->Name() + "|" + f->key);
      }
    }
    return lines.size() >= 2;
  })) << agent.Log();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"_hash|_f", "bad name|k_ey"}));
  EXPECT_EQ(agent.Stop(), 0) << agent.Log();
}

// ENV_ENABLE_MIXED_ARRAY_FIELD counts when present, even empty: an array of
// mixed types then arrives as it was written.
TEST(PackagesEnvE2E, MixedArraysFollowTheirEnvironmentSwitch) {
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "switch present" : "switch absent");
    base::TestTempDir dir;
    net::testing::StandInServer gw;
    AgentProcess agent(dir);
    agent.WriteConf(gw.URL());
    if (on) ::setenv("ENV_ENABLE_MIXED_ARRAY_FIELD", "", 1);
    agent.Start();
    ::unsetenv("ENV_ENABLE_MIXED_ARRAY_FIELD");
    auto r = agent.Post("/v1/write/metric",
                        absl::StrFormat(R"([{"measurement":"mixed","fields":{"h":[1,"a"]},"time":%d}])",
                                        absl::ToUnixNanos(absl::Now())),
                        "application/json");
    ASSERT_TRUE(r.ok()) << r.status();
    ASSERT_EQ(r->status_code, 200) << r->body;
    ASSERT_TRUE(Eventually([&] { return !GatewayPoints(gw, "/v1/write/metric").empty(); }))
        << agent.Log();
    // Without the switch the field arrives empty, with a warning.
    const point::PointRef got = GatewayPoints(gw, "/v1/write/metric").front();
    EXPECT_EQ(got->GetA("h").has_value(), on) << got->PBJson().value_or("");
    EXPECT_EQ(agent.Stop(), 0) << agent.Log();
  }
}

// The catalogue and election vectors list a series once a component uses
// them, the unlabelled clock and key-value metrics from the start; registered
// at start with everything else, a name taken twice would have ended the
// start.
TEST_F(PackagesE2E, MetricsListTheProcessErrorAndTaskGroupFamilies) {
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL());
  agent.Start();
  auto r = agent.Post("/v1/lasterror",
                      R"({"input":"probe_in","source":"probe_src","err_content":"probe failure"})",
                      "application/json");
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->status_code, 200) << r->body;
  const std::string text = Get(agent, "/metrics");
  const std::vector<std::string> want = {
      "quorvel_tasks ",
      "quorvel_mem_stat{type=\"rss\"}",
      "quorvel_gc_summary_seconds_count ",
      "quorvel_heap_alloc_bytes ",
      "quorvel_sys_alloc_bytes ",
      "quorvel_runtime_mem_usage{type=",
      "quorvel_cpu_usage ",
      "quorvel_open_files ",
      "quorvel_cpu_cores ",
      "quorvel_data_overuse ",
      "quorvel_process_ctx_switch_total{type=\"voluntary\"}",
      "quorvel_process_io_count_total{type=\"r\"}",
      "quorvel_process_io_bytes_total{type=\"w\"}",
      "quorvel_error_total{category=\"unknown\",source=\"probe_src\"} 1",
      "quorvel_last_err{category=\"unknown\",error=\"probe failure\",input=\"probe_in\","
      "source=\"probe_src\"}",
      "quorvel_taskgroup_groups ",
      "quorvel_ntp_sync_total 0\n",
      "quorvel_ntp_time_diff_count 0\n",
      "quorvel_kv_last_update_timestamp_seconds 0\n",
  };
  for (const std::string& w : want) EXPECT_THAT(text, ::testing::HasSubstr(w));
  // The uptime carries the agent's switches and the build's facts.
  EXPECT_TRUE(RE2::PartialMatch(
      text,
      R"re(quorvel_uptime_seconds\{auto_update="false",branch="[^"]*",build_at="[^"]*",docker="false",hostname="e2e-host",lite="false",os_arch="linux/[a-z0-9]+",resource_limit="[^"]+",sordane="false",version="[^"]+"\} \d+)re"))
      << text;
  if (metrics::HavePromtool()) {
    const metrics::PromtoolResult lint = metrics::RunPromtool(text);
    EXPECT_EQ(lint.faults, "") << lint.output;
  }
  EXPECT_EQ(agent.Stop(), 0) << agent.Log();
}

TEST_F(PackagesE2E, EachStartHasItsOwnRunID) {
  AgentProcess agent(dir_);
  agent.WriteConf(gw_.URL(), "", "[zcx]\n  secret = \"s3cret-for-e2e\"\n");
  std::set<std::string> ids;
  for (int round = 0; round < 2; ++round) {
    agent.Start();
    net::Request req;
    req.url = agent.URL("/v1/zcx/info");
    req.headers.push_back({"X-Quorvel-ZCX-Secret", "s3cret-for-e2e"});
    auto r = net::Cli(nullptr)->Do(std::move(req));
    ASSERT_TRUE(r.ok()) << r.status();
    std::string id;
    ASSERT_TRUE(RE2::PartialMatch(r->body, R"re("runtime_id":"([^"]+)")re", &id)) << r->body;
    ids.insert(id);
    EXPECT_EQ(agent.Stop(), 0) << agent.Log();
  }
  EXPECT_EQ(ids.size(), 2u);
}

}  // namespace
}  // namespace qv::agent

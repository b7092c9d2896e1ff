// Key-value templates through the built agent: an input whose scrape URL
// comes from a key of <data>/.kv starts with the file's value, is rebuilt
// when the file changes, and keeps running when the file turns malformed;
// /metrics shows the fetch's and the reloads' families.
#include <filesystem>
#include <fstream>

#include "absl/strings/match.h"
#include "agent/e2e_fixture.h"
#include "base/test_scoped_env.h"
#include "gmock/gmock.h"

namespace qv::agent {
namespace {

using testing::AgentProcess;
using testing::Eventually;
using ::testing::HasSubstr;

size_t Scrapes(const net::testing::StandInServer& target, const std::string& path) {
  size_t n = 0;
  for (const auto& r : target.Requests()) n += r.path == path;
  return n;
}

TEST(KVE2E, InputsFollowTheValuesFile) {
  base::TestTempDir dir;
  net::testing::StandInServer gw, target;
  AgentProcess agent{dir};
  const std::string kv_path = dir.At("data/.kv");
  const auto write_kv = [&](const std::string& text) {
    std::ofstream(kv_path + ".next") << text;
    std::filesystem::rename(kv_path + ".next", kv_path);
  };
  std::filesystem::create_directories(dir.At("data"));
  write_kv(R"({"path": "one"})");
  std::ofstream(dir.At("conf.d/kv.conf"))
      << "[[inputs.prom]]\n  urls = [\"" << target.URL()
      << "/{{ .path | default \"unset\" }}\"]\n  interval = \"1s\"\n";
  agent.WriteConf(gw.URL());
  base::ScopedEnv tick("QV_KV_FETCH_INTERVAL", "200ms");
  agent.Start();

  // The file is read before the inputs start.
  ASSERT_TRUE(Eventually([&] { return Scrapes(target, "/one") > 0; })) << agent.Log();
  EXPECT_EQ(Scrapes(target, "/unset"), 0u);

  write_kv(R"({"path": "two"})");
  ASSERT_TRUE(Eventually([&] { return Scrapes(target, "/two") > 0; })) << agent.Log();
  const auto metrics = [&] {
    auto r = agent.Post("/metrics", "", "", "GET");
    return r.ok() ? r->body : std::string();
  };
  std::string text = metrics();
  for (const char* want : {
           "quorvel_kv_update_total{name=\"input\"} 1\n",
           "quorvel_kv_pull_latency_seconds_count{status=\"ok\"} 2\n",
           "quorvel_kv_input_last_reload_timestamp_seconds{source=\"prom\"} ",
           "quorvel_kv_input_reload_total{source=\"prom\"} 1\n",
       }) {
    EXPECT_THAT(text, HasSubstr(want));
  }
  EXPECT_THAT(text, ::testing::ContainsRegex(
                        "\nquorvel_kv_last_update_timestamp_seconds [1-9][0-9.e+]+\n"));

  // A malformed file is refused with its cause; the input keeps running.
  write_kv(R"({"path": )");
  ASSERT_TRUE(Eventually([&] {
    return absl::StrContains(metrics(),
                             "quorvel_kv_pull_latency_seconds_count{status=\"error\"} 1");
  })) << agent.Log();
  EXPECT_THAT(agent.Log(), HasSubstr("kv file " + kv_path + " ignored: parse error"));
  const size_t before = Scrapes(target, "/two");
  ASSERT_TRUE(Eventually([&] { return Scrapes(target, "/two") > before; })) << agent.Log();
  EXPECT_THAT(metrics(), HasSubstr("quorvel_kv_input_reload_total{source=\"prom\"} 1\n"));
  EXPECT_EQ(agent.Stop(), 0) << agent.Log();
}

}  // namespace
}  // namespace qv::agent

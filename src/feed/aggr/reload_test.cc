#include <gtest/gtest.h>

#include <thread>

#include "feed/aggr/test_env.h"

namespace qv::feed::aggr {
namespace reload_test {

using testing::GatewayEnv;

TEST(AggrReload, LocalFiles) {
  GatewayEnv env;
  env.aggr.ReloadConfigs();  // no files: nothing held
  EXPECT_FALSE(env.aggr.TailSamplingEnabled());
  EXPECT_FALSE(env.aggr.MetricEnabled());
  EXPECT_EQ(env.server().RequestCount(), 0u);

  env.WriteRules(testing::kTraceRules, testing::kMetricRules);
  env.aggr.ReloadConfigs();
  EXPECT_TRUE(env.aggr.TailSamplingEnabled());
  EXPECT_TRUE(env.aggr.MetricEnabled());
  // Init ran: defaults filled.
  EXPECT_EQ(env.aggr.TailSamplingConfig()->Tracing->DataTTL, aggregate::kTraceDefaultTTL);

  feed::fake::LogSince log;
  env.WriteRules("version = [", "[[aggregate_rules]\n");
  env.aggr.ReloadConfigs();
  EXPECT_TRUE(log.Has("decode tail sampling config file failed"));
  EXPECT_TRUE(log.Has("decode metric config file failed"));
  ASSERT_TRUE(env.aggr.TailSamplingEnabled());  // the previous configuration stays
  EXPECT_EQ(env.aggr.TailSamplingConfig()->Version, 5);
  EXPECT_FALSE(env.aggr.MetricEnabled());  // a broken rule file switches aggregation off

  // A rule without select fails Setup.
  env.WriteRules(testing::kTraceRules, "[[aggregate_rules]]\nname = \"x\"\n");
  env.aggr.ReloadConfigs();
  EXPECT_TRUE(log.Has("setup metric config failed"));
  EXPECT_FALSE(env.aggr.MetricEnabled());

  // Removed files keep what is held.
  std::filesystem::remove(env.dir.At("tail-sampling.toml"));
  env.aggr.ReloadConfigs();
  EXPECT_TRUE(env.aggr.TailSamplingEnabled());
}

TEST(AggrReload, FromTheGateway) {
  GatewayEnv env;
  env.aggr.UseLocalConfig = false;
  env.aggr.ReloadConfigs();  // no PullFunc: nothing changes, nothing is uploaded
  EXPECT_FALSE(env.aggr.TailSamplingEnabled());
  EXPECT_EQ(env.server().RequestCount(), 0u);

  std::map<std::string, absl::StatusOr<std::string>> answers;
  std::vector<std::string> queries;
  env.aggr.PullFunc = [&](std::string_view q) {
    queries.emplace_back(q);
    return answers.at(std::string(q));
  };
  answers["aggr=true"] = absl::UnavailableError("down");
  answers["tail-sampling=true"] = std::string(R"({"version":1,"trace":{}})");
  env.aggr.ReloadConfigs();
  EXPECT_EQ(queries, (std::vector<std::string>{"aggr=true", "tail-sampling=true"}));
  ASSERT_TRUE(env.aggr.TailSamplingEnabled());
  EXPECT_FALSE(env.aggr.MetricEnabled());

  // The same version keeps the held configuration, whatever it holds.
  answers["tail-sampling=true"] = std::string(R"({"version":1,"logging":{}})");
  answers["aggr=true"] =
      std::string(R"({"aggregate_rules":[{"name":"r","select":{"category":"metric",
      "metric_name":["v"]},"algorithms":{"a":{"method":"avg","source_field":"v"}}}]})");
  env.aggr.ReloadConfigs();
  EXPECT_TRUE(env.aggr.TailSamplingConfig()->Tracing);
  EXPECT_FALSE(env.aggr.TailSamplingConfig()->Logging);
  EXPECT_TRUE(env.aggr.MetricEnabled());

  // A lower version is a different one; an empty body is refused.
  answers["tail-sampling=true"] = std::string(R"({"version":0,"logging":{}})");
  answers["aggr=true"] = std::string("");
  env.aggr.ReloadConfigs();
  EXPECT_TRUE(env.aggr.TailSamplingConfig()->Logging);
  EXPECT_TRUE(env.aggr.MetricEnabled());
}

TEST(AggrReload, ConfigUploadWindow) {
  GatewayEnv env;
  absl::Time now = absl::FromUnixSeconds(1000);
  env.aggr.SetClock([&] { return now; });
  env.aggr.SendTSConfigToHV();  // nothing held: disabled
  EXPECT_TRUE(env.Received("/v1/tail_sampling_config").empty());

  env.WriteRules(testing::kTraceRules);
  env.server().Script("/v1/tail_sampling_config", {{.status = 500}, {.status = 201}});
  env.aggr.ReloadConfigs();  // the first attempt, which fails
  EXPECT_EQ(env.Received("/v1/tail_sampling_config").size(), 1u);

  // A 412 within the window counts the packet as delivered but sends nothing.
  env.server().Script("/v1/tail_sampling", {{.status = 412}});
  now += absl::Seconds(9);
  auto res = env.aggr.Process(point::Category::kTracing, "t", {testing::Span("a")});
  ASSERT_TRUE(res.ok()) << res.status();
  EXPECT_TRUE(res->Consumed);
  env.aggr.DrainUploads();
  EXPECT_EQ(env.Received("/v1/tail_sampling_config").size(), 1u);

  now += absl::Seconds(1);
  res = env.aggr.Process(point::Category::kTracing, "t", {testing::Span("a")});
  ASSERT_TRUE(res.ok());
  env.aggr.DrainUploads();
  EXPECT_EQ(env.Received("/v1/tail_sampling_config").size(), 2u);
}

TEST(AggrReloadConcurrency, LoopEndsOnExitOrStop) {
  {
    GatewayEnv env;
    env.WriteRules(testing::kTraceRules);
    env.aggr.Start();
    // Process may run while the loop reloads.
    for (int i = 0; i < 20; i++) {
      ASSERT_TRUE(env.aggr.Process(point::Category::kLogging, "x", {testing::Log({})}).ok());
    }
    env.exit.Close();
    absl::Time start = absl::Now();
    env.aggr.Stop();
    EXPECT_LT(absl::Now() - start, absl::Seconds(5));
    EXPECT_TRUE(env.aggr.TailSamplingEnabled());
  }
  {
    GatewayEnv env;
    env.aggr.Start();
    env.aggr.Start();  // once only
    absl::Time start = absl::Now();
    env.aggr.Stop();
    EXPECT_LT(absl::Now() - start, absl::Seconds(5));
  }
  {
    GatewayEnv env;  // the loop in the caller's thread, ended by the signal
    std::thread closer([&] { env.exit.Close(); });
    env.aggr.StartAggr();
    closer.join();
  }
}

}  // namespace reload_test
}  // namespace qv::feed::aggr

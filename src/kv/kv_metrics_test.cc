/*
 * Checks the names and types under which the key-value metrics reach the process registry. The
 * order within the test matters: the gauge is read before anything sets it, and each labelled
 * vector gets a child before the gather.
 */
#include "kv/kv_metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "metrics.pb.h"
#include "metrics/test_gather.h"

namespace qv::kv {
namespace {

using io::prometheus::client::MetricType;

TEST(KVMetrics, RegisteredWithTheirTypesAndTheGaugeListedAtZero) {
  RegisterKVMetrics();
  auto last = metrics::FindMetric("quorvel_kv_last_update_timestamp_seconds", {});
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->gauge().value(), 0);

  // A labelled vector yields no family until it has a child, so each gets one here.
  KVUpdateTotal()->WithLabelValues({"k"})->Inc();
  KVPullLatency()->WithLabelValues({"ok"})->Observe(0.5);
  KVInputLastReloadTimestamp()->WithLabelValues({"cpu"})->Set(7);
  KVInputReloadTotal()->WithLabelValues({"cpu"})->Inc();
  std::vector<metrics::MetricFamily> fams;
  ASSERT_TRUE(metrics::Gather(&fams).ok());
  const std::map<std::string, MetricType> want = {
      {"quorvel_kv_update_total", MetricType::COUNTER},
      {"quorvel_kv_pull_latency_seconds", MetricType::SUMMARY},
      {"quorvel_kv_last_update_timestamp_seconds", MetricType::GAUGE},
      {"quorvel_kv_input_last_reload_timestamp_seconds", MetricType::GAUGE},
      {"quorvel_kv_input_reload_total", MetricType::COUNTER},
  };
  std::map<std::string, MetricType> got;
  for (const auto& f : fams) {
    // Other families in the registry are ignored; a missing or mistyped one still breaks the
    // comparison.
    if (want.contains(f.name())) got[f.name()] = f.type();
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace qv::kv

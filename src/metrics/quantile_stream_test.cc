#include "metrics/quantile_stream.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace qv::metrics {
namespace {

const std::map<double, double> kObjectives = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}};

// The rank range [first, last] that `v` holds in the sorted `values`.
std::pair<double, double> RankRange(const std::vector<double>& sorted, double v) {
  const auto lo = std::lower_bound(sorted.begin(), sorted.end(), v);
  const auto hi = std::upper_bound(sorted.begin(), sorted.end(), v);
  return {static_cast<double>(lo - sorted.begin()), static_cast<double>(hi - sorted.begin())};
}

TEST(QuantileStream, SmallStreamsAreExact) {
  QuantileStream s(kObjectives);
  EXPECT_TRUE(std::isnan(s.Query(0.5)));
  for (int i = 10; i >= 1; --i) s.Insert(i);
  EXPECT_EQ(s.Query(0.5), 5);
  EXPECT_EQ(s.Query(0.9), 9);
  EXPECT_EQ(s.Query(0.99), 10);
  EXPECT_EQ(s.Count(), 10u);
  s.Reset();
  EXPECT_EQ(s.Count(), 0u);
  EXPECT_TRUE(std::isnan(s.Query(0.9)));
}

// Every objective's answer lies within its rank error, over inputs that are
// random, sorted, reversed and heavy with repeats, while memory stays far
// below the number of values.
TEST(QuantileStream, AnswersWithinTheirErrorInBoundedMemory) {
  constexpr int kValues = 200000;
  std::mt19937_64 rng(7);
  struct Case {
    const char* name;
    std::vector<double> values;
  };
  std::vector<Case> cases(5);
  cases[0].name = "random";
  cases[1].name = "ascending";
  cases[2].name = "descending";
  cases[3].name = "repeats";
  cases[4].name = "one value between two others";
  cases[4].values = {120, 90};
  std::exponential_distribution<double> latency(50);
  for (int i = 0; i < kValues; ++i) {
    cases[0].values.push_back(latency(rng));
    cases[1].values.push_back(i);
    cases[2].values.push_back(kValues - i);
    cases[3].values.push_back(static_cast<double>(rng() % 7));
    cases[4].values.push_back(100);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuantileStream s(kObjectives);
    size_t most = 0;
    for (double v : c.values) {
      s.Insert(v);
      most = std::max(most, s.Retained());
    }
    EXPECT_LT(most, 4000u);
    std::vector<double> sorted = c.values;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [q, e] : kObjectives) {
      const auto [first, last] = RankRange(sorted, s.Query(q));
      const double want = q * kValues;
      EXPECT_LE(first, want + e * kValues) << "q " << q;
      EXPECT_GE(last, want - e * kValues) << "q " << q;
    }
  }
}

TEST(QuantileStream, NoObjectivesKeepsAlmostNothing) {
  QuantileStream s({});
  // Values between the ends held go in with the widest uncertainty.
  for (int i = 0; i < 10000; ++i) s.Insert(i % 2 ? i : 10000 - i);
  EXPECT_EQ(s.Query(0.5), 10000);  // the merge of what is buffered leaves the ends
  EXPECT_LE(s.Retained(), 2u);
  EXPECT_EQ(s.Count(), 10000u);
}

}  // namespace
}  // namespace qv::metrics

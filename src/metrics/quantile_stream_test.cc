#include "metrics/quantile_stream.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace qv::metrics {
namespace {

const std::map<double, double> kObjectives = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}};

// Feeds `values` in sorted batches of 64, as a summary does; `each_batch`
// runs after every batch.
template <typename Values, typename Then = void (*)()>
void Feed(
    QuantileStream& s, const Values& values, Then each_batch = [] {}) {
  std::vector<double> batch;
  for (double v : values) {
    batch.push_back(v);
    if (batch.size() == 64) {
      std::sort(batch.begin(), batch.end());
      s.MergeSorted(batch);
      batch.clear();
      each_batch();
    }
  }
  std::sort(batch.begin(), batch.end());
  s.MergeSorted(batch);
  each_batch();
}

// The rank range [first, last] that `v` holds in the sorted `values`.
std::pair<double, double> RankRange(const std::vector<double>& sorted, double v) {
  const auto lo = std::lower_bound(sorted.begin(), sorted.end(), v);
  const auto hi = std::upper_bound(sorted.begin(), sorted.end(), v);
  return {static_cast<double>(lo - sorted.begin()), static_cast<double>(hi - sorted.begin())};
}

TEST(QuantileStream, SmallStreamsAreExact) {
  QuantileStream s(kObjectives);
  EXPECT_TRUE(std::isnan(s.Query(0.5)));
  Feed(s, std::vector<double>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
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
    Feed(s, c.values, [&] { most = std::max(most, s.Retained()); });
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
  std::vector<double> values;
  for (int i = 0; i < 10000; ++i) values.push_back(i % 2 ? i : 10000 - i);
  Feed(s, values);
  EXPECT_EQ(s.Query(0.5), 10000);  // only the ends are left
  EXPECT_LE(s.Retained(), 2u);
  EXPECT_EQ(s.Count(), 10000u);
}

}  // namespace
}  // namespace qv::metrics

/*
 * Checks which values are kept and that the bound holds when eight threads race.
 */
#include "metrics/bounded_label.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace qv::metrics {
namespace {

// The first values pass as they are, and keep passing; later ones fold.
TEST(BoundedLabel, FoldsValuesPastTheBound) {
  BoundedLabel label(2, "other");
  EXPECT_EQ(label.Of("a"), "a");
  EXPECT_EQ(label.Of("b"), "b");
  EXPECT_EQ(label.Of("c"), "other");
  EXPECT_EQ(label.Of("a"), "a");
  // The empty string counts as a value like any other, so it folds once two are kept.
  EXPECT_EQ(label.Of(""), "other");
}

TEST(BoundedLabel, ManyThreadsKeepTheBound) {
  BoundedLabel label(10, "other");
  std::vector<std::thread> ts;
  std::vector<int> kept(8, 0);
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) kept[t] += label.Of(std::to_string(t * 100 + i)) != "other";
    });
  }
  for (auto& th : ts) th.join();
  int total = 0;
  for (int k : kept) total += k;
  // All 800 values differ, so exactly the first ten to take the lock are kept.
  EXPECT_EQ(total, 10);
}

}  // namespace
}  // namespace qv::metrics

#include "base/token_bucket.h"

#include "gtest/gtest.h"

namespace qv::base {
namespace {

TEST(TokenBucket, RefillsAtRateUpToBurst) {
  TokenBucket b(2.0, 3);  // a token every 500 ms, three stored
  auto t0 = TokenBucket::Clock::now() + std::chrono::seconds(1);
  using std::chrono::milliseconds;
  // The second since construction has refilled the (already full) bucket only to 3.
  EXPECT_TRUE(b.AllowAt(t0));
  EXPECT_TRUE(b.AllowAt(t0));
  EXPECT_TRUE(b.AllowAt(t0));
  EXPECT_FALSE(b.AllowAt(t0));
  EXPECT_FALSE(b.AllowAt(t0 + milliseconds(499)));
  EXPECT_TRUE(b.AllowAt(t0 + milliseconds(500)));
  EXPECT_FALSE(b.AllowAt(t0 + milliseconds(500)));
  EXPECT_FALSE(b.AllowAt(t0 + milliseconds(100)));  // time going back adds nothing
  EXPECT_TRUE(b.AllowAt(t0 + milliseconds(5000)));
  EXPECT_TRUE(b.AllowAt(t0 + milliseconds(5000)));
  EXPECT_TRUE(b.AllowAt(t0 + milliseconds(5000)));
  EXPECT_FALSE(b.AllowAt(t0 + milliseconds(5000)));
  EXPECT_EQ(b.Rate(), 2.0);
}

TEST(TokenBucket, BurstBelowOneStillGrantsOne) {
  TokenBucket b(1.0, 0);
  auto t0 = TokenBucket::Clock::now();
  EXPECT_TRUE(b.AllowAt(t0));
  EXPECT_FALSE(b.AllowAt(t0));
}

}  // namespace
}  // namespace qv::base

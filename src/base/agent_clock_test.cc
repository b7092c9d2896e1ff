/*
 * Checks the corrected clock against the system clock, and then with a second thread changing the
 * offset during reads.
 */
#include "base/agent_clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "absl/time/clock.h"

namespace qv::base {
namespace {

class AgentClock : public ::testing::Test {
 protected:
  // The offset is shared by the whole process, so a value left here would shift the next test.
  void TearDown() override { ClockOffset().store(0); }
};

TEST_F(AgentClock, OffsetMovesNowAndCalibratedTimes) {
  const absl::Time fixed = absl::FromUnixNanos(1700000000123456789);
  for (int64_t offset : {0, -3, 7}) {
    ClockOffset().store(offset);
    // Now() reads the system clock between these two readings, so its result must lie between them
    // once both are shifted.
    const absl::Time before = absl::Now();
    const absl::Time now = Now();
    const absl::Time after = absl::Now();
    EXPECT_GE(now, before + absl::Seconds(offset)) << offset;
    EXPECT_LE(now, after + absl::Seconds(offset)) << offset;
    EXPECT_EQ(absl::ToUnixNanos(CalibrateTime(fixed)), 1700000000123456789 + offset * 1000000000)
        << offset;
  }
}

TEST_F(AgentClock, ReadersSeeOldOrNewOffset) {
  const absl::Time fixed = absl::FromUnixSeconds(1000);
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    while (!stop) {
      ClockOffset().store(-3);
      ClockOffset().store(7);
    }
  });
  for (int i = 0; i < 10000; ++i) {
    const int64_t got = absl::ToUnixSeconds(CalibrateTime(fixed)) - 1000;
    // 0 is allowed because the reader may start before the writer's first store.
    ASSERT_TRUE(got == 0 || got == -3 || got == 7) << got;
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace qv::base

/*
 * Tests the usage-trace options by playing the part of the loop that drains the queue. The fixture
 * swaps the logger's handle for a capturing one and applies queued batches to its own record. The
 * queue and the logger are shared by the whole process, so the fixture drains the one and restores
 * the other around each test. The JSON test works on a plain record and needs no fixture.
 */
#include "base/usage_trace.h"

#include <gtest/gtest.h>

#include "base/test_log_capture.h"

namespace qv::base {
namespace {

class UsageTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = UsageTraceLogger().Sugar();
    UsageTraceLogger().SetSugar(CaptureHandle(capture_, LogLevel::kDebug, "usage_trace"));
    Drain();
  }
  void TearDown() override {
    Drain();
    UsageTraceLogger().SetSugar(saved_);
  }
  static void Drain() {
    // TryRecv gives an empty result once nothing is queued, which ends the loop.
    while (UsageTraceQueue().TryRecv()) {
    }
  }
  // Applies every queued batch, in order, as the owning loop does.
  void ApplyQueued() {
    while (auto batch = UsageTraceQueue().TryRecv()) {
      for (const auto& opt : *batch) opt(&record_);
    }
  }

  std::shared_ptr<CaptureWriter> capture_ = std::make_shared<CaptureWriter>();
  std::shared_ptr<const LogHandle> saved_;
  // "custom" is not in this list, so an option that names it must add nothing.
  UsageTrace record_{.reserved_inputs = {"cpu", "mem", "disk", "logging"}};
};

TEST_F(UsageTraceTest, RunnerBatchesListExactlyTheReservedRunningInputs) {
  record_.Inputs = {"cpu", "disk", "mem"};
  ASSERT_TRUE(ClearInputNames());
  // This is the second batch, after the clear. On the emptied list mem is added, custom is refused
  // as not reserved, the second mem is a duplicate and logging is added.
  ASSERT_TRUE(UpdateTraceOptions({WithInputNames({"mem"}), WithInputNames({"custom"}),
                                  WithInputNames({"mem"}), WithInputNames({"logging"})}));
  ApplyQueued();
  EXPECT_EQ(record_.Inputs, (std::vector<std::string>{"mem", "logging"}));
  // The update line comes first because it is logged on sending; the clear and add lines appear
  // only once ApplyQueued runs the options.
  EXPECT_EQ(
      capture_->Messages(),
      (std::vector<std::string>{"update usage tracer with 4 options",
                                R"(clear 3 inputs: []string{"cpu", "disk", "mem"})",
                                R"(add reserved input "mem")", R"(add reserved input "logging")"}));
}

TEST_F(UsageTraceTest, ClearingAnEmptyListAndSendingNothingAreQuiet) {
  // The clear is queued even for an empty list; its callback returns before it logs.
  ASSERT_TRUE(ClearInputNames());
  ApplyQueued();
  EXPECT_TRUE(capture_->Messages().empty());
  EXPECT_TRUE(UpdateTraceOptions({}));
  EXPECT_EQ(UsageTraceQueue().Size(), 0u);
  EXPECT_EQ(capture_->Messages(), (std::vector<std::string>{"update usage tracer with 0 options"}));
}

// Nothing drains the queue here: a sender must still return.
TEST_F(UsageTraceTest, AFullQueueDropsInsteadOfBlocking) {
  size_t sent = 0;
  // Each accepted batch adds 1 to the sum. With no reader, acceptance stops once the queue is
  // full, so the sum equals the queue's size.
  for (int i = 0; i < 1000; ++i) sent += UpdateTraceOptions({WithInputNames({"cpu"})});
  EXPECT_EQ(sent, UsageTraceQueue().Size());
  EXPECT_LT(sent, 1000u);
  EXPECT_FALSE(ClearInputNames());
  const auto lines = capture_->Messages();
  // The 1 counts the options in the refused clear batch, not the batches dropped so far.
  EXPECT_EQ(lines.back(), "usage trace queue full, 1 options dropped");
}

TEST(UsageTraceRecord, JsonLeavesOutEmptyOptionalMembers) {
  // CPULimites stays 0 and is left out, whereas usage_cores is written even at 0.
  UsageTrace ut{.Host = "h", .CPUCores = 4, .Uptime = 9, .reserved_inputs = {"cpu"}};
  EXPECT_EQ(ut.ToJson(), R"({"hostname":"h","runtime_id":"","token":"","ip":"","run_mode":"",)"
                         R"("quorvel_version":"","arch":"","os":"","cpu_cores":4,"usage_cores":0,)"
                         R"("uptime":9,"run_in_container":false})");
  ut.PodName = "p";
  ut.CPULimites = 2;
  ut.Inputs = {"cpu"};
  ut.UpgraderServer = "u:9542";
  const std::string j = ut.ToJson();
  for (const char* part : {R"("pod_name":"p")", R"("cpu_limites":2)", R"("inputs":["cpu"])",
                           R"("upgrader_server":"u:9542")"}) {
    EXPECT_NE(j.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace qv::base

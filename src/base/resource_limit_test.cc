/*
 * Checks the normalisation of CPU settings against a table, the summary texts as the recorded
 * state changes, and that this process's statistics can be read. The recorded state and the CPU
 * meter are global to the process, so the order of calls within the tests matters.
 */
#include "base/resource_limit.h"

#include <gtest/gtest.h>

namespace qv::base {
namespace {

TEST(ResourceLimit, SetupOnEightProcessors) {
  struct Case {
    double cores, cpu_max;
    double want_cores, want_percent;
  };
  // 150 percent is cut to 100 and so to all 8 processors; a negative cpu_max is ignored and left
  // unchanged.
  const Case cases[] = {
      {0, 0, 2, 25},      {4, 0, 4, 50},    {12, 0, 8, 100}, {0.5, 0, 0.5, 6.25},
      {2, 30, 2.4, 30},   {2, 150, 8, 100}, {2, -5, 2, 25},
  };
  for (const auto& c : cases) {
    ResourceLimitOptions o;
    o.CPUCores = c.cores;
    o.CPUMaxDeprecated = c.cpu_max;
    EXPECT_EQ(o.CPUMax(), 0);
    o.Setup(8);
    EXPECT_DOUBLE_EQ(o.CPUCores, c.want_cores) << c.cores << " " << c.cpu_max;
    EXPECT_DOUBLE_EQ(o.CPUMax(), c.want_percent) << c.cores << " " << c.cpu_max;
    EXPECT_EQ(o.CPUMaxDeprecated, c.cpu_max > 0 ? 0 : c.cpu_max);
    const double cores = o.CPUCores;
    o.Setup(8);
    EXPECT_DOUBLE_EQ(o.CPUCores, cores);
  }
  ResourceLimitOptions one;
  one.Setup(1);
  EXPECT_EQ(one.CPUCores, 1);
  EXPECT_EQ(one.CPUMax(), 100);
}

TEST(ResourceLimit, Summaries) {
  EXPECT_EQ(ResourceLimitInfo(), "-");
  ResourceLimitOptions o;
  o.Enable = false;
  SetActiveLimit({o, "quorvel"});
  EXPECT_EQ(ResourceLimitInfo(), "-");
  SetActiveLimit({ResourceLimitOptions{}, "root"});
  EXPECT_EQ(ResourceLimitInfo(), "not ready");
  // 1572864 bytes are 1.5 MiB, which the integer division shows as 1MB.
  SetActiveCgroup({"cgroup", "/quorvel", 25, 1572864, ""});
  EXPECT_EQ(ResourceLimitInfo(), "cgroup|path:/quorvel|mem:1MB|cpu:25.00");
  ResourceLimitOptions service;
  service.Setup(8);
  SetActiveLimit({service, "quorvel"});
  EXPECT_EQ(ResourceLimitInfo(), "mem:4096MB|cpu:25.00|service");
}

TEST(ResourceLimit, OwnProcessStatistics) {
  ASSERT_TRUE(MyCPUPercent(absl::ZeroDuration()).ok());
  // The call above left a sample, so this one does not sleep: within 20 ms it takes the kept
  // result, later it measures anew.
  auto cpu = MyCPUPercent(absl::Milliseconds(20));
  ASSERT_TRUE(cpu.ok());
  EXPECT_GE(*cpu, 0);
  EXPECT_TRUE(MyCtxSwitch().has_value());
  auto mem = MyMemStat();
  ASSERT_TRUE(mem.has_value());
  EXPECT_GT(mem->rss, 0u);
  EXPECT_GE(MyThreadCount(), 1);
  EXPECT_GE(NumCPU(), 1);
}

}  // namespace
}  // namespace qv::base

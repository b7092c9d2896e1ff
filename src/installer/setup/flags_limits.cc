/*
 * Reduces the several ways of giving a CPU limit to one core count in the record, capped at the
 * host's CPUs.
 */
#include <algorithm>

#include "installer/setup/flag_steps.h"
#include "installer/setup/texts.h"

namespace qv::installer::setup {

// With 150 percent on 4 CPUs the percentage is cut to 100 and the result is 4 cores.
double CoresFromPercent(double percent, int num_cpu) {
  return std::min(percent, 100.0) * num_cpu / 100;
}

double loadResourceLimit(const InstallerArgs& args, config::Config& cfg, int num_cpu) {
  if (!cfg.ResourceLimitOptions || !cfg.ResourceLimitOptions->Enable) return 0;
  config::ResourceLimitOptions& rl = *cfg.ResourceLimitOptions;
  auto log = UpgradeLog();
  if (args.LimitCPUMax > 0) {
    rl.CPUCores = CoresFromPercent(args.LimitCPUMax, num_cpu);
    rl.CPUMaxDeprecated = 0;
    log->Infof("apply cpu-cores to %f based on cpu-max %f", rl.CPUCores, args.LimitCPUMax);
  }
  // Runs after the percentage so that cores win when both are given. Clearing the deprecated field
  // keeps the block below from overwriting the flag's value.
  if (args.LimitCPUCores > 0) {
    rl.CPUCores = args.LimitCPUCores;
    rl.CPUMaxDeprecated = 0;
    log->Infof("apply cpu-cores: %f", rl.CPUCores);
  }
  if (rl.CPUMaxDeprecated > 0) {
    rl.CPUCores = CoresFromPercent(rl.CPUMaxDeprecated, num_cpu);
    rl.CPUMaxDeprecated = 0;
  }
  if (args.LimitMemMax > 0) {
    rl.MemMax = args.LimitMemMax;
    log->Infof("set memory limit to %dMB", rl.MemMax);
  }
  if (rl.CPUCores <= 0) rl.CPUCores = 2;
  // 3 cores on 8 CPUs give 37.5. The default of 2 cores on a single CPU is cut to 1 and keeps 100.
  double percent = 100;
  if (rl.CPUCores > num_cpu)
    rl.CPUCores = num_cpu;
  else
    percent = 100 * rl.CPUCores / num_cpu;
  log->Infof("resource limit enabled under %s, cpu-cores: %f, mem: %dMB", "linux", rl.CPUCores,
             rl.MemMax);
  return percent;
}

}  // namespace qv::installer::setup

#include "config/apply/apply_steps.h"
#include "metrics/registry.h"

namespace qv::config {
namespace {

metrics::GaugeVec* UlimitGauge() {
  static metrics::GaugeVec* gauge = [] {
    auto* g = metrics::NewGaugeVec({.Namespace = "quorvel",
                                    .Subsystem = "config",
                                    .Name = "quorvel_ulimit",
                                    .Help = "Quorvel ulimit",
                                    .Labels = {"status"}});
    metrics::MustRegister({g});
    return g;
  }();
  return gauge;
}

}  // namespace

void SetupUlimit(const Config& cfg, const ApplyContext& ctx, base::Logger& log) {
  if (absl::Status s = ctx.set_open_files(cfg.Ulimit); !s.ok()) {
    log.Warnf("fail to set ulimit to %d: %s", cfg.Ulimit, s.message());
    UlimitGauge()->WithLabelValues({"fail"})->Set(-1);
  } else {
    UlimitGauge()->WithLabelValues({"ok"})->Set(static_cast<double>(cfg.Ulimit));
  }
  auto limits = ctx.get_open_files();
  if (!limits.ok()) {
    log.Warnf("fail to get ulimit: %s", limits.status().message());
    return;
  }
  log.Infof("ulimit set to softLimit = %d, hardLimit = %d", limits->first, limits->second);
}

}  // namespace qv::config

/*
 * Creates, registers and hands out the time synchronisation metrics, all within the first call of
 * Ntp; later calls return the same pointers.
 */
#include "metrics/ntp_metrics.h"

namespace qv::metrics {

const NtpMetrics& Ntp() {
  static const NtpMetrics* m = [] {
    auto* sync = NewCounterVec({.Namespace = "quorvel",
                                .Subsystem = "ntp",
                                .Name = "sync_total",
                                .Help = "Total count synced with remote NTP server"});
    // Each objective pairs a quantile with its allowed rank error: over 1000 observations, the
    // median may be a value ranked 450 to 550.
    auto* diff = NewSummaryVec({.Namespace = "quorvel",
                                .Subsystem = "ntp",
                                .Name = "time_diff",
                                .Help = "Time difference(seconds) between remote NTP server",
                                .Objectives = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}}});
    MustRegister({sync, diff});
    const std::vector<std::string> no_labels;
    // Resolving both series here saves callers the label lookup on each update.
    return new NtpMetrics{.sync_total_family = sync,
                          .time_diff_family = diff,
                          .sync_total = sync->WithLabelValues(no_labels),
                          .time_diff = diff->WithLabelValues(no_labels)};
  }();
  return *m;
}

}  // namespace qv::metrics

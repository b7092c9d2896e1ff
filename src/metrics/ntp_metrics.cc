#include "metrics/ntp_metrics.h"

namespace qv::metrics {

const NtpMetrics& Ntp() {
  static const NtpMetrics* m = [] {
    auto* r = new NtpMetrics{
        .sync_total = NewCounterVec({.Namespace = "quorvel",
                                     .Subsystem = "ntp",
                                     .Name = "sync_total",
                                     .Help = "Total count synced with remote NTP server"}),
        .time_diff = NewSummaryVec({.Namespace = "quorvel",
                                    .Subsystem = "ntp",
                                    .Name = "time_diff",
                                    .Help = "Time difference(seconds) between remote NTP server",
                                    .Objectives = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}}}),
    };
    MustRegister({r->sync_total, r->time_diff});
    return r;
  }();
  return *m;
}

}  // namespace qv::metrics

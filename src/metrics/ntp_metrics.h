#pragma once
// Self-metrics of time synchronisation with the gateway: the count of
// completed synchronisations and the measured differences in seconds (gateway
// time minus local time). Registered on first use.

#include "metrics/registry.h"

namespace qv::metrics {

struct NtpMetrics {
  CounterVec* sync_total;  // quorvel_ntp_sync_total
  SummaryVec* time_diff;   // quorvel_ntp_time_diff
};
const NtpMetrics& Ntp();

}  // namespace qv::metrics

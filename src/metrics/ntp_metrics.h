#pragma once
// Self-metrics of time synchronisation with the gateway: the count of
// completed synchronisations and the measured differences in seconds (gateway
// time minus local time). Both carry no labels, so they are listed at 0 from
// registration on. Registered on first use.

#include "metrics/registry.h"

namespace qv::metrics {

struct NtpMetrics {
  CounterVec* sync_total_family;  // quorvel_ntp_sync_total
  SummaryVec* time_diff_family;   // quorvel_ntp_time_diff
  Counter* sync_total;            // the families' one series
  Observer* time_diff;
};
const NtpMetrics& Ntp();

}  // namespace qv::metrics

#pragma once
// The upload self-metrics (quorvel_io_aggr_send_*), registered once with the
// process registry on first use. type is "metric", "tail_sampling" or
// "config"; reason one of "marshal", "transport", "other", "network",
// "server", and for queued uploads "queue_full" and "stopped".

#include <cstdint>
#include <string_view>

#include "absl/time/time.h"

namespace qv::feed::aggr {

void RecordSendSuccess(std::string_view type, std::string_view category);
void RecordSendFailed(std::string_view type, std::string_view category, std::string_view reason);
void RecordSendPoints(std::string_view type, std::string_view category, int64_t n);
void RecordLostPoints(std::string_view type, std::string_view category, std::string_view reason,
                      int64_t n);
void RecordSendLatency(std::string_view type, std::string_view category, absl::Duration d);

// One failed upload and its points lost, for the same reason.
inline void RecordFailure(std::string_view type, std::string_view category, std::string_view reason,
                          int64_t n) {
  RecordSendFailed(type, category, reason);
  RecordLostPoints(type, category, reason, n);
}

}  // namespace qv::feed::aggr
